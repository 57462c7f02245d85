// Counting event: a count guarded by a critical section, with a condition to sleep on.
#include "runtime/event.h"

#include "platform/platform.h"
#include "runtime/atomic.h"
#include "runtime/lock.h"
#include "runtime/record_layout.h"
#include "runtime/thread.h"

namespace vexo {

namespace {

constexpr uint32_t kEventTag = 0x20000;

struct EventWork {
  platform::CriticalSection Section;
  platform::ConditionVariable Condition;
  int32_t Count;
  uint32_t Tag;
};

EventWork* Work(EventRecord* event) { return WorkingPart<EventWork>(event); }

// Milliseconds of the performance counter, for the time left of a bounded wait.
uint64_t CounterMs() {
  return platform::PerformanceCounter() / (platform::PerformanceFrequency() / 1000);
}

// Polls the count (read without the lock; it is written under the lock with atomic stores) for
// up to `us` microseconds, giving the processor to other threads between looks. True when a
// count showed up; the caller still takes it under the lock.
bool PollForCount(EventWork* w, uint32_t us) {
  const uint64_t frequency = platform::PerformanceFrequency();
  const uint64_t end = platform::PerformanceCounter() + frequency * us / 1000000;
  for (;;) {
    for (int i = 0; i < 32; ++i) {
      if (AtomicLoad(&w->Count) > 0) return true;
      CpuPause();
    }
    if (platform::PerformanceCounter() >= end) return false;
    SleepMs(0);
  }
}

}  // namespace

bool EventCreate(EventRecord* event, int32_t initial_count) {
  EventWork* w = PlaceWorkingPart<EventWork>(event);
  w->Count = initial_count;
  platform::CriticalSectionInit(&w->Section);
  if (!platform::ConditionInit(&w->Condition)) {
    platform::CriticalSectionDelete(&w->Section);
    return false;
  }
  w->Tag = kEventTag;
  return true;
}

void EventDestroy(EventRecord* event) {
  EventWork* w = Work(event);
  if (w->Tag < 0x20000 || w->Tag > 0x2FFFF) return;
  platform::ConditionDelete(&w->Condition);
  platform::CriticalSectionDelete(&w->Section);
  w->Tag = 0;
}

void EventSignal(EventRecord* event, int32_t n) {
  if (n <= 0) return;
  EventWork* w = Work(event);
  platform::CriticalSectionEnter(&w->Section);
  AtomicStore(&w->Count, w->Count + n);
  if (n == 1) {
    platform::ConditionWake(&w->Condition);
  } else {
    platform::ConditionWakeAll(&w->Condition);
  }
  platform::CriticalSectionLeave(&w->Section);
}

bool EventWait(EventRecord* event, uint32_t ms, uint32_t poll_us) {
  EventWork* w = Work(event);
  if (ms != 0 && poll_us != 0 && AtomicLoad(&w->Count) <= 0) PollForCount(w, poll_us);
  platform::CriticalSectionEnter(&w->Section);
  if (ms == kWaitForever) {
    while (w->Count <= 0) platform::ConditionSleep(&w->Condition, &w->Section, platform::kInfinite);
  } else if (ms != 0) {
    // Wake-ups can be spurious, so each sleep gets only the time that is left of `ms`.
    const uint64_t deadline = CounterMs() + ms;
    while (w->Count <= 0) {
      const uint64_t now = CounterMs();
      if (now >= deadline ||
          !platform::ConditionSleep(&w->Condition, &w->Section, static_cast<uint32_t>(deadline - now))) {
        break;
      }
    }
  }
  const bool taken = w->Count > 0;
  if (taken) AtomicStore(&w->Count, w->Count - 1);
  platform::CriticalSectionLeave(&w->Section);
  return taken;
}

}  // namespace vexo
