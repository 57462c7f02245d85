// Rate control.
#include "encoder/rate_control.h"

#include <algorithm>
#include <cmath>

namespace vexo::enc {

int QuantizerForQuality(int quality) {
  quality = std::clamp(quality, 0, 100);
  return int(std::lround(36.0 - 0.36 * quality));
}

void RateControl::Init(const VideoEncoderSettings& s, uint64_t pixels) {
  constantQuality_ = s.bitrate == 0;
  quality_q_ = QuantizerForQuality(s.quality);
  if (!constantQuality_) {
    const double fps = double(s.rateNumerator) / double(std::max<uint32_t>(1, s.rateDenominator));
    target_ = double(s.bitrate) / std::max(0.001, fps);
    // Start from a guess: about 0.1 bit per pixel at quantizer 16, halving every 4 steps.
    const double bpp = target_ / double(std::max<uint64_t>(1, pixels));
    qf_ = std::clamp(16.0 - 4.0 * std::log2(std::max(1e-4, bpp) / 0.1), 0.0, 36.0);
  }
}

// Key frames are coded this many steps finer than predicted frames: their detail is carried
// into every frame that follows by motion compensation, so bits spent there pay several times
// (on panned photographs 4 steps saved 3-4 % of the bits at equal luma PSNR over 2; 6 saved a
// little more on 30-frame clips but overvalues a key frame whose content pans away in longer ones).
constexpr int kKeyQuantizerStep = 4;

// At constant quality, predicted frames alternate between a finer and a coarser quantizer, the
// finer ones at even distances from the key frame: each finer frame is the reference of the
// coarser one after it, which then needs less residual. On panned photographs 2 steps finer and
// 1 coarser saved 6 % of the bits at equal luma PSNR on dense texture and left a natural scene
// within 0.5 % (2 finer and none coarser saved 4 % on dense texture).
constexpr int kCascadeFiner = 2, kCascadeCoarser = 1;

int RateControl::FrameQuantizer(bool key, uint64_t sinceKey) const {
  int q = constantQuality_ ? quality_q_ : int(std::lround(qf_));
  if (key) q -= kKeyQuantizerStep;
  else if (constantQuality_) q += sinceKey % 2 == 0 ? -kCascadeFiner : kCascadeCoarser;
  return std::clamp(q, 0, 36);
}

void RateControl::Update(bool key, uint64_t bits) {
  if (constantQuality_ || target_ <= 0) return;
  const double expected = key ? 4.0 * target_ : target_;
  const double err = std::log2(std::max(1.0, double(bits)) / expected);
  qf_ = std::clamp(qf_ + std::clamp(1.5 * err, -2.0, 2.0), 0.0, 36.0);
}

}  // namespace vexo::enc
