// In-loop edge filter and inter residual smoothing: filter steps, mask rows and decisions.
#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/cpu.h"
#include "video2/dsp.h"

namespace vexo {
namespace {

constexpr uint16_t Intra(uint32_t cls, uint32_t dc) { return uint16_t(0x8000 | (cls << 13) | (dc & 0x1FFF)); }
constexpr uint16_t Inter(uint32_t cls, int32_t dc) { return uint16_t((cls << 13) | (uint32_t(dc) & 0x1FFF)); }

TEST(EdgeFilterDecision, ClassPairsAndMotion) {
  // Intra class 1 (P) against class 2 (Q): row 9, which moves p0, q0 and q1 but not p1.
  EXPECT_EQ(EdgeMaskRow(Intra(1, 0), Intra(2, 0), 0, 0, 0, 0), 9u);
  EXPECT_EQ(EdgeMaskTable[9][0], 0);
  EXPECT_EQ(EdgeMaskTable[9][1], 0xFFFF);
  EXPECT_EQ(EdgeMaskTable[9][2], 0xFFFF);
  EXPECT_EQ(EdgeMaskTable[9][3], 0xFFFF);
  // Two flat intra blocks: not filtered (they are repainted instead).
  EXPECT_EQ(EdgeMaskRow(Intra(3, 800), Intra(3, 900), 0, 0, 50, 50), 0u);
  // Intra class 0 next to a non-intra block: row 0 whatever the vectors.
  EXPECT_EQ(EdgeMaskRow(Intra(0, 5), 0, 0, 0, 100, 100), 0u);
  // Flat intra next to non-intra: only the intra side moves (row 3 = P outer and inner).
  EXPECT_EQ(EdgeMaskRow(Intra(3, 5), 0, 0, 0, 0, 0), 3u);
  EXPECT_EQ(EdgeMaskRow(0, Intra(1, 5), 0, 0, 0, 0), 4u);
  // Non-intra neighbours: a difference of 2 in x or y filters with row 10.
  EXPECT_EQ(EdgeMaskRow(0, 0, 4, 0, 5, 1), 0u);
  EXPECT_EQ(EdgeMaskRow(0, 0, 4, 0, 6, 0), 10u);
  EXPECT_EQ(EdgeMaskRow(0, 0, 4, 0, 4, -2), 10u);
  EXPECT_EQ(EdgeMaskRow(0, 0, INT32_MIN, 0, INT32_MAX, 0), 10u);  // no overflow in the difference
  EXPECT_EQ(EdgeCode(10, 10), 0xAAu);
}

TEST(EdgeFilterDecision, MaskTableRows) {
  // P side a, Q side b: 0 = unchanged, 1 = inner, 2 or 3 = inner and outer.
  for (uint32_t b = 0; b < 4; ++b)
    for (uint32_t a = 0; a < 4; ++a) {
      const uint16_t* m = EdgeMaskTable[4 * b + a];
      EXPECT_EQ(m[0] != 0, a >= 2);
      EXPECT_EQ(m[1] != 0, a >= 1);
      EXPECT_EQ(m[2] != 0, b >= 1);
      EXPECT_EQ(m[3] != 0, b >= 2);
      for (int s = 4; s < 8; ++s) EXPECT_EQ(m[s], 0);
    }
}

struct Line4 {
  int p1, p0, q0, q1;
};

// Runs one line through both directions of the filter and checks they agree.
Line4 Filter(const EdgeFilterDsp& d, uint32_t row, Line4 in) {
  uint8_t v[8 * 16];  // vertical edge between columns 7 and 8 of an 8x16 area
  for (int y = 0; y < 8; ++y) {
    uint8_t* r = v + y * 16;
    for (int x = 0; x < 16; ++x) r[x] = 77;
    r[6] = uint8_t(in.p1), r[7] = uint8_t(in.p0), r[8] = uint8_t(in.q0), r[9] = uint8_t(in.q1);
  }
  d.FilterVerticalEdge8(row, v + 8, 16);
  uint8_t h[4 * 16];  // horizontal edge, same line in every column
  for (int x = 0; x < 16; ++x) {
    h[x] = uint8_t(in.p1), h[16 + x] = uint8_t(in.p0), h[32 + x] = uint8_t(in.q0), h[48 + x] = uint8_t(in.q1);
  }
  d.FilterHorizontalEdge16(h, 16, row, row);
  const Line4 out{v[6], v[7], v[8], v[9]};
  for (int y = 0; y < 8; ++y) {
    EXPECT_EQ(v[y * 16 + 5], 77);
    EXPECT_EQ(v[y * 16 + 10], 77);
    EXPECT_EQ(v[y * 16 + 6], out.p1);
    EXPECT_EQ(v[y * 16 + 9], out.q1);
  }
  for (int x = 0; x < 16; ++x) {
    EXPECT_EQ(h[x], out.p1);
    EXPECT_EQ(h[16 + x], out.p0);
    EXPECT_EQ(h[32 + x], out.q0);
    EXPECT_EQ(h[48 + x], out.q1);
  }
  return out;
}

TEST(EdgeFilter, StepsRoundTowardMinusInfinity) {
  EdgeFilterDsp d;
  InitEdgeFilterDsp(d, CpuFlags());
  struct Case {
    uint32_t row;
    Line4 in, out;
  };
  const Case cases[] = {
      {10, {50, 100, 120, 60}, {53, 105, 115, 57}},   // e = 20: t8 = 3, t4 = 5
      {10, {50, 120, 100, 60}, {48, 115, 105, 62}},   // e = -20: t8 = -2, t4 = -5
      {9, {50, 100, 120, 60}, {50, 105, 115, 57}},    // class 1 | class 2: p1 stays
      {0, {50, 100, 120, 60}, {50, 100, 120, 60}},    // row 0 changes nothing
      {10, {0, 255, 0, 250}, {0, 191, 64, 255}},      // e = -255: t8 = -32, t4 = -64, clamped
      {10, {255, 0, 255, 5}, {255, 64, 191, 0}},      // e = 255: t8 = 32, t4 = 64, clamped
  };
  for (const Case& c : cases) {
    const Line4 out = Filter(d, c.row, c.in);
    EXPECT_EQ(out.p1, c.out.p1) << c.row << " " << c.in.p0 << "/" << c.in.q0;
    EXPECT_EQ(out.p0, c.out.p0);
    EXPECT_EQ(out.q0, c.out.q0);
    EXPECT_EQ(out.q1, c.out.q1);
  }
}

TEST(EdgeFilter, HorizontalHalvesUseTheirOwnMaskRow) {
  EdgeFilterDsp d;
  InitEdgeFilterDsp(d, CpuFlags());
  uint8_t h[4 * 16];
  for (int x = 0; x < 16; ++x) h[x] = 50, h[16 + x] = 100, h[32 + x] = 120, h[48 + x] = 60;
  FilterHorizontalEdgeCode(d, h, 16, 0x0A);  // left half full filter, right half untouched
  for (int x = 0; x < 16; ++x) {
    const bool left = x < 8;
    EXPECT_EQ(h[x], left ? 53 : 50);
    EXPECT_EQ(h[16 + x], left ? 105 : 100);
    EXPECT_EQ(h[32 + x], left ? 115 : 120);
    EXPECT_EQ(h[48 + x], left ? 57 : 60);
  }
}

TEST(ResidualSmoothing, DecisionsAndSides) {
  // Both without AC levels: DC 100 and 132 differ by 32 (left alone), 100 and 133 are smoothed.
  EXPECT_EQ(SmoothResidualMaskRow(Inter(3, 100), Inter(3, 132)), 0u);
  EXPECT_EQ(SmoothResidualMaskRow(Inter(3, 132), Inter(3, 100)), 0u);
  EXPECT_EQ(SmoothResidualMaskRow(Inter(3, 100), Inter(3, 133)), 15u);
  // Negative DCs compare as ordered values: -10 and 20 are 30 apart.
  EXPECT_EQ(SmoothResidualMaskRow(Inter(3, -10), Inter(3, 20)), 0u);
  EXPECT_EQ(SmoothResidualMaskRow(Inter(3, -20), Inter(3, 20)), 15u);
  // Both class 0: nothing.
  EXPECT_EQ(SmoothResidualMaskRow(Inter(0, 5), Inter(0, 900)), 0u);

  ReconDsp d;
  InitReconDsp(d, CpuFlags());
  // 9 AC levels (class 0) before 2 levels (class 2): only B's two lines change.
  int16_t area[8 * 16];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) area[y * 16 + x] = int16_t(x < 8 ? -30 : 10);
  d.SmoothResidualVertical8(area + 8, 16, Inter(0, 0), Inter(2, 0));
  for (int y = 0; y < 8; ++y) {
    const int16_t* r = area + y * 16;
    EXPECT_EQ(r[6], -30);
    EXPECT_EQ(r[7], -30);
    EXPECT_EQ(r[8], 10 - 10);  // e = 40, t4 = 10
    EXPECT_EQ(r[9], 10 - 5);   // t8 = 5
    EXPECT_EQ(r[10], 10);
  }
  // Horizontal direction, no clamping of residuals: values leave 0..255 freely.
  int16_t column[4 * 8];
  for (int x = 0; x < 8; ++x) column[x] = 900, column[8 + x] = 1000, column[16 + x] = -1000, column[24 + x] = -900;
  d.SmoothResidualHorizontal8(column + 16, 8, Inter(2, 0), Inter(1, 0));
  for (int x = 0; x < 8; ++x) {
    // e = -2000: t4 = -500, t8 = -250; A (class 2) moves p1 and p0, B (class 1) only q0.
    EXPECT_EQ(column[x], 650);
    EXPECT_EQ(column[8 + x], 500);
    EXPECT_EQ(column[16 + x], -500);
    EXPECT_EQ(column[24 + x], -900);
  }
}

TEST(ReconStores, ClampAndAddPrediction) {
  ReconDsp d;
  InitReconDsp(d, CpuFlags());
  int16_t src[8 * 16];
  uint8_t pred[8 * 16];
  const int16_t values[] = {-32768, -1, 0, 1, 254, 255, 256, 32767};
  for (int i = 0; i < 8 * 16; ++i) src[i] = values[i % 8], pred[i] = uint8_t(i % 3 == 0 ? 255 : 10);
  uint8_t out[8 * 20], sum[8 * 20];
  for (uint8_t& v : out) v = 7;
  for (uint8_t& v : sum) v = 7;
  d.StoreClamped16x8(out, 20, src, 16);
  d.AddPredictionAndStore16x8(sum, 20, src, 16, pred);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 20; ++x) {
      const int i = y * 16 + x;
      if (x >= 16) {
        EXPECT_EQ(out[y * 20 + x], 7);
        EXPECT_EQ(sum[y * 20 + x], 7);
        continue;
      }
      const int v = src[i], s = v + pred[i];
      EXPECT_EQ(out[y * 20 + x], v < 0 ? 0 : v > 255 ? 255 : v);
      EXPECT_EQ(sum[y * 20 + x], s < 0 ? 0 : s > 255 ? 255 : s);  // exact sum, no 16-bit wrap
    }
}

}  // namespace
}  // namespace vexo
