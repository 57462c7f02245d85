// A built-in synthetic video source: a moving test card with gradients, geometric shapes, fine
// detail, noise and a scene cut, at any size; so that demos and tests make movies with nothing
// downloaded.
#pragma once

#include <cstdint>

#include "encoder/video_encoder.h"

namespace vexo::enc {

enum class TestCardMotion {
  kMoving,  // the full card: shapes moving over a slowly panning background, noise patch, cuts
  kStill,   // the same picture every frame
  kPan,     // the whole card pans diagonally
  kZoom,    // the card zooms in around its centre
  kNoise,   // fresh noise every frame over a gradient
};

struct TestCardOptions {
  TestCardMotion motion = TestCardMotion::kMoving;
  uint32_t cutInterval = 60;  // kMoving: a scene cut every this many frames (0 = none)
  bool alpha = false;         // fill Picture::alpha (uniform in the first scene, shaped after)
};

// Frame `index` (0-based) of the card at the given size.
Picture MakeTestCard(uint32_t width, uint32_t height, uint32_t index, const TestCardOptions& options = {});

}  // namespace vexo::enc
