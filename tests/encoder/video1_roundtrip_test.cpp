// First-generation encoder against the library's decoder: every frame the decoder builds from the
// encoder's packets equals the encoder's reconstruction, for every block type and scaled sub-type,
// every revision, odd sizes and alpha; and quality buys PSNR on real content.
#include <gtest/gtest.h>

#include <string>

#include "encoder/test_card.h"
#include "video1_harness.h"

namespace vexo::enc {
namespace {

using testing::Gen1Harness;
using testing::PlanePsnr;

// Describes one clip for RoundTrip, which encodes it, decodes each packet at once and compares all
// planes with the encoder's reconstruction. The tests narrow the allowed block types or sub-types
// to force a particular path, then read the returned counts to confirm that the path was really
// taken. Others vary the revision, size, alpha and order of decoding calls, where matching pixels
// are the whole check. The last two look at packet bytes for constant alpha and at how PSNR and
// size grow with quality.
struct Clip {
  uint32_t width, height;
  char revision;
  bool alpha;
  uint32_t types = gen1::kAllBlockTypes, subTypes = gen1::kAllSubTypes;
  int quality = 60;
  uint32_t frames = 3;
  TestCardMotion motion = TestCardMotion::kMoving;
  bool split = false;
};

// Encodes and decodes the clip; returns the encoder's counts.
gen1::BlockCounts RoundTrip(const Clip& run, double* psnr = nullptr, size_t* bytes = nullptr) {
  Gen1EncoderSettings s;
  s.width = run.width;
  s.height = run.height;
  s.revision = run.revision;
  s.alpha = run.alpha;
  s.allowedTypes = run.types;
  s.allowedSubTypes = run.subTypes;
  s.quality = run.quality;
  Gen1Encoder enc(s);
  // The harness takes its plane sizes from the encoder's reconstruction, so the encoder has to
  // exist first.
  Gen1Harness dec(enc.Reconstruction(), run.alpha, run.revision);
  TestCardOptions o;
  o.motion = run.motion;
  o.alpha = run.alpha;
  o.cutInterval = 0;
  double psnrSum = 0;
  size_t total = 0;
  for (uint32_t f = 0; f < run.frames; ++f) {
    const Picture pic = MakeTestCard(run.width, run.height, f, o);
    const Gen1Frame frame = enc.Encode(pic);
    total += frame.packet.size();
    // When split is set, even frames decode luma first and odd frames chroma first, so one clip
    // covers both orders.
    dec.Decode(frame.packet, run.split, f % 2 == 1);
    for (int p = 0; p < (run.alpha ? 4 : 3); ++p) {
      const std::string diff = dec.Difference(enc.Reconstruction(), p);
      EXPECT_EQ(diff, "") << run.width << "x" << run.height << " revision " << run.revision << " frame " << f
                          << " plane " << p << " types 0x" << std::hex << run.types << " sub-types 0x"
                          << run.subTypes;
      // Stops at the first mismatch, as later frames predict from this one and would only repeat
      // the error.
      if (!diff.empty()) return enc.Counts();
    }
    psnrSum += PlanePsnr(dec.Plane(0), pic.y, run.width, run.height);
  }
  if (psnr) *psnr = psnrSum / run.frames;
  if (bytes) *bytes = total;
  return enc.Counts();
}

TEST(Gen1RoundTrip, EveryBlockTypeAtOddSizes) {
  for (uint32_t type : {gen1::kSkipBlock, gen1::kMotionBlock, gen1::kRunBlock, gen1::kResidueBlock,
                        gen1::kIntraBlock, gen1::kFillBlock, gen1::kInterBlock, gen1::kPatternBlock, gen1::kRawBlock})
    for (auto [w, h] : {std::pair{9u, 7u}, {33u, 17u}, {101u, 51u}}) {
      // Only this type (key frames code raw where it needs a reference).
      Clip run{w, h, 'i', false, 1u << type};
      run.motion = TestCardMotion::kPan;
      const gen1::BlockCounts counts = RoundTrip(run);
      // Matching pixels alone would not prove the type was used, because the encoder might have
      // fallen back to raw blocks.
      EXPECT_GT(counts.types[type], 0u) << "type " << type << " at " << w << "x" << h;
    }
}

TEST(Gen1RoundTrip, EveryScaledSubType) {
  for (uint32_t sub : {gen1::kRunBlock, gen1::kIntraBlock, gen1::kFillBlock, gen1::kPatternBlock, gen1::kRawBlock})
    for (auto [w, h] : {std::pair{33u, 17u}, {101u, 51u}}) {
      // Scaled blocks may use just the one sub-type under test, with raw blocks as the only
      // alternative.
      Clip run{w, h, 'i', false, 1u << gen1::kScaledBlock | 1u << gen1::kRawBlock, 1u << sub};
      run.quality = 10;  // cheap blocks make scaled ones worth their error
      const gen1::BlockCounts counts = RoundTrip(run);
      EXPECT_GT(counts.subTypes[sub], 0u) << "sub-type " << sub << " at " << w << "x" << h;
    }
}

TEST(Gen1RoundTrip, EveryRevisionWithAndWithoutAlpha) {
  for (char revision : {'f', 'g', 'h', 'i', 'k'})
    for (bool alpha : {false, true})
      for (auto [w, h] : {std::pair{9u, 7u}, {33u, 17u}, {101u, 51u}}) {
        // Types and sub-types keep their defaults, so the encoder is free to choose among all of
        // them.
        Clip run{w, h, revision, alpha};
        run.frames = 4;
        RoundTrip(run);
      }
}

TEST(Gen1RoundTrip, LumaAndChromaDecodedByTwoCallsInEitherOrder) {
  for (char revision : {'i', 'k'}) {
    // Alpha is on, and in split mode the harness decodes it in the chroma call.
    Clip run{101, 51, revision, true};
    run.split = true;
    run.frames = 4;
    RoundTrip(run);
  }
}

TEST(Gen1RoundTrip, ConstantAlphaOfRevisionKIsNineBits) {
  Gen1EncoderSettings s;
  s.width = 40;
  s.height = 24;
  s.revision = 'k';
  s.alpha = true;
  Gen1Encoder enc(s);
  Gen1Harness dec(enc.Reconstruction(), true, 'k');
  Picture pic = MakeTestCard(40, 24, 0);
  // The same value in every pixel lets the encoder send alpha as one constant for the whole plane.
  pic.alpha.assign(40 * 24, 200);
  const Gen1Frame frame = enc.Encode(pic);
  // Alpha size field 8: itself and one word holding the 1 bit and the value.
  ASSERT_GE(frame.packet.size(), 8u);
  EXPECT_EQ(frame.packet[0], 8);
  // The value sits above the flag bit: 200 << 1 is 0x190, whose low byte 0x90 with the flag gives
  // 0x91. The value's top bit falls into the next byte.
  EXPECT_EQ(frame.packet[4], 1 | (200 << 1 & 0xFF));
  dec.Decode(frame.packet);
  for (int p = 0; p < 4; ++p) EXPECT_EQ(dec.Difference(enc.Reconstruction(), p), "") << p;
  EXPECT_EQ(dec.Plane(3).Data[0], 200);
}

TEST(Gen1Quality, PsnrRisesWithQuality) {
  double last = 0;
  size_t lastBytes = 0;
  for (int quality : {10, 40, 70, 95}) {
    Clip run{160, 96, 'i', false};
    run.quality = quality;
    run.frames = 4;
    double psnr = 0;
    size_t bytes = 0;
    RoundTrip(run, &psnr, &bytes);
    // Starting from zero, each quality must beat the one before by over half a decibel.
    EXPECT_GT(psnr, last + 0.5) << "quality " << quality;
    EXPECT_GT(bytes, lastBytes) << "quality " << quality;
    std::printf("quality %d: %.2f dB, %zu bytes\n", quality, psnr, bytes);
    last = psnr;
    lastBytes = bytes;
  }
  // After the loop, last holds the result for quality 95.
  EXPECT_GT(last, 38.0);
}

}  // namespace
}  // namespace vexo::enc
