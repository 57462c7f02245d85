// Inverse transform: worked rows, wrap-around, and the equivalence of the three paths.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "runtime/cpu.h"
#include "video2/dsp.h"

namespace vexo {
namespace {

struct Block {
  int16_t c[64] = {};
};

struct Out8x8 {
  int16_t v[8 * 8];
  int16_t at(int x, int y) const { return v[y * 8 + x]; }
};

Out8x8 Full(const Block& b) {
  Out8x8 o;
  InverseTransform8x8Plain(b.c, o.v, 8);
  return o;
}

TEST(InverseTransform, DcOnlyBlockIsFlatOnEveryPath) {
  Block b;
  b.c[0] = (1024 + 4) << 3;  // 8224
  Out8x8 full = Full(b), low, dc;
  InverseTransform8x8LowPlain(b.c, low.v, 8);
  InverseTransformDcPlain(b.c, dc.v, 8);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(full.v[i], 128);
    EXPECT_EQ(low.v[i], 128);
    EXPECT_EQ(dc.v[i], 128);
  }
}

TEST(InverseTransform, FirstVerticalAndHorizontalFrequencies) {
  const int16_t expected[8] = {18, 15, 10, 3, -4, -11, -16, -19};
  Block vertical;
  vertical.c[1] = 1000;  // u = 0, v = 1: varies down the rows
  Block horizontal;
  horizontal.c[8] = 1000;  // u = 1, v = 0: varies across the columns
  const Out8x8 ov = Full(vertical), oh = Full(horizontal);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(ov.at(x, y), expected[y]) << x << "," << y;
      EXPECT_EQ(oh.at(x, y), expected[x]) << x << "," << y;
    }
}

TEST(InverseTransform, SumsWrapInsteadOfSaturating) {
  // x0 + x4 = 65534 wraps to -2 in the first pass; a saturating transform would give 511s.
  Block b;
  b.c[0] = 32767;
  b.c[32] = 32767;  // u = 4, v = 0
  const Out8x8 o = Full(b);
  const int16_t row[8] = {-1, 0, 0, -1, -1, 0, 0, -1};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(o.at(x, y), row[x]) << x << "," << y;

  // Every coefficient at an extreme: the outputs stay defined and agree between the full
  // transform and the reduced one on the low 4x4 part.
  for (int16_t extreme : {int16_t(-32768), int16_t(32767)}) {
    Block e, lowOnly;
    for (int i = 0; i < 64; ++i) {
      e.c[i] = extreme;
      if ((i >> 3) < 4 && (i & 7) < 4) lowOnly.c[i] = extreme;
    }
    Out8x8 low;
    InverseTransform8x8LowPlain(e.c, low.v, 8);
    const Out8x8 ref = Full(lowOnly);
    for (int i = 0; i < 64; ++i) {
      EXPECT_EQ(low.v[i], ref.v[i]);
      EXPECT_GE(low.v[i], -512);
      EXPECT_LE(low.v[i], 511);
    }
  }
}

TEST(InverseTransform, ReducedEqualsFullOnLowFrequencyBlocks) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> any(-32768, 32767), small(-2048, 2047);
  for (int iter = 0; iter < 2000; ++iter) {
    Block b;
    for (int u = 0; u < 4; ++u)
      for (int v = 0; v < 4; ++v) b.c[8 * u + v] = int16_t(iter & 1 ? any(rng) : small(rng));
    Out8x8 low;
    InverseTransform8x8LowPlain(b.c, low.v, 8);
    const Out8x8 full = Full(b);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(low.v[i], full.v[i]) << iter;
  }
}

TEST(InverseTransform, GroupPicksPathPerBlockAndPlacesQuadrants) {
  TransformDsp dsp;
  InitTransformDsp(dsp, CpuFlags());
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> any(-32768, 32767);
  int16_t group[4 * 64];
  for (int16_t& c : group) c = int16_t(any(rng));
  // Block 1: low frequencies only; block 2: DC only (garbage above coefficient 0 is ignored).
  for (int i = 0; i < 64; ++i)
    if ((i >> 3) >= 4 || (i & 7) >= 4) group[64 + i] = 0;
  const uint32_t lastPositions = (63u << 0) | (9u << 8) | (0u << 16) | (10u << 24);
  const ptrdiff_t stride = 32;
  int16_t out[16 * 32];
  for (int16_t& v : out) v = 0x5A5A;
  InverseTransformGroup(dsp, lastPositions, group, out, stride);

  for (int i = 0; i < 4; ++i) {
    Block b;
    for (int k = 0; k < 64; ++k) b.c[k] = group[64 * i + k];
    if (i == 2)
      for (int k = 1; k < 64; ++k) b.c[k] = 0;
    const Out8x8 ref = Full(b);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        ASSERT_EQ(out[(8 * (i >> 1) + y) * stride + 8 * (i & 1) + x], ref.at(x, y)) << i;
  }
  for (int y = 0; y < 16; ++y)  // columns 16..31 are not part of the group's area
    for (int x = 16; x < 32; ++x) ASSERT_EQ(out[y * stride + x], 0x5A5A);
}

}  // namespace
}  // namespace vexo
