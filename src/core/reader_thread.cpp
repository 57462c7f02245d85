// The one library-wide reader thread "Vexo IO". It serves every movie that has a background
// reader: first frame packets that a game thread is waiting for (the current movie's, then any
// other's), then fill steps for the current movie, switching to the emptiest movie only past
// fixed fill-level thresholds so that it keeps reading one file sequentially where it can.
#include <algorithm>

#include "core/globals.h"
#include "core/movie_io.h"
#include "io/reader.h"
#include "runtime/atomic.h"
#include "runtime/event.h"
#include "runtime/lock.h"
#include "runtime/thread.h"

namespace vexo {

namespace {

constexpr uint32_t kReaderStack = 32 * 1024;
constexpr uint32_t kLevelUnfillable = 129;

uint32_t Flag(const uint32_t& field) { return AtomicLoad(&field); }

// The reader reads its own failure flag; ReadFailed belongs to the game's calls.
bool Serveable(const Movie* m) { return !Flag(m->Io.ReadError) && HasBackgroundReader(m); }
bool Pending(const Movie* m) { return Flag(m->PacketReadPending) && !Flag(m->CloseRequested); }

// Fill level out of 128; 129 for a movie that cannot or must not be filled.
uint32_t FillLevel(const Movie* m) {
  if (!m) return kLevelUnfillable;
  const VexoIO* io = &m->Io;
  uint64_t target = AtomicLoad(&io->FillTarget);
  if (target == 0 || Flag(io->ReadError) || Flag(m->CloseRequested) || Flag(io->Suspended)) {
    return kLevelUnfillable;
  }
  return uint32_t(std::min<uint64_t>(128, AtomicLoad(&io->Buffered) * 128 / target));
}

enum class Pass { kIdle, kAgain };

// One pass of the inner loop. Returns kAgain when something was read or work is
// left pending.
Pass ReaderPass(Globals& g) {
  bool progress = false, pending = false;

  // The current movie's pending packet.
  Lock(&g.ListLock);
  Movie* cur = g.CurrentIoMovie;
  if (cur && Pending(cur) && Serveable(cur)) {
    if (LockTry(&cur->FrameLock, 1)) {
      if (LockTry(&cur->MovieIoLock, 0)) {
        Unlock(&g.ListLock);
        if (BackgroundPendingRead(cur)) progress = true;
        Unlock(&cur->MovieIoLock);
        Unlock(&cur->FrameLock);
        Lock(&g.ListLock);
      } else {
        Unlock(&cur->FrameLock);
        pending = true;
      }
    } else {
      pending = true;
    }
  }

  // Every other movie's pending packet. After a read the walk starts again from the head:
  // the list may have changed while it was not held.
  for (Movie* m = g.HandleList; m;) {
    if (!Pending(m) || !Serveable(m)) {
      m = m->Next;
      continue;
    }
    if (!LockTry(&m->FrameLock, 1)) {
      pending = true;
      m = m->Next;
      continue;
    }
    if (!LockTry(&m->MovieIoLock, 0)) {
      Unlock(&m->FrameLock);
      pending = true;
      m = m->Next;
      continue;
    }
    Unlock(&g.ListLock);
    bool read = BackgroundPendingRead(m) != 0;
    progress |= read;
    if (!LockTry(&g.ListLock, 0)) {
      Unlock(&m->MovieIoLock);
      Unlock(&m->FrameLock);
      return Pass::kAgain;
    }
    if (read && m->InHandleList) g.CurrentIoMovie = m;
    Unlock(&m->MovieIoLock);
    Unlock(&m->FrameLock);
    m = g.HandleList;
  }

  // Nothing read: one fill step for the current movie.
  cur = g.CurrentIoMovie;
  if (!progress && cur && Serveable(cur) && LockTry(&cur->MovieIoLock, 0)) {
    Unlock(&g.ListLock);
    if (Pending(cur)) {
      Unlock(&cur->MovieIoLock);
      return Pass::kAgain;
    }
    if (BackgroundFill(cur)) progress = true;
    Unlock(&cur->MovieIoLock);
    Lock(&g.ListLock);
  }

  // Packets still waiting: run the pass again.
  if (pending) {
    Unlock(&g.ListLock);
    return Pass::kAgain;
  }

  // Switch to the emptiest movie when the current one is full enough and the other is
  // empty enough.
  cur = g.CurrentIoMovie;
  uint32_t a = FillLevel(cur);
  Movie* best = nullptr;
  uint32_t c = kLevelUnfillable + 1;
  for (Movie* m = g.HandleList; m; m = m->Next) {
    if (!HasBackgroundReader(m) || Flag(m->PacketReadPending)) continue;
    uint32_t level = FillLevel(m);
    if (level < c) {
      c = level;
      best = m;
    }
  }
  if (best && ((a > 102 && c < 25) || (a > 121 && c < 64) || c < 12)) {
    g.CurrentIoMovie = best;
    if (Serveable(best) && LockTry(&best->MovieIoLock, 0)) {
      Unlock(&g.ListLock);
      if (Pending(best)) {
        Unlock(&best->MovieIoLock);
        return Pass::kAgain;
      }
      if (BackgroundFill(best)) progress = true;
      Unlock(&best->MovieIoLock);
      return progress ? Pass::kAgain : Pass::kIdle;
    }
  }
  Unlock(&g.ListLock);
  return progress ? Pass::kAgain : Pass::kIdle;
}

uint32_t ReaderMain(void*) {
  Globals& g = G();
  BackgroundThread& t = g.Reader;
  while (!AtomicLoad(&t.Stop)) {
    EventWait(&t.Event, kWaitForever);
    while (!AtomicLoad(&t.Stop) && AtomicLoad(&g.LocksExist)) {
      if (ReaderPass(g) == Pass::kIdle) break;
    }
  }
  return 0;
}

}  // namespace

bool ReaderThreadAddUser() {
  BackgroundThread& t = G().Reader;
  if (AtomicLoad(&t.Running)) {
    t.Users += 1;
    return true;
  }
  if (!EventCreate(&t.Event, 0)) return false;
  AtomicStore(&t.Stop, 0u);
  if (!ThreadCreate(&t.Thread, ReaderMain, nullptr, kReaderStack, PriorityAdjust(3, 1), 0, "Vexo IO")) {
    EventDestroy(&t.Event);
    return false;
  }
  AtomicStore(&t.Running, 1u);
  t.Users = 1;
  return true;
}

void ReaderThreadStop() {
  BackgroundThread& t = G().Reader;
  if (!AtomicLoad(&t.Running)) return;
  AtomicStore(&t.Stop, 1u);
  EventSignal(&t.Event, 4);
  ThreadWait(&t.Thread);
  EventDestroy(&t.Event);
  t.Users = 0;
  AtomicStore(&t.Running, 0u);
}

void ReaderThreadRemoveUser(bool keep) {
  BackgroundThread& t = G().Reader;
  if (t.Users > 0) t.Users -= 1;
  if (t.Users == 0 && !keep) ReaderThreadStop();
}

void ReaderThreadSignal() {
  Globals& g = G();
  if (!AtomicLoad(&g.LocksExist)) return;
  LockGuard guard(&g.IoGlobalLock);
  if (AtomicLoad(&g.Reader.Running)) EventSignal(&g.Reader.Event, 1);
}

}  // namespace vexo
