// Closed-loop checks: every frame the decoder produces from the encoder's packets equals the
// encoder's own reconstruction, on synthetic clips of several kinds and quality settings.
#include <gtest/gtest.h>

#include "decode_harness.h"
#include "encoder/test_card.h"

namespace vexo::enc {
namespace {

using testing::DecodeHarness;
using testing::LumaPsnr;

struct ClipCase {
  const char* name;
  uint32_t width, height, frames;
  TestCardMotion motion;
  int quality;
  bool alpha;
  int sliceCode;
};

void RunClip(const ClipCase& c, double* psnrOut = nullptr, double* bppOut = nullptr,
             EncoderCounters* countersOut = nullptr, VideoEncoderSettings extra = {}) {
  VideoEncoderSettings s = extra;
  s.width = c.width;
  s.height = c.height;
  s.quality = c.quality;
  s.alpha = c.alpha;
  s.sliceCode = c.sliceCode;
  s.keyInterval = 30;
  VideoEncoder enc(s);
  const ReconFrame& rec = enc.Reconstruction();
  (void)rec;
  DecodeHarness dec((c.width + 31) & ~31u, (c.height + 15) & ~15u, c.alpha);
  TestCardOptions o;
  o.motion = c.motion;
  o.cutInterval = 6;
  o.alpha = c.alpha;
  double psnrSum = 0;
  uint64_t bytes = 0;
  for (uint32_t f = 0; f < c.frames; ++f) {
    const Picture pic = MakeTestCard(c.width, c.height, f, o);
    const EncodedFrame ef = enc.Encode(pic);
    bytes += ef.packet.size();
    ASSERT_EQ(dec.Decode(ef.packet, ef.key, enc.Slices()), 1u) << c.name << " frame " << f;
    for (int p = 0; p < (c.alpha ? 4 : 3); ++p)
      ASSERT_EQ(dec.FirstDifference(enc.Reconstruction(), p), -1)
          << c.name << " frame " << f << " plane " << p << (ef.key ? " (key)" : " (P)");
    psnrSum += LumaPsnr(dec.Plane(0), (c.width + 31) & ~31u, pic);
  }
  if (psnrOut) *psnrOut = psnrSum / c.frames;
  if (bppOut) *bppOut = double(bytes) * 8 / (double(c.width) * c.height * c.frames);
  if (countersOut) *countersOut = enc.Counters();
}

TEST(EncoderRoundTrip, KeyFramesMatchDecoder) {
  VideoEncoderSettings s;
  s.keyInterval = 1;
  RunClip({"keys", 96, 64, 2, TestCardMotion::kMoving, 60, false, -1}, nullptr, nullptr, nullptr, s);
}

TEST(EncoderRoundTrip, ClipsMatchDecoder) {
  const ClipCase cases[] = {
      {"still", 96, 64, 4, TestCardMotion::kStill, 60, false, -1},
      {"pan", 128, 96, 6, TestCardMotion::kPan, 50, false, -1},
      {"zoom", 160, 128, 6, TestCardMotion::kZoom, 80, false, 1},
      {"noise", 96, 80, 4, TestCardMotion::kNoise, 30, false, -1},
      {"moving", 200, 136, 14, TestCardMotion::kMoving, 70, false, 3},
      {"odd", 70, 50, 5, TestCardMotion::kMoving, 75, false, -1},
  };
  for (const ClipCase& c : cases) {
    double psnr = 0, bpp = 0;
    RunClip(c, &psnr, &bpp);
    if (HasFatalFailure()) return;
    std::printf("%-8s q%-3d %.2f dB %.3f bpp\n", c.name, c.quality, psnr, bpp);
  }
}

}  // namespace
}  // namespace vexo::enc
