// Per-frame quantizer: a fixed one from the quality setting, or one steered towards a target
// bitrate by the sizes of the frames already coded.
#pragma once

#include <cstdint>

#include "encoder/video_encoder.h"

namespace vexo::enc {

class RateControl {
 public:
  void Init(const VideoEncoderSettings& settings, uint64_t pixels);
  // Quantizer of the next frame; sinceKey = frames since the last key frame (1 for the first
  // predicted frame after it).
  int FrameQuantizer(bool key, uint64_t sinceKey) const;
  void Update(bool key, uint64_t bits);

 private:
  bool constantQuality_ = true;
  int quality_q_ = 16;
  double target_ = 0;   // bits per frame
  double qf_ = 16;      // steered quantizer of P frames
};

}  // namespace vexo::enc
