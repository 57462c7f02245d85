// Encoder-made movies in GPU data mode: for every frame, the reconstruction from GPU data equals
// pixel-mode decoding byte for byte, whether the GPU data was written in one call or in slice
// ranges on two threads; and the encoder never writes a value GPU data mode cannot carry.
#include <gtest/gtest.h>

#include "encoder/decode_harness.h"
#include "encoder/test_card.h"
#include "gpu_harness.h"

namespace vexo {
namespace {

using enc::testing::DecodeHarness;
using testing::GpuHarness;

struct MovieCase {
  const char* name;
  uint32_t width, height, frames;
  enc::TestCardMotion motion;
  int quality;
  bool alpha;
  int sliceCode;
};

void CheckMovie(const MovieCase& c) {
  enc::VideoEncoderSettings s;
  s.width = c.width;
  s.height = c.height;
  s.quality = c.quality;
  s.alpha = c.alpha;
  s.sliceCode = c.sliceCode;
  s.keyInterval = 10;
  enc::VideoEncoder encoder(s);
  const uint32_t lw = (c.width + 31) & ~31u, lh = (c.height + 15) & ~15u;
  DecodeHarness pixels(lw, lh, c.alpha);
  GpuHarness whole(c.width, c.height, c.alpha, false);
  GpuHarness split(c.width, c.height, c.alpha, false);
  enc::TestCardOptions o;
  o.motion = c.motion;
  o.cutInterval = 7;
  o.alpha = c.alpha;
  for (uint32_t f = 0; f < c.frames; ++f) {
    SCOPED_TRACE(::testing::Message() << c.name << " frame " << f);
    const enc::EncodedFrame ef = encoder.Encode(enc::MakeTestCard(c.width, c.height, f, o));
    const SliceTable& slices = encoder.Slices();
    ASSERT_EQ(pixels.Decode(ef.packet, ef.key, slices), 1u);
    ASSERT_EQ(whole.Decode(ef.packet, ef.key, slices), 1u);
    ASSERT_EQ(split.Decode(ef.packet, ef.key, slices, f % 2 ? 12 : 0, 2), 1u);
    ASSERT_TRUE(whole.Reconstruct());
    ASSERT_TRUE(split.Reconstruct());
    for (uint32_t p = 0; p < (c.alpha ? 4u : 3u); ++p) {
      const uint32_t pitch = (p == 1 || p == 2) ? lw / 2 : lw;
      ASSERT_EQ(whole.Compare(pixels.Plane(int(p)).data(), pitch, p), "") << "plane " << p;
      ASSERT_EQ(split.Compare(pixels.Plane(int(p)).data(), pitch, p), "") << "plane " << p << " (split)";
    }
  }
  EXPECT_LE(encoder.Counters().maxIntraDcDelta, 4095u);
  EXPECT_LE(encoder.Counters().maxVectorComponent, 32767u);
}

TEST(GpuEncoderMovies, ReconstructionEqualsPixelDecoding) {
  const MovieCase cases[] = {
      {"alpha", 96, 80, 14, enc::TestCardMotion::kMoving, 70, true, -1},  // constant and coded alpha
      {"code0", 160, 144, 5, enc::TestCardMotion::kPan, 60, false, 0},
      {"code1", 128, 160, 5, enc::TestCardMotion::kZoom, 55, false, 1},
      {"code2", 96, 208, 5, enc::TestCardMotion::kMoving, 65, true, 2},
      {"code3", 64, 272, 5, enc::TestCardMotion::kMoving, 60, false, 3},
      {"odd", 70, 50, 6, enc::TestCardMotion::kMoving, 75, true, -1},    // half last row
      {"coarsest", 96, 64, 4, enc::TestCardMotion::kNoise, 0, true, -1},
      {"finest", 96, 64, 3, enc::TestCardMotion::kNoise, 100, false, -1},
      {"720p", 1280, 720, 3, enc::TestCardMotion::kMoving, 60, false, -1},
  };
  for (const MovieCase& c : cases) {
    CheckMovie(c);
    if (HasFatalFailure()) return;
  }
}

TEST(GpuEncoderMovies, ReconstructionEqualsPixelDecoding1080p) {
  CheckMovie({"1080p", 1920, 1080, 3, enc::TestCardMotion::kPan, 60, true, 3});
}

}  // namespace
}  // namespace vexo
