// The movie's side of reading: I/O hooks, pending frame reads and VexoControlBackgroundIO.
#include "core/movie_io.h"

#include <algorithm>

#include "io/reader.h"
#include "runtime/atomic.h"
#include "runtime/clock.h"
#include "runtime/lock.h"
#include "runtime/thread.h"

namespace vexo {

namespace {

Movie* MovieOf(VexoIO* io) { return ToMovie(io->Movie); }
uint32_t TimerNow(VexoIO* io) { return static_cast<uint32_t>(io->Timer ? io->Timer() : TimerRead()); }

// Hooks of a movie; without a background reader the movie I/O lock does not exist and the hooks
// do nothing (every read then happens on the one game thread).
void HookLock(VexoIO* io) {
  Movie* m = MovieOf(io);
  if (HasBackgroundReader(m)) Lock(&m->MovieIoLock);
}
uint32_t HookTryLock(VexoIO* io) {
  Movie* m = MovieOf(io);
  if (!HasBackgroundReader(m)) return 1;
  return LockTry(&m->MovieIoLock, 0) ? 1 : 0;
}
void HookUnlock(VexoIO* io) {
  Movie* m = MovieOf(io);
  if (HasBackgroundReader(m)) Unlock(&m->MovieIoLock);
}
void HookWaitForReader(VexoIO* io) {
  Movie* m = MovieOf(io);
  if (!HasBackgroundReader(m)) return;
  if (LockTry(&m->MovieIoLock, 1)) Unlock(&m->MovieIoLock);
}

// Throttles the reading thread to the movie's simulated read speed. The debt is kept in
// milliseconds and saturates at 0x7FFFFFFF so a huge read cannot turn it negative.
void HookSimulate(VexoIO* io, uint64_t bytes, uint32_t time_before) {
  Movie* m = MovieOf(io);
  uint32_t speed = m->SimulatedRate;
  if (speed == 0) return;
  uint64_t cost = std::min<uint64_t>(bytes * 1000 / speed, 0xFFFFFFFFull);
  uint32_t now = TimerNow(io);
  int64_t debt = int64_t(m->SimulateDebt) + int64_t(cost) + int64_t(int32_t(time_before - now));
  debt = std::clamp<int64_t>(debt, INT32_MIN, INT32_MAX);
  while (debt > 0) {
    SleepMs(1);
    uint32_t later = TimerNow(io);
    debt -= int32_t(later - now);
    now = later;
  }
  m->SimulateDebt = int32_t(debt);
}

// The frame read of the pending packet and its bookkeeping, shared by both threads. A failed
// read shows in the reader's own flag (ReadError); only the game's calls copy it to ReadFailed.
uint64_t ReadPendingPacket(Movie* movie) {
  VexoIO* io = &movie->Io;
  const uint64_t count = io->FrameRead ? io->FrameRead(io, movie->PendingReadFrame, movie->FrameOffset,
                                                       movie->FrameData, movie->FrameSize)
                                       : 0;
  AtomicStore(&movie->ReadEnd, movie->FrameOffset + movie->FrameSize);
  // Stored with release after ReadError: a thread that sees the read finished also sees whether
  // it failed.
  AtomicStore(&movie->PacketReadPending, 0u);
  return count;
}

}  // namespace

bool HasBackgroundReader(const Movie* movie) {
  return !(OpenFlags(movie) & VEXO_OPEN_NO_THREAD_IO) && movie->ResidentData == nullptr;
}

void InstallIoHooks(Movie* movie) {
  VexoIO* io = &movie->Io;
  io->Lock = HookLock;
  io->TryLock = HookTryLock;
  io->Unlock = HookUnlock;
  io->WaitForReader = HookWaitForReader;
  io->Simulate = HookSimulate;
}

void PublishReadState(Movie* movie) {
  AtomicStore(&movie->FrameReadPending, AtomicLoad(&movie->PacketReadPending));
  if (AtomicLoad(&movie->Io.ReadError)) AtomicStore(&movie->ReadFailed, 1u);
}

void PerformPendingRead(Movie* movie) {
  if (!AtomicLoad(&movie->PacketReadPending)) {
    PublishReadState(movie);
    return;
  }
  {
    LockGuard guard(&movie->FrameLock);
    if (AtomicLoad(&movie->PacketReadPending)) ReadPendingPacket(movie);
  }
  PublishReadState(movie);
  ReaderThreadSignal();
}

uint64_t BackgroundPendingRead(Movie* movie) {
  if (AtomicLoad(&movie->Io.ReadError)) return 0;
  if (AtomicLoad(&movie->CloseRequested) || !AtomicLoad(&movie->PacketReadPending)) return 0;
  return ReadPendingPacket(movie);
}

uint64_t BackgroundFill(Movie* movie) {
  VexoIO* io = &movie->Io;
  if (AtomicLoad(&io->ReadError) || AtomicLoad(&movie->CloseRequested) || movie->ResidentData) return 0;
  if (io->BackgroundControl && (io->BackgroundControl(io, 0) & 1)) return 0;
  if (!io->Idle) return 0;
  uint64_t r = io->Idle(io);
  return r == kFillBusy ? 0 : r;
}

}  // namespace vexo

extern "C" VEXO_API uint32_t VexoControlBackgroundIO(HVEXO handle, uint32_t control) {
  using namespace vexo;
  if (!handle) return 0xFFFFFFFFu;
  VexoIO* io = &ToMovie(handle)->Io;
  if (!io->BackgroundControl) return 0xFFFFFFFFu;
  uint32_t result = io->BackgroundControl(io, control);
  ReaderThreadSignal();
  return result;
}
