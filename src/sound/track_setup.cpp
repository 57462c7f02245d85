// Sizes and frame numbers fixed when a track is opened: its sample ring, the start-up fill, the
// frame from which the service flushes, and the rate the driver plays.
#include <algorithm>

#include "sound/sound_track.h"

namespace vexo {

uint32_t SampleRingBytes(uint32_t track_max_size) {
  return uint32_t((((uint64_t(track_max_size) * 5) >> 2) + 255) & ~uint64_t(255));
}

bool SampleRingTooLarge(uint32_t ring_bytes, uint32_t file_rate, uint32_t channels) {
  return ring_bytes > ((uint64_t(file_rate) * channels * 32) >> 3);
}

uint32_t StartupFillBytes(uint32_t latency_ms, uint32_t output_rate, uint32_t channels, uint32_t ring_bytes) {
  const uint64_t ms = latency_ms < kStartupFillMs ? kStartupFillMs - latency_ms : 0;
  uint64_t fill = (ms * output_rate * channels * 2 / 1000) & ~uint64_t(63);
  const uint64_t limit = ring_bytes > 16 ? ring_bytes - 16 : 0;
  return uint32_t(std::min(fill, limit));
}

uint32_t LastStreamingFrame(uint32_t frame_count, uint32_t file_rate, uint32_t file_divisor) {
  if (file_divisor == 0) return 0;
  const uint64_t tail = uint64_t(file_rate) * 3 / (uint64_t(file_divisor) * 4);
  // A movie shorter than the tail is all tail: every frame flushes what is buffered.
  return tail >= frame_count ? 0 : uint32_t(frame_count - tail);
}

uint32_t TrackOutputRate(uint32_t file_rate, uint32_t forced_rate, uint32_t forced_divisor,
                         uint32_t file_frame_rate, uint32_t file_divisor) {
  double rate = file_rate;
  if (forced_rate && forced_divisor && file_frame_rate) {
    rate = rate * (double(forced_rate) * file_divisor) / (double(file_frame_rate) * forced_divisor);
  }
  return rate >= 256000.0 ? 256000u : uint32_t(rate);
}

}  // namespace vexo
