// GPU data of generated streams, which use every syntax element and frame flag (alpha, constant
// alpha, the fifth plane, up to eight slices, half-height last rows, two-macroblock-wide frames):
// the reconstruction from GPU data equals pixel-mode decoding frame by frame, and split decoding
// on two threads writes the same GPU data as one call.
#include <gtest/gtest.h>

#include "encoder/decode_harness.h"
#include "gpu_harness.h"
#include "support/video2_stream_writer.h"

namespace vexo {
namespace {

using enc::testing::DecodeHarness;
using testing::GpuHarness;

struct Scenario {
  uint32_t width, height;
  std::vector<uint32_t> ends;
  bool alpha, fifth;
};

SliceTable MakeSlices(const std::vector<uint32_t>& ends, uint32_t width) {
  SliceTable t{};
  t.SliceCount = uint32_t(ends.size());
  t.SeamStride = 4 * (width / 32 + 1);
  for (size_t i = 0; i < ends.size(); ++i) t.SliceEnd[i] = ends[i];
  return t;
}

// Every array of two GPU data records of the same layout holds the same bytes.
std::string SameGpuData(const VexoGpuData& a, const VexoGpuData& b, const GpuDataLayout& l, uint32_t slices) {
  auto same = [](const void* x, const void* y, size_t n) {
    return (x == nullptr) == (y == nullptr) && (x == nullptr || std::memcmp(x, y, n) == 0);
  };
  for (uint32_t p = 0; p < 5; ++p) {
    if (!same(a.InfoWords[p], b.InfoWords[p], l.InfoWordBytes(p))) return "info words of plane " + std::to_string(p);
    if (!same(a.CoeffData[p], b.CoeffData[p], l.dataSize[p])) return "coefficients of plane " + std::to_string(p);
    if (!same(a.SliceRanges[p], b.SliceRanges[p], 8 * slices)) return "slice ranges of plane " + std::to_string(p);
  }
  if (!same(a.MotionVectors, b.MotionVectors, l.MotionVectorBytes())) return "motion vectors";
  if (!same(a.SliceStarts, b.SliceStarts, l.SliceStartBytes())) return "slice starts";
  if (!same(a.ColumnFlags, b.ColumnFlags, l.ColumnFlagBytes())) return "column flags";
  if (!same(a.RowFlags, b.RowFlags, l.RowFlagBytes())) return "row flags";
  if (std::memcmp(&a.FilterStrength, &b.FilterStrength, offsetof(VexoGpuData, Reserved0) - offsetof(VexoGpuData, FilterStrength)))
    return "frame fields";
  return "";
}

TEST(GpuData, GeneratedStreamsReconstructLikePixelDecoding) {
  const Scenario scenarios[] = {
      {96, 240, {32, 64, 96, 128, 160, 192, 224, 256}, true, true},  // eight slices, half last row
      {64, 128, {64, 128}, false, false},                           // two macroblocks wide
      {160, 96, {32, 64, 96}, true, false},                          // one row per slice
      {32, 48, {64}, false, true},                                   // one slice, one column
      {128, 224, {96, 160, 224}, false, false},
      {96, 208, {32, 64, 96, 128, 160, 192, 224}, true, false},      // last slice a half row
      {64, 16, {32}, true, false},                                   // one half row
  };
  uint32_t seed = 11;
  for (const Scenario& sc : scenarios) {
    for (int movie = 0; movie < 3; ++movie, ++seed) {
      test::StreamSpec spec;
      spec.width = sc.width;
      spec.height = sc.height;
      spec.sliceEnds = sc.ends;
      spec.alpha = sc.alpha;
      spec.fifth = sc.fifth;
      spec.gpuExact = true;
      test::StreamGenerator gen(spec, seed);
      const SliceTable slices = MakeSlices(sc.ends, sc.width);
      DecodeHarness pixels(sc.width, sc.height, sc.alpha, 2, sc.fifth);
      GpuHarness whole(sc.width, sc.height, sc.alpha, sc.fifth);
      GpuHarness split(sc.width, sc.height, sc.alpha, sc.fifth);
      for (int frame = 0; frame < 8; ++frame) {
        SCOPED_TRACE(::testing::Message() << sc.width << "x" << sc.height << " seed " << seed << " frame " << frame);
        const bool key = frame == 0 || gen.Chance(0.15);
        const std::vector<uint8_t> packet = gen.Frame(key, gen.RandomFrameFlags(sc.alpha));
        ASSERT_EQ(pixels.Decode(packet, key, slices), 1u);
        ASSERT_EQ(whole.Decode(packet, key, slices), 1u);
        ASSERT_TRUE(whole.Reconstruct());
        for (uint32_t p = 0; p < 5; ++p) {
          if ((p == 3 && !sc.alpha) || (p == 4 && !sc.fifth)) continue;
          const uint32_t pitch = (p == 1 || p == 2) ? sc.width / 2 : sc.width;
          ASSERT_EQ(whole.Compare(pixels.Plane(int(p)).data(), pitch, p), "") << "plane " << p;
        }
        const uint32_t shares[] = {12, 8, 3, 0};
        ASSERT_EQ(split.Decode(packet, key, slices, shares[frame % 4], 2), 1u);
        ASSERT_EQ(SameGpuData(whole.Record(), split.Record(), whole.Layout(), slices.SliceCount), "");
      }
    }
  }
}

}  // namespace
}  // namespace vexo
