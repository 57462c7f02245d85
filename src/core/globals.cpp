// Library-wide state and the creation of the library-wide locks.
#include "core/globals.h"

#include <cstring>

#include "runtime/atomic.h"
#include "runtime/lock.h"
#include "runtime/thread.h"

namespace vexo {

Globals& G() {
  static Globals globals{};
  return globals;
}

namespace {

// The init spin lock guards creation and destruction of the library-wide locks only.
void SpinLockTake(int32_t* spin) {
  // AtomicAdd yields the value before the addition, so the taker is the one who saw 0. A failed
  // try must undo its own increment, or the count would never return to 0.
  for (;;) {
    for (int tries = 0; tries < 512; ++tries) {
      if (AtomicAdd(spin, 1) == 0) return;
      AtomicAdd(spin, -1);
      CpuPause();
    }
    SleepMs(1);
  }
}

}  // namespace

void InitSpinLockTake() { SpinLockTake(&G().InitSpinLock); }
void InitSpinLockRelease() { AtomicAdd(&G().InitSpinLock, -1); }

bool EnsureGlobalLocks() {
  Globals& g = G();
  InitSpinLockTake();
  bool exist = AtomicLoad(&g.LocksExist) != 0;
  if (!exist) {
    // All or nothing: if the third lock fails, made is 2 and the locks at index 1 and 0 are
    // destroyed in reverse. LocksExist is stored only after all three succeed.
    LockRecord* const locks[] = {&g.ListLock, &g.SoundGlobalLock, &g.IoGlobalLock};
    uint32_t made = 0;
    while (made < 3 && LockCreate(locks[made])) ++made;
    if (made == 3) {
      // A timeout set before the locks existed is kept; only zero gets the default.
      if (g.SoundTimeout == 0) g.SoundTimeout = 13;
      AtomicStore(&g.LocksExist, 1u);
      exist = true;
    } else {
      while (made > 0) LockDestroy(locks[--made]);
    }
  }
  InitSpinLockRelease();
  return exist;
}

char* ThreadErrorText() {
  thread_local char text[kErrorCapacity] = {};
  return text;
}

PreOpenSettings& ThreadSettings() {
  thread_local PreOpenSettings settings;
  return settings;
}

void SetErrorText(const char* text) {
  char* error = ThreadErrorText();
  // Stops at 254 characters, cutting longer texts, so the terminator always fits.
  size_t n = 0;
  while (n < kErrorCapacity - 2 && text[n] != 0) ++n;
  std::memcpy(error, text, n);
  error[n] = 0;
}

}  // namespace vexo
