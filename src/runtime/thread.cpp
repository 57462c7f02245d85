// Named threads: created suspended, given their priority and processor, then resumed. The
// thread names itself before it runs its entry function, so debuggers show the name.
#include "runtime/thread.h"

#include <cstring>

#include "platform/platform.h"
#include "runtime/atomic.h"
#include "runtime/record_layout.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace vexo {

namespace {

// Marks a record that holds no live handle: set before creation is attempted and again once the
// thread is joined. It differs from 0, which is what a failed creation returns.
constexpr uint64_t kReleased = ~0ull;

struct ThreadWork {
  ThreadEntry Entry;
  void* Argument;
  char Name[32];
  uint64_t Handle;
  uint32_t Result;
  uint32_t OsId;
};

ThreadWork* Work(ThreadRecord* thread) { return WorkingPart<ThreadWork>(thread); }

// Runs on the new thread. The result goes into the caller's record, where ThreadWait reads it
// after the join, so the record must outlive the thread.
uint32_t StartRoutine(void* argument) {
  ThreadWork* w = static_cast<ThreadWork*>(argument);
  if (w->Name[0] != 0) platform::ThreadSetCurrentName(w->Name);
  w->Result = w->Entry(w->Argument);
  return w->Result;
}

// The 12-bit pattern has to be tested first, because its low nibble also satisfies the second
// test. For example, 0x5FFF2 gives processor 5 from bits 16-23, while 0x3F0 gives processor 3 from
// bits 8-15.
bool ChosenProcessor(uint32_t choice, uint32_t* processor) {
  if (((choice >> 4) & 0xFFF) == 0xFFF) {
    *processor = (choice >> 16) & 0xFF;
    return true;
  }
  if (((choice >> 4) & 0xF) == 0xF) {
    *processor = (choice >> 8) & 0xFF;
    return true;
  }
  return false;
}

}  // namespace

bool MapPriority(uint32_t code, int32_t* priority) {
  if (code >= kPriorityLowest && code <= kPriorityHighest) {
    *priority = static_cast<int32_t>(code) - 3;
    return true;
  }
  if (code == kPriorityOfCreator) {
    *priority = platform::ThreadCurrentPriority();
    return true;
  }
  // The signed shift keeps negative priorities: 0x1F gives 1 and 0xFFFFFFEF gives -2. The range is
  // not limited here, so callers check for -2..+2 themselves.
  if ((code & 0xF) == 0xF) {
    *priority = static_cast<int32_t>(code) >> 4;
    return true;
  }
  return false;
}

uint32_t PriorityAdjust(uint32_t code, int32_t delta) {
  int32_t priority;
  if (!MapPriority(code, &priority) || priority < -2 || priority > 2) return code;
  // The sum is 64-bit so that an extreme delta cannot overflow before the clamp. Code 4 with delta
  // 3 goes 1, 4, clamped to 2, and returns code 5.
  int64_t adjusted = static_cast<int64_t>(priority) + delta;
  adjusted = adjusted < -2 ? -2 : (adjusted > 2 ? 2 : adjusted);
  return static_cast<uint32_t>(adjusted + 3);
}

bool ThreadCreate(ThreadRecord* thread, ThreadEntry entry, void* argument, uint32_t stack_size,
                  uint32_t priority_code, uint32_t processor_choice, const char* name) {
  ThreadWork* w = PlaceWorkingPart<ThreadWork>(thread);
  w->Entry = entry;
  w->Argument = argument;
  // Clearing all 32 bytes and copying at most 31 keeps the name terminated even when it is cut.
  std::memset(w->Name, 0, sizeof(w->Name));
  if (name != nullptr) std::strncpy(w->Name, name, sizeof(w->Name) - 1);
  w->Result = 0;
  w->OsId = 0;
  // If creation fails, the record already reads as released, so ThreadWait returns 0 at once
  // instead of joining.
  w->Handle = kReleased;

  uint32_t os_id = 0;
  const platform::ThreadHandle handle = platform::ThreadCreateSuspended(StartRoutine, w, stack_size, &os_id);
  if (handle == 0) return false;
  w->Handle = handle;
  w->OsId = os_id;

  int32_t priority;
  if (MapPriority(priority_code, &priority) && priority >= -2 && priority <= 2) {
    platform::ThreadSetPriority(handle, priority);  // best effort
  }
  // Needs the handle stored above. Its result is ignored, so a refused processor choice does not
  // fail the creation.
  ThreadSetProcessor(thread, processor_choice);
  platform::ThreadResume(handle);
  return true;
}

bool ThreadSetProcessor(ThreadRecord* thread, uint32_t processor_choice) {
  ThreadWork* w = Work(thread);
  uint32_t processor;
  if (w->Handle == kReleased || !ChosenProcessor(processor_choice, &processor)) return false;
  bool ok = platform::ThreadSetIdealProcessor(w->Handle, processor);
  // The call stands before `&& ok` so that the mask is still tried when the ideal processor was
  // refused.
  if (processor_choice & 2) ok = platform::ThreadSetAffinityMask(w->Handle, 1ull << (processor % 32)) && ok;
  return ok;
}

bool ThreadSetAffinity(ThreadRecord* thread, uint64_t mask) {
  ThreadWork* w = Work(thread);
  const uint64_t handle = AtomicLoad(&w->Handle);
  return handle != kReleased && platform::ThreadSetAffinityMask(handle, mask);
}

uint32_t ThreadWait(ThreadRecord* thread) {
  ThreadWork* w = Work(thread);
  const uint64_t handle = AtomicLoad(&w->Handle);
  // A later wait skips the join and returns the stored result again. If the join fails, the handle
  // is kept.
  if (handle != kReleased && platform::ThreadJoin(handle)) {
    AtomicStore(&w->Handle, kReleased);  // others may ask for the ID meanwhile
    platform::ThreadClose(handle);
  }
  return w->Result;
}

uint32_t ThreadOsId(const ThreadRecord* thread) {
  ThreadRecord* record = const_cast<ThreadRecord*>(thread);
  ThreadWork* w = Work(record);
  // The noted address is compared first because a zero-filled record has handle 0, which would not
  // look released.
  if (NotedWorkingPart(thread) != reinterpret_cast<uintptr_t>(w) || AtomicLoad(&w->Handle) == kReleased) return 0;
  return w->OsId;
}

uint64_t CurrentThreadId() { return platform::CurrentThreadId(); }

void SleepMs(uint32_t ms) { platform::Sleep(ms); }

void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace vexo
