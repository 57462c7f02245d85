// Closing a movie and tearing down the library-wide state.
#include <cstring>

#include "core/globals.h"
#include "core/playback.h"
#include "core/track_pull.h"
#include "core/movie_io.h"
#include "core/sound.h"
#include "io/reader.h"
#include "runtime/atomic.h"
#include "runtime/lock.h"
#include "runtime/memory.h"

namespace vexo {

namespace {

// Takes the list lock and a per-movie lock without ever waiting for the second while holding
// the first: the background threads take the list lock first and the per-movie lock second.
void LockListAnd(LockRecord* movie_lock) {
  Globals& g = G();
  for (;;) {
    Lock(&g.ListLock);
    if (LockTry(movie_lock, 0)) return;
    Unlock(&g.ListLock);
    Lock(movie_lock);
    if (LockTry(&g.ListLock, 0)) return;
    Unlock(movie_lock);
  }
}

}  // namespace

}  // namespace vexo

using namespace vexo;

extern "C" {

VEXO_API void VexoClose(HVEXO handle) {
  if (!handle) return;
  Movie* m = ToMovie(handle);
  Globals& g = G();
  // Stop everything that may still run for the movie.
  AtomicStore(&m->CloseRequested, 1);
  VexoPause(handle, 1);
  // Set by the first asynchronous decode, possibly on another thread.
  if (const CloseHook hook = AtomicLoad(&g.AsyncCloseHook)) hook(m);
  const uint32_t flags = OpenFlags(m);
  const bool load_only = (flags & VEXO_OPEN_LOAD_ONLY) != 0;
  const bool thread_io = !(flags & VEXO_OPEN_NO_THREAD_IO);
  // Out of the handle list. Every movie may have been the reader's current one (the open
  // makes each new movie current), so that pointer is cleared for all of them.
  if (AtomicLoad(&g.LocksExist)) {
    LockGuard guard(&g.ListLock);
    if (m->InHandleList) {
      Movie** link = &g.HandleList;
      while (*link && *link != m) link = &(*link)->Next;
      if (*link) AtomicStore(link, m->Next);  // the head is also read without the lock
      m->InHandleList = 0;
    }
    if (g.CurrentIoMovie == m) g.CurrentIoMovie = nullptr;
  }
  // Track handles the game still holds decode nothing from now on.
  if (m->PulledTracks) DetachPulledTracks(m);
  // Wait for a background read of this movie to end.
  if (thread_io) {
    LockListAnd(&m->MovieIoLock);
    if (g.CurrentIoMovie == m) g.CurrentIoMovie = nullptr;
    Unlock(&m->MovieIoLock);
    Unlock(&g.ListLock);
  }
  // Wait for the sound thread to leave this movie's tracks.
  const int32_t mode = SoundThreadingMode(m);
  const bool sound_lock = m->OpenedTrackCount && (mode <= 0 || mode == 2);
  if (sound_lock) {
    LockListAnd(&m->MovieSoundLock);
    Unlock(&m->MovieSoundLock);
    Unlock(&g.ListLock);
  }
  // No packet read is pending any more.
  if (!load_only) {
    LockGuard guard(&m->FrameLock);
    AtomicStore(&m->PacketReadPending, 0);
    AtomicStore(&m->FrameReadPending, 0);
  }
  // Sound tracks.
  CloseSoundTracks(m);
  // Memory and the file.
  if (m->ResidentData) {
    if (!(flags & (VEXO_OPEN_FROM_MEMORY | VEXO_OPEN_LOAD_ONLY))) RawFree(m->ResidentData);
  } else {
    if (m->Io.Close) {
      LockGuard guard(&g.IoGlobalLock);
      m->Io.Close(&m->Io);
    }
    RawFree(m->ReadBufferBlock);
  }
  // Per-movie locks.
  if (thread_io) LockDestroy(&m->MovieIoLock);
  if (!load_only) LockDestroy(&m->FrameLock);
  // The reader thread.
  if (thread_io) {
    LockGuard guard(&g.IoGlobalLock);
    ReaderThreadRemoveUser((flags & VEXO_OPEN_KEEP_THREADS) != 0);
  }
  // The movie sound lock and the sound thread.
  ReleaseSoundThread(m, (flags & VEXO_OPEN_KEEP_THREADS) != 0);
  if (sound_lock) LockDestroy(&m->MovieSoundLock);
  // The record's own block, found through the distance word before it.
  RawFree(m->FrameBufferBlock);
  UnloadSubtitles(&m->Subtitles);
  uint32_t distance;
  std::memcpy(&distance, reinterpret_cast<uint8_t*>(m) - 4, 4);
  uint8_t* block = reinterpret_cast<uint8_t*>(m) - distance;
  std::memset(static_cast<void*>(m), 0, kMovieRecordSize);
  RawFree(block);
}

VEXO_API void VexoFreeGlobals(void) {
  Globals& g = G();
  if (AtomicLoad(&g.LocksExist)) {
    {
      LockGuard guard(&g.SoundGlobalLock);
      if (AtomicLoad(&g.Sound.Running) && AtomicLoad(&g.Sound.Users) == 0) SoundThreadStop();
    }
    LockGuard guard(&g.IoGlobalLock);
    if (AtomicLoad(&g.Reader.Running) && g.Reader.Users == 0) ReaderThreadStop();
  }
  InitSpinLockTake();
  if (AtomicLoad(&g.LocksExist)) {
    LockDestroy(&g.ListLock);
    LockDestroy(&g.IoGlobalLock);
    LockDestroy(&g.SoundGlobalLock);
    AtomicStore(&g.LocksExist, 0u);
  }
  InitSpinLockRelease();
}

}  // extern "C"
