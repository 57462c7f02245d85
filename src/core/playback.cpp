// The playback clock and frame stepping: when the next frame is due, pausing, skipping, moving
// to another frame (with key-frame pre-roll), looping, idle servicing and the statistics
// queries.
#include "core/playback.h"

#include <algorithm>
#include <cstring>

#include "core/container.h"
#include "core/globals.h"
#include "core/skip_decision.h"
#include "core/movie_io.h"
#include "core/sound.h"
#include "io/reader.h"
#include "runtime/atomic.h"
#include "runtime/clock.h"
#include "runtime/lock.h"
#include "video2/slice_table.h"

namespace vexo {

namespace {

constexpr uint32_t kResyncInterval = 300000;  // ms between two returns to frame 1 that resync

bool TracksOpen(const Movie* m) { return m->OpenedTrackCount != 0; }
bool AsyncBusy(const Movie* m) {
  for (uint32_t i = 0; i < 8; ++i) {
    if (AtomicLoad(&m->AsyncBusy[i])) return true;
  }
  return false;
}
bool Playable(const Movie* m) { return m->FrameOffsets != nullptr && m->FrameCount != 0; }

// Where a packet goes in the frame-packet buffer: the same alignment modulo 128 as in the file,
// with at least 1024 readable bytes after it.
uint8_t* PacketPlacement(const Movie* m) {
  uintptr_t base = (reinterpret_cast<uintptr_t>(m->FramePacketBuffer) + 256) & ~uintptr_t(127);
  return reinterpret_cast<uint8_t*>(base - 128 + (m->FrameOffset % 128));
}

// Restarts the sound output so that sound and clock run together again.
void RestartSound(Movie* m) {
  m->SoundRestarts += 1;
  SoundOnOff(m, 0);
  m->ClockBase = 0;
  m->PauseOffset = 0;
  SoundOnOff(m, 1);
}

}  // namespace

int32_t SoundThreadingMode(const Movie* m) {
  if (!TracksOpen(m) || !m->SoundTracks) return 1;
  return m->SoundTracks[0].ThreadingMode;
}

void ServiceSound(Movie* m) {
  // The game's thread pumps the rings only for drivers that ask for it (mode 1).
  if (!TracksOpen(m) || SoundThreadingMode(m) != 1) return;
  ServiceMovieSound(m);
}

void SoundOnOff(Movie* m, uint32_t on) { VexoSetSoundOnOff(ToHandle(m), on); }

void SetForeground(Movie* m, uint32_t on) { AtomicStore(&m->Io.Foreground, on); }

void IdleRead(Movie* m) {
  if (m->ResidentData || HasBackgroundReader(m)) return;
  VexoIO* io = &m->Io;
  if (io->BackgroundControl && (io->BackgroundControl(io, 0) & 1)) return;
  if (io->Idle) io->Idle(io);
}

void MoveToFrame(Movie* m, uint32_t n) {
  if (n == 0) n = 1;
  if (!Playable(m)) return;
  if (n > m->FrameCount) n = m->FrameCount;
  // Forget the slice claims and the skip decision of the frame we leave.
  AtomicStore(&m->Slices.NextSlice, 0);
  m->SkipDecision = kSkipUndecided;
  ServiceSound(m);
  m->PreviousFrame = m->CurrentFrame;
  // Locate the new packet and start its read.
  if (!AtomicLoad(&m->ReadFailed)) {
    PerformPendingRead(m);
    if (n == 1) {
      uint32_t now = Now32();
      if (m->LoopTime == 0) m->LoopTime = now;
      if (now - m->LoopTime > kResyncInterval) {
        m->LoopTime = now;
        m->ResyncWanted = 1;
      }
    }
    const uint64_t start = m->FrameOffsets[n - 1] & ~3ull;
    const uint64_t end = m->FrameOffsets[n] & ~3ull;
    m->PendingReadFrame = n;
    m->FrameOffset = start;
    m->KeyFrame = uint32_t(m->FrameOffsets[n - 1] & 1);
    m->FrameSize = uint32_t(end - start);
    if (m->ResidentData) {
      m->FrameData = m->ResidentData + (start - (m->FrameOffsets[0] & ~3ull));
      // A preload that came up short holds nothing from the data end on.
      if (end > AtomicLoad(&m->Io.DataEnd)) AtomicStore(&m->ReadFailed, 1);
    } else if (m->FrameSize > m->MaxPacketSize || !m->FramePacketBuffer) {
      // The packet would not fit the frame-packet buffer: the file is damaged.
      AtomicStore(&m->ReadFailed, 1);
    } else {
      m->FrameData = PacketPlacement(m);
      const uint64_t read_end = AtomicLoad(&m->ReadEnd);
      AtomicStore(&m->PacketReadPending, 1);
      AtomicStore(&m->FrameReadPending, 1);
      if (start < read_end || end > read_end + AtomicLoad(&m->Io.Buffered)) {
        if (HasBackgroundReader(m)) ReaderThreadSignal();
      } else {
        PerformPendingRead(m);
      }
    }
    ServiceSound(m);
  }
  AtomicStore(&m->CurrentFrame, n);  // the sound thread reads it
}

}  // namespace vexo

using namespace vexo;

extern "C" {

VEXO_API uint32_t VexoWait(HVEXO handle) {
  if (!handle) return 0;
  Movie* m = ToMovie(handle);
  PublishReadState(m);
  if ((m->FramesPlayed == 0 && !m->PauseState) || AtomicLoad(&m->ReadFailed)) return 0;
  if (HasBackgroundReader(m) && AtomicLoad(&m->PacketReadPending)) return 1;
  uint32_t now = Now32();
  StartClock(m, now);
  ServiceSound(m);
  AccountCopyTime(m, now);
  if (!m->PauseState && (!TracksOpen(m) || m->SoundEnabled)) {
    if (m->RateNumerator == 0) return 0;
    int32_t lateness = Lateness(m, now);
    if (lateness >= 0) {
      if (!TracksOpen(m) && int64_t(lateness) > 2ll * m->TwoFrameTime) m->ClockBase = 0;
      return 0;
    }
  }
  IdleRead(m);
  return 1;
}

VEXO_API uint32_t VexoShouldSkip(HVEXO handle) {
  if (!handle) return 0;
  Movie* m = ToMovie(handle);
  if (AtomicLoad(&m->ReadFailed) || m->PauseState || !TracksOpen(m) || !m->SoundEnabled ||
      uint64_t(m->CurrentFrame) + 2 >= m->FrameCount) {
    return 0;
  }
  if (m->SkipDecision != kSkipUndecided) return m->SkipDecision - 1;
  return RunSkipDecision(m);
}

VEXO_API void VexoNextFrame(HVEXO handle) {
  if (!handle) return;
  Movie* m = ToMovie(handle);
  if (AsyncBusy(m) || !Playable(m)) return;
  if (TracksOpen(m) && m->RateNumerator != 0 && !m->PauseState && m->SoundEnabled) {
    if (m->SkipDecision == kSkipUndecided) RunSkipDecision(m);
    m->SkipDecision = kSkipUndecided;
    SetForeground(m, 0);
    bool restart = false;
    if (m->SoundRestartWanted) {
      m->SoundRestartWanted = 0;
      restart = true;
    }
    for (uint32_t i = 0; i < m->OpenedTrackCount; ++i) {
      VexoSoundTrack* track = &m->SoundTracks[i];
      if (AtomicLoad(&track->Underrun)) {  // set by the driver on the sound thread
        AtomicStore(&track->Underrun, 0u);
        if (m->CurrentFrame > 1 && m->CurrentFrame <= track->LastStreamingFrame) restart = true;
      }
    }
    if (restart) RestartSound(m);
  }
  SetForeground(m, 1);
  ServiceSound(m);
  AccountCopyTime(m, Now32());
  MoveToFrame(m, m->CurrentFrame >= m->FrameCount ? 1 : m->CurrentFrame + 1);
  SetForeground(m, 0);
}

VEXO_API void VexoGoto(HVEXO handle, uint32_t frame, uint32_t flags) {
  if (!handle) return;
  Movie* m = ToMovie(handle);
  if (AsyncBusy(m) || !Playable(m)) return;
  uint32_t target = std::min(frame ? frame : 1u, m->FrameCount);
  m->SkipDecision = kSkipUndecided;
  SetForeground(m, 1);
  // Audio pre-roll: start about one second before the target.
  uint32_t d = target;
  if (!(flags & VEXO_GOTO_NO_PREROLL) && TracksOpen(m)) {
    uint32_t div = m->FileFrameRateDivisor;
    uint32_t s = div ? uint32_t((uint64_t(div) + m->FileFrameRate - 1) / div) : 1;
    d = s < target ? target - s : 1;
  }
  // Already there; or an exact move without pre-roll, which decodes nothing.
  if (target == m->CurrentFrame) {
    SetForeground(m, 0);
    return;
  }
  if ((flags & (VEXO_GOTO_EXACT | VEXO_GOTO_NO_PREROLL)) == (VEXO_GOTO_EXACT | VEXO_GOTO_NO_PREROLL)) {
    MoveToFrame(m, target);
    SetForeground(m, 0);
    return;
  }
  // Frames before the key frame are decoded for their audio only.
  uint32_t key = (flags & VEXO_GOTO_EXACT) ? target : VexoGetKeyFrame(handle, target, VEXO_KEY_PREVIOUS);
  bool video_switched_off = false;
  uint32_t saved_video = m->VideoEnabled;
  if (d < key) {
    m->VideoEnabled = 0;
    video_switched_off = true;
  } else {
    d = std::max(key, 1u);
  }
  // Backwards, or far ahead: jump to where decoding starts.
  if (target < m->CurrentFrame || m->CurrentFrame < d) {
    MoveToFrame(m, d);
    if (d == target) {
      if (video_switched_off) m->VideoEnabled = saved_video;
      SetForeground(m, 0);
      if (m->SoundEnabled) {
        SoundOnOff(m, 0);
        SoundOnOff(m, 1);
      }
      return;
    }
  }
  // Decode forward to the frame before the target.
  const int32_t mode = SoundThreadingMode(m);
  const bool hold_sound_lock = TracksOpen(m) && (mode <= 0 || mode == 2);
  if (hold_sound_lock) Lock(&m->MovieSoundLock);
  const uint32_t sound_was_on = m->SoundEnabled;
  if (sound_was_on) SoundOnOff(m, 0);
  if (m->CurrentFrame != m->LastDecodedFrame) {
    VexoDoFrame(handle);
    m->FrameDone = 1;
  }
  for (;;) {
    VexoNextFrame(handle);
    if (m->CurrentFrame == target) break;
    if (AtomicLoad(&m->PacketReadPending)) {
      // Let the ring move on while the packet is outstanding; the driver reads it.
      LockGuard guard(&m->FrameLock);
      if (AtomicLoad(&m->PacketReadPending) && m->Io.Idle) m->Io.Idle(&m->Io);
    }
    if (video_switched_off && !m->VideoEnabled && m->CurrentFrame == key) m->VideoEnabled = saved_video;
    uint32_t claim = ClaimSlices(&m->Slices, 1, 1);
    if (claim) DecodeDriver(m, claim | kDriverBegin | kDriverEnd);
    m->FrameDone = 1;
  }
  // The clock restarts at the target; video and sound as they were.
  m->ClockBase = 0;
  m->PauseOffset = 0;
  if (video_switched_off && !m->VideoEnabled) m->VideoEnabled = saved_video;
  if (hold_sound_lock) Unlock(&m->MovieSoundLock);
  if (sound_was_on) SoundOnOff(m, 1);
  SetForeground(m, 0);
}

VEXO_API uint32_t VexoPause(HVEXO handle, uint32_t on) {
  if (!handle) return 0;
  Movie* m = ToMovie(handle);
  if (on == m->PauseState) return m->PauseState;
  AccountCopyTime(m, Now32());
  m->LastFrameEnd = 0;
  const uint32_t was_paused = m->PauseState;
  m->PauseState = on;
  const int32_t mode = SoundThreadingMode(m);
  const bool take_sound_lock = TracksOpen(m) && (mode <= 0 || mode == 2);
  if (take_sound_lock) Lock(&m->MovieSoundLock);
  if (TracksOpen(m)) {
    for (uint32_t i = 0; i < m->OpenedTrackCount; ++i) {
      VexoSoundTrack* track = &m->SoundTracks[i];
      if (track->Pause) track->Pause(track, on);
    }
  }
  const uint32_t now = Now32();
  if (on) {
    if (!TracksOpen(m)) {
      m->PauseOffset = 0;
      m->ClockBase = 0;
    }
    if (!was_paused) m->PauseOffset = m->ClockBase ? now - m->ClockBase : 0;
  }
  if (take_sound_lock) Unlock(&m->MovieSoundLock);
  ServiceSound(m);
  // Without tracks the clock base stays 0 and the clock restarts at the next frame end;
  // rebasing it here would hold playback back for as long as the movie had played.
  if (!on && was_paused && TracksOpen(m)) m->ClockBase = now - m->PauseOffset;
  ReaderThreadSignal();
  return m->PauseState;
}

VEXO_API void VexoSetWillLoop(HVEXO handle, uint32_t on) {
  if (!handle) return;
  if (on) {
    SetOpenFlags(ToMovie(handle), VEXO_OPEN_WILL_LOOP);
  } else {
    ClearOpenFlags(ToMovie(handle), VEXO_OPEN_WILL_LOOP);
  }
}

VEXO_API void VexoService(HVEXO handle) {
  if (!handle) return;
  Movie* m = ToMovie(handle);
  ServiceSound(m);
  IdleRead(m);
}

VEXO_API void VexoGetSummary(HVEXO handle, VexoSummary* s) {
  if (!handle || !s) return;
  Movie* m = ToMovie(handle);
  const uint32_t now = Now32();
  AccountCopyTime(m, now);
  std::memset(s, 0, sizeof(*s));
  const VexoIO* io = &m->Io;
  const uint64_t bytes = AtomicLoad(&io->BytesRead);
  const uint32_t read_time = AtomicLoad(&io->ReadTime);
  s->ReadSpeed = read_time >= 1000 ? bytes * 1000 / read_time : (1000ull / (read_time + 1ull)) * bytes;
  s->MemoryTotal = AtomicLoad(&m->MemoryTotal);
  s->RingSize = io->RingSize;
  s->RingHighWater = AtomicLoad(&io->HighWater);
  s->PeakSecondSize = m->PeakSecondSize;
  s->Width = m->FrameWidth;
  s->Height = m->FrameHeight;
  s->PlayingTime = now - m->PlaybackStart;
  s->FileFrameRate = m->FileFrameRate;
  s->FileFrameRateDivisor = m->FileFrameRateDivisor;
  s->FrameRate = m->RateNumerator;
  s->FrameRateDivisor = m->RateDenominator;
  s->OpenTime = m->OpenTime;
  s->Frames = m->FrameCount;
  s->FramesPlayed = m->FramesPlayed;
  s->SkippedFrames = m->SkippedFrames;
  s->SoundRestarts = m->SoundRestarts;
  s->CopyTime = m->CopyTime;
  s->ReservedReadCounter = 0;
  s->VideoTime = m->VideoTime;
  s->AudioTime = m->AudioTime;
  s->IdleReadTime = AtomicLoad(&io->IdleReadTime);
  s->ForegroundReadTime = AtomicLoad(&io->ForegroundReadTime);
  s->SlowestFrameTime = m->SlowestFrameTime;
  s->SecondSlowestFrameTime = m->SecondSlowestTime;
  s->SlowestFrame = m->SlowestFrame;
  s->SecondSlowestFrame = m->SecondSlowestFrame;
  if (m->FrameOffsets && m->FrameCount) {
    const uint64_t data = m->FileEnd - (m->FrameOffsets[0] & ~3ull) + 8;
    const uint64_t div = uint64_t(m->FrameCount) * m->FileFrameRateDivisor;
    s->AverageDataRate = div ? uint32_t(uint64_t(m->FileFrameRate) * data / div) : 0;
    s->AverageFrameSize = uint32_t(data / m->FrameCount);
  }
  s->PeakSecondStartFrame = m->PeakSecondStart + 1;
}

VEXO_API void VexoGetRealtime(HVEXO handle, VexoRealtime* r, uint32_t frames) {
  if (!handle || !r) return;
  Movie* m = ToMovie(handle);
  AccountCopyTime(m, Now32());
  std::memset(r, 0, sizeof(*r));
  const VexoIO* io = &m->Io;
  r->FillTarget = AtomicLoad(&io->FillTarget);
  r->Buffered = AtomicLoad(&io->Buffered);
  r->LastFrame = m->PreviousFrame;
  r->FrameRate = m->RateNumerator;
  r->FrameRateDivisor = m->RateDenominator;
  if (!m->FrameOffsets || !m->StatRings[0] || m->RingSize == 0 || m->CurrentFrame > m->FrameCount) return;
  uint32_t n = frames;
  if (n == 0 || n >= m->RingSize) n = m->RingSize - 1;
  uint32_t e = m->CurrentFrame < n ? m->CurrentFrame - 1 : n;
  if (e == 0) e = 1;
  if (e > m->CurrentFrame) e = m->CurrentFrame;
  if (e == 0) return;
  const uint64_t newest = m->FrameOffsets[m->CurrentFrame] & ~3ull;
  const uint64_t oldest = m->FrameOffsets[m->CurrentFrame - e] & ~3ull;
  const uint64_t div = uint64_t(e) * m->FileFrameRateDivisor;
  r->WindowDataRate = div ? (newest - oldest) * m->FileFrameRate / div : 0;
  r->WindowFrames = e;
  const uint32_t pos = m->RingPosition;
  const uint32_t older = (pos + e) % m->RingSize;
  auto diff = [&](uint32_t ring) { return m->StatRings[ring][pos] - m->StatRings[ring][older]; };
  r->WindowTime = diff(kRingFrameEnd);
  if (r->WindowTime == 0) r->WindowTime = 1;
  r->VideoTime = diff(kRingVideoTime);
  r->AudioTime = diff(kRingAudioTime);
  r->ReservedReadCounter = diff(kRingReservedRead);
  r->IdleReadTime = diff(kRingIdleRead);
  r->ForegroundReadTime = diff(kRingForegroundRead);
  r->CopyTime = diff(kRingCopyTime);
}

}  // extern "C"
