// PSNR of decoded planes against their source, for the round-trip tests that compare a decoded
// movie with what was encoded (99 dB for identical planes).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "encoder/video_encoder.h"
#include "vexo.h"

namespace vexo::test {

// PSNR of the w x h area of `decoded` (rows decoded_pitch apart) against `source` (rows
// source_pitch apart).
inline double PlanePsnr(const uint8_t* decoded, size_t decoded_pitch, const uint8_t* source, size_t source_pitch,
                        uint32_t w, uint32_t h) {
  double se = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const double d = double(decoded[y * decoded_pitch + x]) - source[y * source_pitch + x];
      se += d * d;
    }
  const double mse = se / (double(w) * h);
  return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// A decoded frame-buffer plane against a source plane of w x h (pitch w).
inline double PlanePsnr(const VexoPlane& plane, const std::vector<uint8_t>& source, uint32_t w, uint32_t h) {
  return PlanePsnr(plane.Data, plane.Pitch, source.data(), w, w, h);
}

// A decoded luma plane (rows `pitch` apart) against a source picture's visible area.
inline double LumaPsnr(const std::vector<uint8_t>& plane, uint32_t pitch, const enc::Picture& pic) {
  return PlanePsnr(plane.data(), pitch, pic.y.data(), pic.width, pic.width, pic.height);
}

}  // namespace vexo::test
