// Library-wide state shared by all movies: the error text, the pre-open settings, the handle
// list and the background threads. Created on first use, torn down by VexoFreeGlobals.
#pragma once

#include <cstdint>

#include "core/movie.h"
#include "runtime/records.h"
#include "vexo.h"

namespace vexo {

inline constexpr uint32_t kErrorCapacity = 256;
inline constexpr uint32_t kMaxSoundTrackIds = 32;

// One background thread ("Vexo IO" or "Vexo Snd") and its wake-up event.
struct BackgroundThread {
  ThreadRecord Thread;
  EventRecord Event;
  uint32_t Running;
  uint32_t Stop;
  uint32_t Users;
};

// The one-shot settings that the next VexoOpen consumes.
struct PreOpenSettings {
  uint64_t FileOffset = 0;
  uint64_t IoSize = ~0ull;
  uint32_t FrameRate = 0xFFFFFFFFu;
  uint32_t FrameRateDivisor = 1;
  uint32_t Simulate = 0xFFFFFFFFu;
  VexoIOOpenFunction* IoOpen = nullptr;
  uint32_t TrackCount = 1;
  uint32_t TrackIds[kMaxSoundTrackIds] = {0};
};

using CloseHook = void (*)(Movie* movie);

struct Globals {
  Movie* HandleList;
  Movie* CurrentIoMovie;
  LockRecord ListLock;
  LockRecord IoGlobalLock;
  LockRecord SoundGlobalLock;
  uint32_t LocksExist;
  int32_t InitSpinLock;
  BackgroundThread Reader;
  BackgroundThread Sound;
  uint32_t OpenSoundTracks;
  uint32_t SoundTimeout;
  void* SoundOpen;        // current track-open function of the installed sound system
  void* SoundSystemOpen1; // open function remembered by VexoSetSoundSystem
  void* SoundSystemOpen2; // open function remembered by VexoSetSoundSystem2
  uint32_t OpenCounter;
  CloseHook AsyncCloseHook;
};

Globals& G();

// Creates the list, I/O global and sound global locks once (guarded by the init spin lock).
// False when they could not be created (the OS is out of resources); nothing is left behind
// and a later call tries again.
bool EnsureGlobalLocks();
// The error text and the pre-open settings belong to the calling thread, so that opens on
// several threads at once neither race on them nor see each other's.
char* ThreadErrorText();
PreOpenSettings& ThreadSettings();
// Stores an error text (at most 254 characters) for the calling thread.
void SetErrorText(const char* text);

}  // namespace vexo

namespace vexo {
void InitSpinLockTake();
void InitSpinLockRelease();
}  // namespace vexo
