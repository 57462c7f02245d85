// Motion compensation: the six-tap and bilinear values of worked examples, flat areas at every
// fraction, and kernel selection from a position pair.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/cpu.h"
#include "video2/dsp.h"

namespace vexo {
namespace {

// A reference plane with a margin that covers every read of every kernel.
struct Plane {
  static constexpr int kSize = 40;
  std::vector<uint8_t> px = std::vector<uint8_t>(kSize * kSize, 0);
  uint8_t& at(int x, int y) { return px[y * kSize + x]; }
  const uint8_t* origin() const { return px.data() + 8 * kSize + 8; }  // integer sample (8, 8)
};

MotionDsp Table() {
  MotionDsp d;
  InitMotionDsp(d, CpuFlags());
  return d;
}

TEST(MotionKernels, FlatAreaPredictsItselfAtEveryFraction) {
  const MotionDsp d = Table();
  for (int v : {0, 1, 128, 254, 255}) {
    Plane p;
    for (uint8_t& s : p.px) s = uint8_t(v);
    uint8_t out[16 * 16];
    for (uint32_t i = 0; i < kLumaMotionKernelCount; ++i) {
      d.LumaMotionKernels[i](p.origin(), out, Plane::kSize, 16);
      for (uint8_t s : out) ASSERT_EQ(s, v) << "luma " << i;
    }
    for (uint32_t i = 0; i < kChromaMotionKernelCount; ++i) {
      d.ChromaMotionKernels[i](p.origin(), out, Plane::kSize, 8);
      for (int k = 0; k < 64; ++k) ASSERT_EQ(out[k], v) << "chroma " << i;
    }
  }
}

// Columns x < edge hold 'left', x >= edge hold 'right' (relative to the integer sample 0).
Plane Step(int edge, uint8_t left, uint8_t right) {
  Plane p;
  for (int y = 0; y < Plane::kSize; ++y)
    for (int x = 0; x < Plane::kSize; ++x) p.at(x, y) = x - 8 < edge ? left : right;
  return p;
}

TEST(MotionKernels, SixTapStepAndUndershoot) {
  const MotionDsp d = Table();
  uint8_t out[16 * 16];
  // s-2, s-1, s0 = 0 | s1, s2, s3 = 255: (2422 + 127 - 510 + 8) >> 4 = 127.
  Plane step = Step(1, 0, 255);
  d.LumaMotionKernels[2](step.origin(), out, Plane::kSize, 16);
  EXPECT_EQ(out[0], 127);
  EXPECT_EQ(out[5 * 16], 127);
  // s-2..s1 = 0, s2 = s3 = 255: (127 - 510 + 8) >> 4 = -24, clamped to 0.
  Plane undershoot = Step(2, 0, 255);
  d.LumaMotionKernels[2](undershoot.origin(), out, Plane::kSize, 16);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 127);  // the next position sits on the step

  // The same along the vertical direction: rows below the step hold 255.
  Plane vertical;
  for (int y = 0; y < Plane::kSize; ++y)
    for (int x = 0; x < Plane::kSize; ++x) vertical.at(x, y) = y - 8 < 1 ? 0 : 255;
  d.LumaMotionKernels[1](vertical.origin(), out, Plane::kSize, 16);
  EXPECT_EQ(out[0], 127);
  EXPECT_EQ(out[15], 127);
}

TEST(MotionKernels, BothDirectionsKeepNegativeIntermediates) {
  // Rows -1 and +2 (relative to output row 0) give the horizontal intermediate -24 at column 0;
  // every other row is flat 100. Unclamped: (1900 + 100 + 96 + 8) >> 4 = 131; a kernel that
  // clamped the intermediate to 0 would give (1900 + 100 + 0 + 8) >> 4 = 125.
  Plane p;
  for (int y = 0; y < Plane::kSize; ++y)
    for (int x = 0; x < Plane::kSize; ++x) {
      const bool stepRow = (y - 8 == -1) || (y - 8 == 2);
      p.at(x, y) = stepRow ? (x - 8 < 2 ? 0 : 255) : 100;
    }
  uint8_t out[16 * 16];
  Table().LumaMotionKernels[3](p.origin(), out, Plane::kSize, 16);
  EXPECT_EQ(out[0], 131);
}

TEST(MotionKernels, BilinearWeights) {
  Plane p;
  p.at(8, 8) = 0;   // A
  p.at(9, 8) = 16;  // B
  p.at(8, 9) = 32;  // C
  p.at(9, 9) = 48;  // D
  uint8_t out[8 * 8];
  const MotionDsp d = Table();
  struct Case {
    int fx, fy, value;
  };
  // ((4-fx)(4-fy)A + fx(4-fy)B + (4-fx)fy C + fx fy D + 8) >> 4
  for (const Case& c : {Case{0, 0, 0}, Case{1, 0, 4}, Case{0, 2, 16}, Case{1, 2, 20}, Case{3, 3, 36},
                        Case{2, 1, 16}, Case{3, 1, 20}}) {
    d.ChromaMotionKernels[c.fx * 4 + c.fy](p.origin(), out, Plane::kSize, 8);
    EXPECT_EQ(out[0], c.value) << c.fx << "," << c.fy;
  }
}

TEST(MotionKernels, KernelSelectionFromPositionPair) {
  // X = 5, Y = 6: luma half-horizontal at sample (2, 3); chroma (1, 2) = 6 at chroma sample (1, 1).
  EXPECT_EQ(LumaMotionIndex(5, 6), 2u);
  EXPECT_EQ(5 >> 1, 2);
  EXPECT_EQ(6 >> 1, 3);
  EXPECT_EQ(ChromaMotionIndex(5, 6), 6u);
  EXPECT_EQ(5 >> 2, 1);
  EXPECT_EQ(6 >> 2, 1);
  // X & 1 = 0 with X & 3 = 2: full-sample luma, half-sample chroma.
  EXPECT_EQ(LumaMotionIndex(2, 0), 0u);
  EXPECT_EQ(ChromaMotionIndex(2, 0), 8u);
}

}  // namespace
}  // namespace vexo
