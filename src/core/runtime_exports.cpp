// Exported runtime utilities: the clock, the allocator, the recursive lock for games and sound
// drivers, the sound global lock and the background threads' IDs.
#include "async/async_threads.h"
#include "core/globals.h"
#include "runtime/atomic.h"
#include "runtime/clock.h"
#include "runtime/lock.h"
#include "runtime/memory.h"
#include "runtime/thread.h"
#include "vexo.h"

using namespace vexo;

// Thin C entry points that pass each call on to the runtime layer and turn its results into 0 or 1
// where a status is due. The lock calls work directly in the caller's record by viewing it as a
// LockRecord, so both must have the same size: a larger LockRecord would write past the caller's
// memory. A record has to be created before it is locked.
static_assert(sizeof(VexoMutex) == sizeof(LockRecord), "a game's lock record is a lock record");

namespace {

LockRecord* AsLock(VexoMutex* mutex) { return reinterpret_cast<LockRecord*>(mutex); }

// Added to a decode thread's index to form its kind: 1026 - 1024 selects thread 2.
constexpr uint32_t kAsyncThreadKind = 1024;

// The OS ID of a background thread while it runs.
uint32_t RunningThreadId(BackgroundThread& background, uint32_t* out) {
  if (!AtomicLoad(&background.Running)) return 0;
  const uint32_t id = ThreadOsId(&background.Thread);
  // An ID of 0 counts as no ID, and *out is left unwritten, as it is for a thread that is not
  // running.
  if (id == 0) return 0;
  if (out) *out = id;
  return 1;
}

}  // namespace

extern "C" {

VEXO_API uint64_t KelTimerRead(void) { return TimerRead(); }

VEXO_API void VexoSetMemory(VexoMemAllocFunction* allocate, VexoMemFreeFunction* free_function) {
  SetGameAllocator(allocate, free_function);
}

VEXO_API void* VexoUtilMalloc(uint64_t bytes) { return BlockAllocate(nullptr, bytes); }

VEXO_API void VexoUtilFree(void* address) { RawFree(address); }

VEXO_API uint32_t VexoUtilMutexCreate(VexoMutex* mutex, uint32_t /*flag*/) {
  return mutex && LockCreate(AsLock(mutex)) ? 1 : 0;
}

VEXO_API void VexoUtilMutexDestroy(VexoMutex* mutex) {
  if (mutex) LockDestroy(AsLock(mutex));
}

VEXO_API void VexoUtilMutexLock(VexoMutex* mutex) {
  if (mutex) Lock(AsLock(mutex));
}

VEXO_API uint32_t VexoUtilMutexLockTimeOut(VexoMutex* mutex, uint32_t ms) {
  // 0 means the lock is not held, whether the record was null or the wait of ms ran out, so the
  // caller must not unlock after it.
  return mutex && LockTry(AsLock(mutex), ms) ? 1 : 0;
}

VEXO_API void VexoUtilMutexUnlock(VexoMutex* mutex) {
  if (mutex) Unlock(AsLock(mutex));
}

VEXO_API void VexoUtilSoundGlobalLock(void) {
  // Until LocksExist is set there is no lock to take, and the call returns holding nothing.
  if (AtomicLoad(&G().LocksExist)) Lock(&G().SoundGlobalLock);
}

VEXO_API void VexoUtilSoundGlobalUnlock(void) {
  if (AtomicLoad(&G().LocksExist)) Unlock(&G().SoundGlobalLock);
}

VEXO_API uint32_t VexoUtilCPUs(void) { return 7; }

VEXO_API uint32_t VexoGetPlatformInfo(uint32_t kind, uint32_t* out) {
  switch (kind) {
    case 1:
      return RunningThreadId(G().Sound, out);
    case 2:
      return RunningThreadId(G().Reader, out);
    default: {
      // Kinds 1024..1031 name decode threads 0..7; only 0..6 exist, so 1031 always gives 0.
      if (kind < kAsyncThreadKind || kind > kAsyncThreadKind + 7) return 0;
      // A local receives the ID so that *out changes only on success and the caller may pass null.
      uint32_t id = 0;
      if (!AsyncThreadId(static_cast<int32_t>(kind - kAsyncThreadKind), &id)) return 0;
      if (out) *out = id;
      return 1;
    }
  }
}

}  // extern "C"
