// The sample ring of a played track and the sound service that empties it into the driver.
#include <algorithm>
#include <cstring>

#include "runtime/atomic.h"
#include "sound/sound_track.h"

namespace vexo {

namespace {

// Equal positions mean empty, so a writer must never fill the ring completely. With a 1024-byte
// ring, read at 900 and write at 100, the difference -800 becomes 224.
uint32_t Buffered(const VexoSoundTrack* t, const uint8_t* read) {
  const uint8_t* write = AtomicLoad(&t->WritePosition);
  int64_t used = write - read;
  if (used < 0) used += t->RingSize;
  return uint32_t(used);
}

bool ValidRing(const VexoSoundTrack* t) {
  return t->RingStart && t->RingSize && t->RingEnd == t->RingStart + t->RingSize;
}

}  // namespace

uint32_t RingBuffered(const VexoSoundTrack* track) {
  return ValidRing(track) ? Buffered(track, AtomicLoad(&track->ReadPosition)) : 0;
}

void RingSetToStartupFill(VexoSoundTrack* t) {
  if (!ValidRing(t)) return;
  uint8_t* read = AtomicLoad(&t->ReadPosition);
  const uint32_t buffered = Buffered(t, read);
  const uint32_t rounded = buffered & ~63u;
  const uint32_t fill = t->StartupFill;
  if (rounded < fill) {
    // Silence goes in before the buffered audio; never so much that the read position would
    // pass the write position (the ring keeps 16 bytes free).
    uint32_t silence = fill - rounded;
    // The sum is compared before subtracting, so a nearly full ring gives 0 rather than wrapping
    // to a huge unsigned value.
    const uint32_t room = t->RingSize > buffered + 16 ? t->RingSize - 16 - buffered : 0;
    silence = std::min(silence, room);
    uint32_t back = uint32_t(read - t->RingStart);
    if (silence <= back) {
      read -= silence;
      std::memset(read, 0, silence);
    } else {
      // The silence crosses the ring start: the `back` bytes there are cleared, and the rest goes
      // at the end of the ring, where reading now begins.
      std::memset(t->RingStart, 0, back);
      const uint32_t rest = silence - back;
      read = t->RingEnd - rest;
      std::memset(read, 0, rest);
    }
  } else if (rounded > fill) {
    // With 1000 bytes buffered and a fill of 640, rounding gives 960 and 320 are dropped; the odd
    // 40 bytes stay, leaving 680.
    const uint32_t drop = rounded - fill;
    const uint32_t ahead = uint32_t(t->RingEnd - read);
    read = drop < ahead ? read + drop : t->RingStart + (drop - ahead);
  }
  AtomicStore(&t->ReadPosition, read);
}

// This moves both positions, so neither the decode driver nor the service may be using the ring
// meanwhile.
void RingEmpty(VexoSoundTrack* t) {
  AtomicStore(&t->ReadPosition, t->RingStart);
  AtomicStore(&t->WritePosition, t->RingStart);
}

void PumpTracks(VexoSoundTrack* tracks, uint32_t count, uint32_t current_frame) {
  for (uint32_t i = 0; i < count; ++i) {
    VexoSoundTrack* t = &tracks[i];
    if (!t->Ready || !t->GetBuffer || !t->Commit || !ValidRing(t)) continue;
    const bool streaming = current_frame <= t->LastStreamingFrame;
    while (t->Ready(t)) {
      uint8_t* read = AtomicLoad(&t->ReadPosition);
      const uint32_t buffered = Buffered(t, read);
      // While streaming, exactly one chunk is still held back; afterwards only an empty ring stops
      // the loop.
      if (buffered <= t->ChunkSize && (streaming || buffered == 0)) break;
      void* buffer = nullptr;
      uint32_t bytes = 0;
      if (!t->GetBuffer(t, &buffer, &bytes) || !buffer) break;
      uint32_t n = std::min(bytes, buffered);
      if (streaming) n &= t->ByteMask;
      // Masking can leave nothing; without this exit the loop could commit empty buffers without
      // advancing.
      if (n == 0) break;
      auto* out = static_cast<uint8_t*>(buffer);
      // A span that wraps is copied in two parts, first up to the ring end, then from its start.
      const uint32_t first = std::min<uint32_t>(n, uint32_t(t->RingEnd - read));
      std::memcpy(out, read, first);
      read += first;
      if (read == t->RingEnd) read = t->RingStart;
      if (first < n) {
        std::memcpy(out + first, read, n - first);
        read += n - first;
      }
      // Stored only after the copy, since moving the read position lets the decode driver
      // overwrite those bytes.
      AtomicStore(&t->ReadPosition, read);
      t->Commit(t, n);
    }
  }
}

}  // namespace vexo
