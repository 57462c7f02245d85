// Decoder set-up from a track's rate, channel count and mode, and the block-decode entry.
#include "audio/audio_decoder.h"

#include <cmath>
#include <cstring>

#include "audio/audio_internal.h"
#include "vexo.h"

namespace vexo {
namespace {

// Upper edges of the critical bands in Hz; the band count is the first entry at or above half
// the effective rate.
constexpr uint32_t kCriticalBands[kAudioMaxBands] = {
    0,    100,  200,  300,  400,  510,  630,  770,  920,  1080,  1270,  1480,  1720,
    2000, 2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500};

constexpr uint32_t kFixedBytes = (sizeof(AudioDecoder) + 15u) & ~15u;

uint32_t BaseTransformSize(uint32_t rate) {
  if (rate >= 44100) return 2048;
  if (rate >= 22050) return 1024;
  return 512;
}

}  // namespace

uint32_t AudioDecoderModeFor(uint32_t format_word, uint32_t open_flag_word) {
  if (open_flag_word & VEXO_OPEN_AUDIO_OPTION) return 4;
  if (!(format_word & kAudioTrackLegacy) && (format_word & kAudioTrackSplit)) return 1;
  return 0;
}

uint32_t AudioDecoderMemSize(uint32_t rate, uint32_t channels) {
  if (rate == 0 || rate > 0xFFFFu || channels < 1 || channels > 2) return 0;
  const uint32_t block_bytes = 2 * BaseTransformSize(rate) * channels;
  return kFixedBytes + block_bytes / 16;
}

AudioDecoder* AudioDecoderInit(void* memory, uint32_t rate, uint32_t channels, uint32_t mode) {
  // A rate of 0 would divide by zero in the band edges; the format word cannot name more than
  // 65535 Hz. Both are refused like an oversized transform.
  if (!memory || rate == 0 || rate > 0xFFFFu || channels < 1 || channels > 2) return nullptr;
  if (reinterpret_cast<uintptr_t>(memory) & 15u) return nullptr;  // the record is 16-byte aligned
  if (mode & kAudioDecPackedSigns) mode |= kAudioDecSplit;

  const uint32_t n = BaseTransformSize(rate);
  float scale = 2.0f / std::sqrt(float(n));
  uint32_t effective_rate = rate;
  uint32_t transform = n;
  uint32_t sets = channels;
  if (!(mode & kAudioDecSplit)) {
    effective_rate = rate * channels;
    transform = n * channels;
    sets = 1;
    if (channels == 2) scale = 2.0f / std::sqrt(float(2 * n));
  }
  if (transform > kAudioMaxTransform) return nullptr;
  if (sets == 1) mode &= ~kAudioDecReserved;

  const uint32_t block_bytes = 2 * n * channels;
  const uint32_t overlap_bytes = block_bytes / 16;
  const uint32_t state_size = kFixedBytes + overlap_bytes;
  std::memset(memory, 0, state_size);
  AudioDecoder* d = static_cast<AudioDecoder*>(memory);

  const uint32_t half_rate = (effective_rate + 1) / 2;
  uint32_t bands = 0;
  while (bands < kAudioMaxBands && kCriticalBands[bands] < half_rate) ++bands;
  if (bands == 0) bands = 1;
  for (uint32_t i = 0; i < bands; ++i) {
    const uint32_t edge = (transform / 2 * kCriticalBands[i]) / half_rate;
    d->BandEdges[i] = edge ? edge : 1;
  }
  d->BandEdges[bands] = transform / 2;

  d->Overlap = reinterpret_cast<int16_t*>(static_cast<uint8_t*>(memory) + kFixedBytes);
  d->TransformSize = transform;
  d->OutputScale = scale;
  d->BlockBytes = block_bytes;
  d->OverlapBytes = overlap_bytes;
  d->CrossfadeShift = Log2(overlap_bytes / 2);
  d->SetsPerBlock = sets;
  d->FirstBlock = 1;
  d->BandCount = bands;
  d->Mode = mode;
  d->StateSize = state_size;
  AudioSelectKernels();
  return d;
}

uint32_t AudioDecoderBlockBytes(const AudioDecoder* decoder) {
  return decoder ? decoder->BlockBytes : 0;
}

void AudioDecodeBlock(AudioDecoder* decoder, AudioOutCursor* out, AudioInCursor* in) {
  AudioDecodeBlockChecked(decoder, out, in);
}

void AudioDecodeBlockWithin(AudioDecoder* decoder, AudioOutCursor* out, AudioInCursor* in,
                            const uint8_t* readable_end) {
  AudioDecodeBlockChecked(decoder, out, in, nullptr, readable_end);
}

}  // namespace vexo
