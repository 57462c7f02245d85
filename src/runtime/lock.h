// Recursive lock that spins before it blocks (fast path: one compare-and-swap).
#pragma once

#include <cstdint>

#include "runtime/records.h"

namespace vexo {

inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

bool LockCreate(LockRecord* lock);
void LockDestroy(LockRecord* lock);
void Lock(LockRecord* lock);
// Locks within `ms` (0 = only try, kWaitForever = no limit); true when the lock is now held.
bool LockTry(LockRecord* lock, uint32_t ms);
void Unlock(LockRecord* lock);

// Holds a lock for a scope.
class LockGuard {
 public:
  explicit LockGuard(LockRecord* lock) : lock_(lock) { Lock(lock_); }
  ~LockGuard() { Unlock(lock_); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  LockRecord* lock_;
};

}  // namespace vexo
