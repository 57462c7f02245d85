// Recursive lock that spins before it blocks.
//
// The owner word is the only state shared without the critical section: 0 = free, else the
// owning thread's ID, with bit 63 set when at least one thread sleeps on the condition. The
// fast path is one compare-and-swap; a contended locker spins about 100 rounds, then parks on
// the condition; the final unlock wakes all sleepers and the first to swap the owner from 0
// wins. The lock is never handed over directly.
#include "runtime/lock.h"

#include "platform/platform.h"
#include "runtime/atomic.h"
#include "runtime/record_layout.h"
#include "runtime/thread.h"

namespace vexo {

namespace {

constexpr uint64_t kWaiterBit = 1ull << 63;
constexpr uint32_t kLockTag = 0x30000;
constexpr int kSpinRounds = 102;

struct LockWork {
  platform::CriticalSection Section;
  platform::ConditionVariable Condition;
  uint64_t Owner;
  uint32_t Depth;
  uint32_t Tag;
};

LockWork* Work(LockRecord* lock) { return WorkingPart<LockWork>(lock); }

// First swap and recursion test: true when the caller now holds the lock.
bool TakeQuick(LockWork* w, uint64_t me) {
  if (AtomicCas(&w->Owner, 0, me)) {
    w->Depth = 1;
    return true;
  }
  if ((AtomicLoad(&w->Owner) & ~kWaiterBit) == me) {
    w->Depth += 1;
    return true;
  }
  return false;
}

bool Spin(LockWork* w, uint64_t me) {
  for (int round = 0; round < kSpinRounds; ++round) {
    CpuPause();
    if (round >= kSpinRounds - 2) CpuPause();
    if (AtomicLoad(&w->Owner) == 0 && AtomicCas(&w->Owner, 0, me)) {
      w->Depth = 1;
      return true;
    }
  }
  return false;
}

// Blocks on the condition until the lock is taken; each sleep lasts at most `ms`.
bool TakeBlocking(LockWork* w, uint64_t me, uint32_t ms) {
  if (Spin(w, me)) return true;
  platform::CriticalSectionEnter(&w->Section);
  for (;;) {
    const uint64_t owner = AtomicLoad(&w->Owner);
    if (owner != 0) {
      // Mark a sleeper on the value just read; if the owner changed meanwhile, look again.
      if (AtomicCas(&w->Owner, owner, owner | kWaiterBit)) {
        if (!platform::ConditionSleep(&w->Condition, &w->Section, ms)) {
          platform::CriticalSectionLeave(&w->Section);
          return false;
        }
      }
    } else if (AtomicCas(&w->Owner, 0, me)) {
      break;
    }
  }
  w->Depth = 1;
  platform::CriticalSectionLeave(&w->Section);
  return true;
}

}  // namespace

bool LockCreate(LockRecord* lock) {
  LockWork* w = PlaceWorkingPart<LockWork>(lock);
  w->Owner = 0;
  w->Depth = 0;
  platform::CriticalSectionInit(&w->Section);
  if (!platform::ConditionInit(&w->Condition)) {
    platform::CriticalSectionDelete(&w->Section);
    return false;
  }
  w->Tag = kLockTag;
  return true;
}

void LockDestroy(LockRecord* lock) {
  LockWork* w = Work(lock);
  if (w->Tag != kLockTag) return;  // never created, or destroyed already
  platform::ConditionDelete(&w->Condition);
  platform::CriticalSectionDelete(&w->Section);
  w->Tag = 0;
}

void Lock(LockRecord* lock) {
  LockWork* w = Work(lock);
  const uint64_t me = CurrentThreadId();
  if (TakeQuick(w, me)) return;
  TakeBlocking(w, me, kWaitForever);
}

bool LockTry(LockRecord* lock, uint32_t ms) {
  LockWork* w = Work(lock);
  const uint64_t me = CurrentThreadId();
  if (TakeQuick(w, me)) return true;
  if (ms == 0) return false;
  return TakeBlocking(w, me, ms);
}

void Unlock(LockRecord* lock) {
  LockWork* w = Work(lock);
  // Only the owner may unlock; anything else would release another thread's lock.
  if ((AtomicLoad(&w->Owner) & ~kWaiterBit) != CurrentThreadId() || w->Depth == 0) return;
  w->Depth -= 1;
  if (w->Depth != 0) return;
  if (AtomicExchange(&w->Owner, 0) & kWaiterBit) {
    platform::CriticalSectionEnter(&w->Section);
    platform::ConditionWakeAll(&w->Condition);
    platform::CriticalSectionLeave(&w->Section);
  }
}

}  // namespace vexo
