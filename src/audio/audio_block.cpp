// Block decoding: one coded block to 16-bit samples, crossfaded with the previous block's tail
// and delivered through an AudioOutCursor, decoding in place in the ring whenever that is safe.
#include <algorithm>
#include <cstring>

#include "audio/audio_internal.h"

namespace vexo {
namespace {

inline bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15u) == 0; }

// Decodes one coefficient set with the decoder's variant.
inline void DecodeSet(const AudioDecoder* d, float* x, AudioBitReader& br,
                      AudioCheckStats* stats) {
  if (d->Mode & kAudioDecPackedSigns)
    DecodeCoefficientsB(x, d->TransformSize, d->BandCount, d->BandEdges, br, stats);
  else
    DecodeCoefficientsA(x, d->TransformSize, d->BandCount, d->BandEdges, br, stats);
}

}  // namespace

void AudioCrossfade(int16_t* samples, const int16_t* tail, uint32_t count, uint32_t shift) {
  if (shift == 0) return;
  for (uint32_t j = 0; j < count; ++j) {
    int32_t v = (int32_t(samples[j]) * int32_t(j) + int32_t(tail[j]) * int32_t(count - j)) >> shift;
    samples[j] = int16_t(std::clamp(v, -32768, 32767));
  }
}

void AudioDecodeBlockChecked(AudioDecoder* d, AudioOutCursor* out, AudioInCursor* in,
                             AudioCheckStats* stats, const uint8_t* readable_end) {
  out->Produced = 0;
  if (out->Write == out->RingEnd) out->Write = out->RingStart;

  const uint32_t block_bytes = d->BlockBytes;
  const uint32_t overlap_bytes = d->OverlapBytes;
  const uint32_t delivered = block_bytes - overlap_bytes;
  const uint32_t h = d->TransformSize;

  // Where the block's output area lies: at the write position, at the ring start, or on the
  // stack when neither leaves room for the whole block.
  const size_t ring_size = size_t(out->RingEnd - out->RingStart);
  const uint32_t room = uint32_t(std::min<size_t>(out->Room, ring_size));
  const size_t span = size_t(out->RingEnd - out->Write);
  const uint32_t first_part = uint32_t(std::min<size_t>(room, span));
  alignas(64) uint8_t temp[kAudioMaxBlockBytes];
  uint8_t* area = temp;
  enum { kAtWrite, kAtRingStart, kOnStack } place = kOnStack;
  if (first_part >= block_bytes && Aligned16(out->Write)) {
    area = out->Write;
    place = kAtWrite;
  } else if (room - first_part >= block_bytes && Aligned16(out->RingStart)) {
    area = out->RingStart;
    place = kAtRingStart;
  }
  int16_t* samples = reinterpret_cast<int16_t*>(area);

  // The reader never touches a byte at or past the reading limit.
  const uint8_t* limit = in->End + kAudioReadSlack;
  AudioBitReader br{in->Read, in->Read < limit ? size_t(limit - in->Read) : 0, 0};
  if (readable_end) br.ReadableOffset = readable_end > in->Read ? size_t(readable_end - in->Read) : 0;
  if (d->Mode & kAudioDecSplit) br.Pos = 2;  // reserved bits

  alignas(64) float x[kAudioMaxTransform + 8];
  alignas(64) float work[kAudioMaxTransform + 8];
  if (!(d->Mode & kAudioDecSplit)) {
    // Older interleaved coding: parsed to find the next block; it has no transform here and
    // yields silence.
    DecodeSet(d, x, br, stats);
    std::memset(area, 0, block_bytes);
  } else if (d->SetsPerBlock == 1) {
    DecodeSet(d, x, br, stats);
    AudioInverseTransform(samples, d->OutputScale, work, x, h);
  } else {
    // Channel 0 goes to the upper half; channel 1's pass interleaves both over the whole area.
    DecodeSet(d, x, br, stats);
    AudioInverseTransform(samples + h, d->OutputScale, work, x, h);
    DecodeSet(d, x, br, stats);
    AudioInverseTransformPair(samples, samples + h, d->OutputScale, work, x, h);
  }

  // Overlap: crossfade the start with the previous tail (not for the first block), keep the
  // new tail.
  const uint32_t tail_samples = overlap_bytes / 2;
  AudioCrossfade(samples, d->Overlap, tail_samples, d->FirstBlock ? 0 : d->CrossfadeShift);
  std::memcpy(d->Overlap, area + delivered, overlap_bytes);
  d->FirstBlock = 0;

  // Advance past the bytes touched, rounded up to 4; never past the reading limit.
  const size_t advance = (((br.Pos + 7) >> 3) + 3) & ~size_t(3);
  in->Read += std::min({advance, br.LimitOffset, br.ReadableOffset});

  // Delivery.
  const uint32_t written = std::min(room, delivered);
  if (place == kAtRingStart) {
    const uint32_t head = std::min(first_part, written);
    std::memcpy(out->Write, area, head);
    if (written > head) std::memmove(out->RingStart, out->RingStart + head, written - head);
  } else if (place == kOnStack) {
    const uint32_t head = uint32_t(std::min<size_t>(written, span));
    std::memcpy(out->Write, area, head);
    if (written > head) std::memcpy(out->RingStart, area + head, written - head);
  }
  if (written <= span)
    out->Write += written;
  else
    out->Write = out->RingStart + (written - span);
  out->Room = written;
  out->Produced = delivered;
}

}  // namespace vexo
