// Platform critical sections and condition variables (timed waits on the monotonic clock).
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>

#include "platform/platform.h"

namespace vexo::platform {

// Builds the platform's locks and conditions by placing pthread objects in the raw Bytes of the
// caller's records, so a record must stay at one address between init and delete. These asserts
// keep that cast within size and alignment. ConditionSleep needs the section held by the caller;
// it is released during the wait and held again on return.
static_assert(sizeof(pthread_mutex_t) <= sizeof(CriticalSection) &&
              alignof(pthread_mutex_t) <= alignof(CriticalSection));
static_assert(sizeof(pthread_cond_t) <= sizeof(ConditionVariable) &&
              alignof(pthread_cond_t) <= alignof(ConditionVariable));

namespace {
pthread_mutex_t* Mutex(CriticalSection* s) { return reinterpret_cast<pthread_mutex_t*>(s->Bytes); }
pthread_cond_t* Cond(ConditionVariable* c) { return reinterpret_cast<pthread_cond_t*>(c->Bytes); }
std::atomic<uint32_t> g_failing_inits{0};

// Takes one of the failures asked for by FailNextConditionInits.
bool TakeFailure() {
  uint32_t left = g_failing_inits.load();
  // A failed exchange reloads left, so the count cannot wrap below zero: with 1 remaining and two
  // racing callers, one gets true, the other sees 0.
  while (left != 0 && !g_failing_inits.compare_exchange_weak(left, left - 1)) {
  }
  return left != 0;
}
}  // namespace

void FailNextConditionInits(uint32_t count) { g_failing_inits.store(count); }

void CriticalSectionInit(CriticalSection* section) { pthread_mutex_init(Mutex(section), nullptr); }
void CriticalSectionDelete(CriticalSection* section) { pthread_mutex_destroy(Mutex(section)); }
void CriticalSectionEnter(CriticalSection* section) { pthread_mutex_lock(Mutex(section)); }
void CriticalSectionLeave(CriticalSection* section) { pthread_mutex_unlock(Mutex(section)); }

bool ConditionInit(ConditionVariable* condition) {
  if (TakeFailure()) return false;
  pthread_condattr_t attr;
  if (pthread_condattr_init(&attr) != 0) return false;
  // Must match the clock ConditionSleep reads, since its deadline is absolute.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  const bool ok = pthread_cond_init(Cond(condition), &attr) == 0;
  pthread_condattr_destroy(&attr);
  return ok;
}

void ConditionDelete(ConditionVariable* condition) { pthread_cond_destroy(Cond(condition)); }

bool ConditionSleep(ConditionVariable* condition, CriticalSection* section, uint32_t ms) {
  if (ms == kInfinite) {
    pthread_cond_wait(Cond(condition), Mutex(section));
    return true;
  }
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  // pthread rejects nanoseconds of a full second or more. One carry suffices: 1500 ms from 10.7 s
  // gives 11 s + 1.2e9 ns, then 12.2 s.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  // True may also mean a spurious wake, so callers must recheck their condition.
  return pthread_cond_timedwait(Cond(condition), Mutex(section), &deadline) != ETIMEDOUT;
}

void ConditionWake(ConditionVariable* condition) { pthread_cond_signal(Cond(condition)); }
void ConditionWakeAll(ConditionVariable* condition) { pthread_cond_broadcast(Cond(condition)); }

}  // namespace vexo::platform
