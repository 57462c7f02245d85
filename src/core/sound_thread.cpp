// The sound service and the library-wide sound thread "Vexo Snd": it wakes every 13 ms (sooner
// for a negative threading mode, or after 2 ms when a lock was busy), walks the handle list and
// pumps each movie's rings into its driver under the movie sound lock. It never waits for a
// movie sound lock while holding the list lock, and never more than 2 ms for the list lock
// while holding a movie sound lock.
#include <algorithm>

#include "core/globals.h"
#include "core/sound.h"
#include "runtime/atomic.h"
#include "runtime/event.h"
#include "runtime/lock.h"
#include "runtime/thread.h"
#include "sound/sound_track.h"

namespace vexo {

namespace {

constexpr uint32_t kSoundStack = 32 * 1024;
constexpr uint32_t kSoundWake = 13;
constexpr uint32_t kBusyRetry = 2;

bool HasTracks(Movie* m) { return AtomicLoad(&m->OpenedTrackCount) != 0 && m->SoundTracks; }
bool Closing(Movie* m) { return AtomicLoad(&m->CloseRequested) != 0; }
int32_t FirstMode(Movie* m) { return m->SoundTracks[0].ThreadingMode; }

void LowerTimeout(uint32_t ms) {
  uint32_t* timeout = &G().SoundTimeout;
  for (uint32_t now = AtomicLoad(timeout); ms < now; now = AtomicLoad(timeout)) {
    if (AtomicCas(timeout, now, ms)) break;
  }
}

uint32_t SoundMain(void*) {
  Globals& g = G();
  BackgroundThread& t = g.Sound;
  while (!AtomicLoad(&t.Stop)) {
    EventWait(&t.Event, AtomicLoad(&g.SoundTimeout));
    if (AtomicLoad(&t.Stop)) break;
    if (!AtomicLoad(&g.LocksExist)) continue;
    // An idle thread kept for later movies sleeps until it is woken.
    if (AtomicLoad(&t.Users) == 0) {
      AtomicStore(&g.SoundTimeout, kWaitForever);
      continue;
    }
    AtomicStore(&g.SoundTimeout, kSoundWake);
    VexoSoundCommitFunction* service_call = nullptr;
    Lock(&g.ListLock);
    bool holding_list = true;
    Movie* m = g.HandleList;
    while (m) {
      if (Closing(m) || !HasTracks(m)) {
        m = m->Next;
        continue;
      }
      if (!LockTry(&m->MovieSoundLock, 0)) {
        LowerTimeout(kBusyRetry);
        m = m->Next;
        continue;
      }
      Unlock(&g.ListLock);
      if (!Closing(m) && HasTracks(m)) {
        const int32_t mode = FirstMode(m);
        if (mode == 0 || mode == 2) {
          ServiceMovieSound(m);
        } else if (mode < 0) {
          service_call = m->SoundTracks[0].Commit;
          LowerTimeout(uint32_t(-int64_t(mode)));
        }
      }
      const bool relocked = LockTry(&g.ListLock, kBusyRetry);
      Unlock(&m->MovieSoundLock);
      if (!relocked) {
        if (AtomicLoad(&t.Stop)) {
          holding_list = false;
          break;
        }
        Lock(&g.ListLock);
        m = g.HandleList;
        continue;
      }
      // A movie unlinked while the list lock was free no longer leads anywhere safe.
      m = m->InHandleList ? m->Next : g.HandleList;
    }
    if (holding_list) Unlock(&g.ListLock);
    if (service_call) {
      if (LockTry(&g.SoundGlobalLock, 0)) {
        service_call(nullptr, 0);
        Unlock(&g.SoundGlobalLock);
      } else {
        LowerTimeout(kBusyRetry);
      }
    }
  }
  return 0;
}

}  // namespace

void ServiceMovieSound(Movie* m) {
  const uint32_t count = AtomicLoad(&m->OpenedTrackCount);
  if (count == 0 || !m->SoundTracks || !m->SoundTracks[count - 1].Ready || AtomicLoad(&m->FramesPlayed) == 0) {
    return;
  }
  const int32_t mode = FirstMode(m);
  bool locked = false;
  if (mode == 0 || mode == 2 || mode < 0) {
    if (!LockTry(&m->MovieSoundLock, 0)) return;
    locked = true;
  } else if (mode != 1) {
    return;
  }
  PumpTracks(m->SoundTracks, count, AtomicLoad(&m->CurrentFrame));
  if (locked) Unlock(&m->MovieSoundLock);
}

bool SoundThreadAddUser() {
  BackgroundThread& t = G().Sound;
  if (AtomicLoad(&t.Running)) {
    AtomicAdd(&t.Users, 1u);
    EventSignal(&t.Event, 1);  // an idle thread takes up its time-out again
    return true;
  }
  if (!EventCreate(&t.Event, 0)) return false;
  AtomicStore(&t.Stop, 0u);
  AtomicStore(&t.Users, 1u);
  if (!ThreadCreate(&t.Thread, SoundMain, nullptr, kSoundStack, PriorityAdjust(kPriorityNormal, 2), 0, "Vexo Snd")) {
    AtomicStore(&t.Users, 0u);
    EventDestroy(&t.Event);
    return false;
  }
  AtomicStore(&t.Running, 1u);
  return true;
}

void SoundThreadStop() {
  BackgroundThread& t = G().Sound;
  if (!AtomicLoad(&t.Running)) return;
  AtomicStore(&t.Stop, 1u);
  EventSignal(&t.Event, 4);
  ThreadWait(&t.Thread);
  EventDestroy(&t.Event);
  AtomicStore(&t.Users, 0u);
  AtomicStore(&t.Running, 0u);
}

void SoundThreadSignal() {
  Globals& g = G();
  if (!AtomicLoad(&g.LocksExist)) return;
  LockGuard guard(&g.SoundGlobalLock);
  if (AtomicLoad(&g.Sound.Running)) EventSignal(&g.Sound.Event, 1);
}

void ReleaseSoundThread(Movie* m, bool keep_threads) {
  if (!HasTracks(m) || FirstMode(m) > 0) return;
  Globals& g = G();
  LockGuard guard(&g.SoundGlobalLock);
  BackgroundThread& t = g.Sound;
  if (AtomicLoad(&t.Users) > 0) AtomicAdd(&t.Users, uint32_t(-1));
  if (AtomicLoad(&t.Users) == 0) {
    if (keep_threads) {
      AtomicStore(&g.SoundTimeout, kWaitForever);
    } else {
      SoundThreadStop();
    }
  }
}

}  // namespace vexo
