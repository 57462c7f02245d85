// Open step: the requested audio tracks on the installed sound output. Each requested track gets
// a track record, a sample ring and an audio decoder, opened on the installed sound driver; the
// driver's threading mode then decides who pumps the rings. The close's release of the tracks
// lives here too, beside what it undoes.
#include <algorithm>

#include "audio/audio_decoder.h"
#include "core/globals.h"
#include "core/open_context.h"
#include "core/sound.h"
#include "runtime/atomic.h"
#include "runtime/lock.h"
#include "runtime/memory.h"
#include "sound/sound_track.h"

namespace vexo {

namespace {

constexpr uint32_t kSoundWake = 13;

// The first file track with this ID, or -1.
int64_t FileTrackWithId(const Movie* m, uint32_t id) {
  for (uint32_t t = 0; t < m->TrackCount; ++t) {
    if (m->TrackIds[t] == id) return t;
  }
  return -1;
}

uint32_t TrackBytes(const Movie* m, uint32_t t) {
  const uint32_t format = m->TrackFormats[t];
  return AudioDecoderMemSize(AudioTrackRate(format), AudioTrackChannels(format)) +
         SampleRingBytes(m->TrackMaxSizes[t]);
}

// Sets up a sound track for each requested track ID (the first file track with that ID; repeated
// IDs once) through the installed driver, with its sample ring and audio decoder in one
// sound-memory allocation. The k-th track that survives uses record k. Tracks the driver or
// decoder refuses are dropped; without a sound system, or when the memory cannot be had, the
// movie opens without sound.
void SetupSoundTracks(Movie* m, const uint32_t* ids, uint32_t id_count) {
  Globals& g = G();
  m->OpenedTrackCount = 0;
  m->SoundEnabled = 0;
  if (!ids || id_count == 0 || m->TrackCount == 0 || !m->TrackIds || !m->OpenedTracks || !m->SoundTracks) return;

  // The tracks to open, in request order, each once; and the memory they need together.
  uint32_t listed = 0;
  uint64_t total = 0;
  for (uint32_t j = 0; j < id_count; ++j) {
    if (std::find(ids, ids + j, ids[j]) != ids + j) continue;
    const int64_t t = FileTrackWithId(m, ids[j]);
    if (t < 0) continue;
    m->OpenedTracks[listed++] = uint32_t(t);
    total += TrackBytes(m, uint32_t(t));
  }
  if (total == 0 || total > 0xFFFFFFFFull) return;
  m->SoundMemory = static_cast<uint8_t*>(RawAlloc(total));
  if (!m->SoundMemory) return;
  m->MemoryTotal += (total + 31) & ~31ull;

  auto* track_open = reinterpret_cast<VexoSoundTrackOpenFunction*>(AtomicLoad(&g.SoundOpen));
  uint8_t* memory = m->SoundMemory;
  uint32_t opened = 0;
  for (uint32_t k = 0; k < listed; ++k) {
    const uint32_t t = m->OpenedTracks[k];
    const uint32_t format = m->TrackFormats[t];
    if (!AudioTrackDecodable(format) || !track_open) continue;
    const uint32_t rate = AudioTrackRate(format), channels = AudioTrackChannels(format);
    const uint32_t ring = SampleRingBytes(m->TrackMaxSizes[t]);
    if (rate == 0 || SampleRingTooLarge(ring, rate, channels)) continue;
    const uint32_t output_rate =
        TrackOutputRate(rate, m->RateNumerator, m->RateDenominator, m->FileFrameRate, m->FileFrameRateDivisor);
    // The k-th surviving track uses record k, so the first record is always a live track.
    VexoSoundTrack* record = &m->SoundTracks[opened];
    uint32_t ok;
    {
      LockGuard guard(&g.SoundGlobalLock);
      ok = track_open(record, output_rate, channels, m->OpenFlagWord, ToHandle(m));
    }
    if (!ok) continue;
    record->FileRate = rate;
    if (record->ByteMask == 0) record->ByteMask = ~0u;
    record->RingSize = ring;
    record->RingStart = memory;
    record->RingEnd = memory + ring;
    record->ReadPosition = record->WritePosition = memory;
    record->StartupFill = StartupFillBytes(record->Latency, record->OutputRate, record->Channels, ring);
    if (record->Speed == 0) record->Speed = 0x10000;
    const uint32_t decoder_bytes = AudioDecoderMemSize(rate, channels);
    AudioDecoder* decoder =
        AudioDecoderInit(memory + ring, rate, channels, AudioDecoderModeFor(format, m->OpenFlagWord));
    memory += ring + decoder_bytes;
    if (!decoder) {
      LockGuard guard(&g.SoundGlobalLock);
      if (record->Close) record->Close(record);
      continue;
    }
    record->Decoder = decoder;
    record->LastStreamingFrame = LastStreamingFrame(m->FrameCount, m->FileFrameRate, m->FileFrameRateDivisor);
    m->OpenedTracks[opened++] = t;
  }
  // A driver clears the record it opens; the clock's speed factor must stay valid without tracks.
  if (m->SoundTracks[0].Speed == 0) m->SoundTracks[0].Speed = 0x10000;
  AtomicStore(&m->OpenedTrackCount, opened);
  if (opened == 0) {
    RawFree(m->SoundMemory);
    m->SoundMemory = nullptr;
  }
}

// With tracks open: counts them, switches the sound on and arranges who pumps them by the
// driver's threading mode (starting or joining the sound thread for mode 0 and below, falling
// back to the game's thread when it cannot start). Returns whether the sound thread may serve
// the movie (modes 0 and below, and 2), which then goes into the handle list.
bool ConnectSoundTracks(Movie* m) {
  if (m->OpenedTrackCount == 0) return false;
  Globals& g = G();
  AtomicStore(&m->SoundEnabled, 1u);
  {
    LockGuard guard(&g.SoundGlobalLock);
    AtomicAdd(&g.OpenSoundTracks, m->OpenedTrackCount);
  }
  VexoSoundTrack& first = m->SoundTracks[0];
  const int32_t mode = first.ThreadingMode;
  if (mode > 0 && mode != 2) return false;
  if (!LockCreate(&m->MovieSoundLock)) {
    first.ThreadingMode = 1;
    return false;
  }
  if (mode == 2) return true;
  bool started;
  {
    LockGuard guard(&g.SoundGlobalLock);
    if (!AtomicLoad(&g.HandleList)) AtomicStore(&g.SoundTimeout, kSoundWake);
    started = SoundThreadAddUser();
  }
  if (!started) {
    LockDestroy(&m->MovieSoundLock);
    first.ThreadingMode = 1;
    return false;
  }
  if (mode < 0) {
    const uint32_t n = uint32_t(-int64_t(mode));
    for (uint32_t now = AtomicLoad(&g.SoundTimeout); n < now; now = AtomicLoad(&g.SoundTimeout)) {
      if (AtomicCas(&g.SoundTimeout, now, n)) break;
    }
  }
  return true;
}

}  // namespace

bool OpenSoundTracks(OpenContext& ctx) {
  SetupSoundTracks(ctx.M, ctx.TrackRequest, ctx.TrackRequestCount);
  ctx.SoundThread = ConnectSoundTracks(ctx.M);
  ctx.SoundStep = true;
  return true;
}

void UndoOpenSoundTracks(Movie* m) {
  // As the close does it: the tracks back to the driver, then the sound thread's user and the
  // movie sound lock, both made only for threading modes 0 and below, and 2.
  const int32_t mode = m->SoundTracks[0].ThreadingMode;
  const bool sound_lock = m->OpenedTrackCount && (mode <= 0 || mode == 2);
  AtomicStore(&m->SoundEnabled, 0u);
  CloseSoundTracks(m);
  ReleaseSoundThread(m, false);
  if (sound_lock) LockDestroy(&m->MovieSoundLock);
  AtomicStore(&m->OpenedTrackCount, 0u);
}

void CloseSoundTracks(Movie* m) {
  Globals& g = G();
  const uint32_t count = m->OpenedTrackCount;
  if (count) {
    LockGuard guard(&g.SoundGlobalLock);
    for (uint32_t k = 0; k < count; ++k) {
      VexoSoundTrack* t = &m->SoundTracks[k];
      if (t->Close) t->Close(t);
    }
    AtomicAdd(&g.OpenSoundTracks, uint32_t(0) - std::min(count, AtomicLoad(&g.OpenSoundTracks)));
  }
  RawFree(m->SoundMemory);
  m->SoundMemory = nullptr;
}

}  // namespace vexo
