// Closed-loop checks: every frame the decoder produces from the encoder's packets equals the
// encoder's own reconstruction, on synthetic clips of several kinds and quality settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "decode_harness.h"
#include "encoder/test_card.h"

namespace vexo::enc {
namespace {

using testing::DecodeHarness;
using testing::LumaPsnr;

// Runs synthetic clips through the encoder and at once through the decoder, and demands identical
// pixels after each frame, so a drift between the two shows up at the frame where it starts. Most
// tests describe a clip with this struct and hand it to RunClip, which can also report PSNR, bits
// per pixel and the encoder's counters. Others drive the encoder directly to check refused input,
// quantizer choice, bitrate and decoding by single slices. Packets must reach the decoder in
// coding order, as predicted frames build on earlier ones.
struct ClipCase {
  const char* name;
  uint32_t width, height, frames;
  TestCardMotion motion;
  int quality;
  bool alpha;
  int sliceCode;
};

// Encodes and decodes frame by frame, comparing three planes, or four with alpha. A failed ASSERT
// leaves only this function, and the outputs are then not written, so callers that go on to use
// them must test HasFatalFailure first. Settings that the clip does not describe, such as
// wideInterDc, come from extra.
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
  // The decoder works on padded frames, width to a multiple of 32 and height to a multiple of 16:
  // 70x50 becomes 96x64.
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
    // The decoded plane is as wide as the padded frame, so that width is passed as its pitch,
    // while the picture keeps its own size.
    psnrSum += LumaPsnr(dec.Plane(0), (c.width + 31) & ~31u, pic);
  }
  if (psnrOut) *psnrOut = psnrSum / c.frames;
  // The rate is per visible pixel, so small clips pay for their padding here.
  if (bppOut) *bppOut = double(bytes) * 8 / (double(c.width) * c.height * c.frames);
  if (countersOut) *countersOut = enc.Counters();
}

TEST(EncoderRoundTrip, KeyFramesMatchDecoder) {
  VideoEncoderSettings s;
  s.keyInterval = 1;
  RunClip({"keys", 96, 64, 2, TestCardMotion::kMoving, 60, false, -1}, nullptr, nullptr, nullptr, s);
}

// Checks the pixels of each clip and also that the clips together reach the coding paths they are
// meant to cover. A path that no clip used would otherwise go untested without a failure, so the
// counters of all runs are added up and checked at the end. Changing a clip or an encoder decision
// can therefore fail the count checks although every frame still matches.
TEST(EncoderRoundTrip, ClipsMatchDecoder) {
  const ClipCase cases[] = {
      {"still", 96, 64, 4, TestCardMotion::kStill, 60, false, -1},
      {"pan", 128, 96, 6, TestCardMotion::kPan, 50, false, -1},
      {"zoom", 160, 128, 6, TestCardMotion::kZoom, 80, false, 1},
      {"noise", 96, 80, 4, TestCardMotion::kNoise, 30, false, -1},
      {"moving", 200, 136, 14, TestCardMotion::kMoving, 70, false, 3},
      {"odd", 70, 50, 5, TestCardMotion::kMoving, 75, false, -1},
      {"half", 100, 112, 8, TestCardMotion::kMoving, 65, false, 0},   // last row half inside
      {"alpha", 96, 80, 12, TestCardMotion::kMoving, 70, true, -1},
      {"alphahalf", 64, 48, 12, TestCardMotion::kPan, 40, true, -1},
      {"tall", 64, 272, 6, TestCardMotion::kZoom, 55, false, 3},      // eight slices
  };
  // Two of them again with narrow inter DC, where the decoder smooths inter residuals.
  VideoEncoderSettings narrow;
  narrow.wideInterDc = false;
  struct Run {
    const ClipCase& c;
    VideoEncoderSettings extra;
  };
  // Each Run refers to its clip rather than copying it, so cases must outlive this vector.
  std::vector<Run> runs;
  for (const ClipCase& c : cases) runs.push_back({c, {}});
  runs.push_back({cases[1], narrow});
  runs.push_back({cases[4], narrow});
  EncoderCounters total;
  uint64_t frames = 0;
  for (const Run& r : runs) {
    const ClipCase& c = r.c;
    double psnr = 0, bpp = 0;
    EncoderCounters k;
    RunClip(c, &psnr, &bpp, &k, r.extra);
    if (HasFatalFailure()) return;
    std::printf("%-9s q%-3d %.2f dB %.3f bpp%s\n", c.name, c.quality, psnr, bpp, r.extra.wideInterDc ? "" : " narrow DC");
    for (int t = 0; t < 4; ++t) total.mbTypes[t] += k.mbTypes[t];
    total.oneVector += k.oneVector, total.fourVectors += k.fourVectors;
    total.predictedVectors += k.predictedVectors, total.wideDcFrames += k.wideDcFrames;
    frames += k.frames;
    total.chromaResidual += k.chromaResidual, total.chromaPredictedOnly += k.chromaPredictedOnly;
    total.runCodeA += k.runCodeA, total.runCodeB += k.runCodeB;
    total.edgeVectorRaw += k.edgeVectorRaw, total.edgeVectorRun += k.edgeVectorRun;
    total.constantAlphaFrames += k.constantAlphaFrames, total.codedAlphaFrames += k.codedAlphaFrames;
    // The slice count is a peak, not a sum: adding it up would let many clips with few slices
    // satisfy the check for four.
    total.maxSlices = std::max(total.maxSlices, k.maxSlices);
    total.keyFrames += k.keyFrames;
  }
  std::printf("types %llu %llu %llu %llu, vectors 1:%llu 4:%llu predicted %llu, wide DC frames %llu/%llu, chroma res %llu/%llu, run codes %llu/%llu, "
              "edge vectors raw %llu run %llu, alpha const %llu coded %llu, slices %llu, keys %llu\n",
              (unsigned long long)total.mbTypes[0], (unsigned long long)total.mbTypes[1],
              (unsigned long long)total.mbTypes[2], (unsigned long long)total.mbTypes[3],
              (unsigned long long)total.oneVector, (unsigned long long)total.fourVectors,
              (unsigned long long)total.predictedVectors, (unsigned long long)total.wideDcFrames,
              (unsigned long long)frames, (unsigned long long)total.chromaResidual, (unsigned long long)total.chromaPredictedOnly,
              (unsigned long long)total.runCodeA, (unsigned long long)total.runCodeB,
              (unsigned long long)total.edgeVectorRaw, (unsigned long long)total.edgeVectorRun,
              (unsigned long long)total.constantAlphaFrames, (unsigned long long)total.codedAlphaFrames,
              (unsigned long long)total.maxSlices, (unsigned long long)total.keyFrames);
  // Together the clips use every macroblock type, both vector counts, predicted and searched
  // vectors, both chroma cases, both run codes, both edge-vector forms, constant and coded alpha,
  // wide and narrow inter DC and several slices.
  for (int t = 0; t < 4; ++t) EXPECT_GT(total.mbTypes[t], 0u) << "macroblock type " << t;
  EXPECT_GT(total.oneVector, 0u);
  EXPECT_GT(total.fourVectors, 0u);
  EXPECT_GT(total.predictedVectors, 0u);
  // Strictly more one-vector cases than predicted ones means at least one vector was not simply
  // the prediction.
  EXPECT_GT(total.oneVector, total.predictedVectors);
  EXPECT_GT(total.wideDcFrames, 0u);
  // Together with the check above, this shows that both wide and narrow inter DC occurred.
  EXPECT_LT(total.wideDcFrames, frames);
  EXPECT_GT(total.chromaResidual, 0u);
  EXPECT_GT(total.chromaPredictedOnly, 0u);
  EXPECT_GT(total.runCodeA, 0u);
  EXPECT_GT(total.runCodeB, 0u);
  EXPECT_GT(total.edgeVectorRaw, 0u);
  EXPECT_GT(total.edgeVectorRun, 0u);
  EXPECT_GT(total.constantAlphaFrames, 0u);
  EXPECT_GT(total.codedAlphaFrames, 0u);
  EXPECT_GE(total.maxSlices, 4u);
}

// Covers sizes where padding outweighs the picture, and both ends of the quality scale. The 1x1
// clip is decoded as 32x16, and 33x17 as 64x32, one pixel past a block boundary in each direction.
TEST(EncoderRoundTrip, TinyAndNarrowFrames) {
  const ClipCase cases[] = {
      {"1x1", 1, 1, 3, TestCardMotion::kPan, 60, false, -1},
      {"33x17", 33, 17, 4, TestCardMotion::kPan, 60, true, -1},
      {"64x16", 64, 16, 4, TestCardMotion::kZoom, 30, false, 3},
      {"16x200", 16, 200, 4, TestCardMotion::kMoving, 90, false, 2},
      {"coarsest", 96, 64, 4, TestCardMotion::kNoise, 0, true, -1},   // quantizer 36 (32 in key frames)
      {"finest", 96, 64, 3, TestCardMotion::kNoise, 100, false, -1},  // quantizer 0
  };
  for (const ClipCase& c : cases) {
    RunClip(c);
    if (HasFatalFailure()) return;
  }
}

TEST(EncoderRoundTrip, RefusesPicturesOfTheWrongSize) {
  VideoEncoderSettings s;
  s.width = 64, s.height = 48;
  VideoEncoder enc(s);
  // Width and height are swapped, so the luma plane has the right number of samples, 3072, and
  // only the dimensions give the mistake away.
  Picture wrong = MakeTestCard(48, 64, 0);
  EXPECT_TRUE(enc.Encode(wrong).packet.empty());
  Picture shortPlanes = MakeTestCard(64, 48, 0);
  // Here the dimensions are right but one chroma plane is too short for them.
  shortPlanes.cb.resize(10);
  EXPECT_TRUE(enc.Encode(shortPlanes).packet.empty());
  // Nothing was coded: the first good picture is still a key frame.
  const EncodedFrame ok = enc.Encode(MakeTestCard(64, 48, 0));
  EXPECT_FALSE(ok.packet.empty());
  EXPECT_TRUE(ok.key);
  VideoEncoderSettings zero;
  // With no frame size set, the encoder can still be constructed, and encoding yields an empty
  // packet.
  VideoEncoder none(zero);
  EXPECT_TRUE(none.Encode(MakeTestCard(1, 1, 0)).packet.empty());
}

TEST(EncoderRoundTrip, PsnrRisesWithQuality) {
  double last = 0, lastBpp = 0;
  for (int quality : {10, 35, 60, 85, 100}) {
    double psnr = 0, bpp = 0;
    RunClip({"quality", 128, 96, 4, TestCardMotion::kMoving, quality, false, -1}, &psnr, &bpp);
    if (HasFatalFailure()) return;
    std::printf("quality %3d: %.2f dB, %.3f bpp\n", quality, psnr, bpp);
    // Each step must gain more than half a decibel as well as cost more bits, so a quality setting
    // that changes next to nothing fails.
    EXPECT_GT(psnr, last + 0.5) << "quality " << quality;
    EXPECT_GT(bpp, lastBpp) << "quality " << quality;
    last = psnr, lastBpp = bpp;
  }
}

TEST(EncoderRoundTrip, Quality60_720pTestCardReaches38dB) {
  double psnr = 0, bpp = 0;
  // Both dimensions are already multiples of the padding units, so this result includes no padded
  // area.
  RunClip({"720p", 1280, 720, 3, TestCardMotion::kMoving, 60, false, -1}, &psnr, &bpp);
  if (HasFatalFailure()) return;
  std::printf("1280x720 quality 60: %.2f dB luma, %.3f bits per pixel\n", psnr, bpp);
  EXPECT_GE(psnr, 38.0);
}

// At constant quality the key frame is 4 steps finer than the setting's quantizer and the
// predicted frames alternate 1 step coarser and 2 finer, counted from each key frame.
TEST(EncoderRoundTrip, ConstantQualityQuantizerCascade) {
  VideoEncoderSettings s;
  // Scene cuts are off because an extra key frame would restart the cascade and shift the expected
  // values.
  s.width = 96, s.height = 64, s.quality = 50, s.keyInterval = 5, s.sceneCuts = false;
  ASSERT_EQ(QuantizerForQuality(50), 18);
  VideoEncoder enc(s);
  // From 18, the key frame gets 18 - 4 = 14, then 18 + 1 = 19 and 18 - 2 = 16 take turns. Frame 5
  // is the next key frame, so the pattern starts again there with 14 and 19.
  const int want[] = {14, 19, 16, 19, 16, 14, 19, 16};
  for (uint32_t f = 0; f < 8; ++f) {
    const EncodedFrame ef = enc.Encode(MakeTestCard(96, 64, f, TestCardOptions{}));
    EXPECT_EQ(ef.key, f % 5 == 0) << f;
    EXPECT_EQ(ef.quantizer, want[f]) << f;
  }
}

TEST(EncoderRoundTrip, TargetBitrateSteersTheSize) {
  for (uint64_t kbps : {150u, 600u}) {
    VideoEncoderSettings s;
    // The key interval is longer than the clip, so it adds no key frame after the first to upset
    // the measured rate.
    s.width = 160, s.height = 96, s.bitrate = kbps * 1000, s.keyInterval = 1000;
    VideoEncoder enc(s);
    DecodeHarness dec(160, 96, false);
    TestCardOptions o;
    o.motion = TestCardMotion::kPan;
    uint64_t bits = 0;
    const uint32_t frames = 40;
    for (uint32_t f = 0; f < frames; ++f) {
      const EncodedFrame ef = enc.Encode(MakeTestCard(160, 96, f, o));
      // Only the second half counts, which leaves the rate control 20 frames to settle and keeps
      // the large first key frame out of the figure.
      if (f >= frames / 2) bits += ef.packet.size() * 8;
      ASSERT_EQ(dec.Decode(ef.packet, ef.key, enc.Slices()), 1u);
      ASSERT_EQ(dec.FirstDifference(enc.Reconstruction(), 0), -1);
    }
    // Bits per frame times 30 frames a second, in thousands: 100000 bits over 20 frames are 5000 a
    // frame, or 150 kbit/s.
    const double rate = double(bits) / (frames / 2) * 30 / 1000.0;
    std::printf("target %llu kbit/s: %.1f kbit/s over the second half\n", (unsigned long long)kbps, rate);
    // The accepted ranges are 75 to 240 and 300 to 960 kbit/s. They do not overlap, so an encoder
    // that ignored the target could not pass both.
    EXPECT_GT(rate, kbps * 0.5);
    EXPECT_LT(rate, kbps * 1.6);
  }
}

// Decoding each slice in its own call (with the extra rows and the seam pass) gives the same
// frames as the encoder's reconstruction.
TEST(EncoderRoundTrip, SliceBySliceDecodingMatches) {
  VideoEncoderSettings s;
  s.width = 96, s.height = 208, s.sliceCode = 3, s.quality = 60, s.keyInterval = 4;
  VideoEncoder enc(s);
  ASSERT_GT(enc.Slices().SliceCount, 3u);
  DecodeHarness dec(96, 208, false);
  TestCardOptions o;
  o.motion = TestCardMotion::kZoom;
  const SliceTable& t = enc.Slices();
  for (uint32_t f = 0; f < 6; ++f) {
    const EncodedFrame ef = enc.Encode(MakeTestCard(96, 208, f, o));
    VexoFrameBufferSet& set = dec.Set();
    // One seam buffer serves all slice calls of a frame, since the filter pass afterwards needs
    // what each of them left there.
    std::vector<uint8_t> seams(size_t(t.SeamStride) * t.SliceCount, 0);
    // The low bits name the slice and the count above them is 1, so slice 2 is asked for as 0x12.
    for (uint32_t k = 0; k < t.SliceCount; ++k)
      ASSERT_EQ(DecodeVideoFrame({.Set = &set,
                                  .Packet = ef.packet.data(),
                                  .PacketEnd = ef.packet.data() + ef.packet.size(),
                                  .KeyFrame = ef.key != 0,
                                  .Slices = &t,
                                  .Range = k | (1u << 4),
                                  .SeamBuffer = seams.data()}),
                1u);
    // The seams can be filtered only once the slices on both sides are decoded, so this follows
    // the whole loop.
    FilterSliceSeams(&set, &t, seams.data());
    const uint32_t target = set.CurrentBuffer + 1 == set.BufferCount ? 0 : set.CurrentBuffer + 1;
    for (int p = 0; p < 3; ++p) {
      const std::vector<uint8_t>& rec = enc.Reconstruction().planes[p];
      ASSERT_EQ(0, std::memcmp(set.Buffers[target][p].Data, rec.data(), rec.size())) << "frame " << f << " plane " << p;
    }
    // Advancing waits until the frame is complete: moving on between slices would spread one frame
    // over several buffers.
    set.CurrentBuffer = target;
  }
}

}  // namespace
}  // namespace vexo::enc
