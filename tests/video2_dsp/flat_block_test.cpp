// Flat-block interpolation: neighbour usability, the worked 8x8 example and the pair kernels.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "runtime/cpu.h"
#include "video2/dsp.h"

namespace vexo {
namespace {

constexpr uint16_t Flat(uint32_t dc) { return uint16_t(0xE000 | dc); }

// Word rows of a 3x3 neighbourhood around a centre at column 1, plus a fourth column.
struct Neighbourhood {
  uint16_t above[8] = {};
  uint16_t row[8] = {};
  uint16_t below[8] = {};
  void All(uint16_t w) {
    for (int i = 0; i < 4; ++i) above[i] = row[i] = below[i] = w;
  }
};

struct Pixels {
  uint8_t px[8 * 16];
  int at(int x, int y) const { return px[y * 16 + x]; }
};

Pixels Left(const Neighbourhood& n, int32_t threshold) {
  FlatBlockDsp d;
  InitFlatBlockDsp(d, CpuFlags());
  Pixels p;
  for (uint8_t& v : p.px) v = 0xEE;
  d.InterpolateFlat[1](n.above, n.row, n.below, threshold, p.px, 16);
  for (int y = 0; y < 8; ++y)
    for (int x = 8; x < 16; ++x) EXPECT_EQ(p.at(x, y), 0xEE) << "right block must stay untouched";
  return p;
}

void ExpectFlat(const Pixels& p, int value) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(p.at(x, y), value) << x << "," << y;
}

void ExpectRow(const Pixels& p, int y, const int (&expected)[8]) {
  for (int x = 0; x < 8; ++x) EXPECT_EQ(p.at(x, y), expected[x]) << x << "," << y;
}

constexpr int kSlopedEdgeRow[8] = {124, 117, 111, 106, 104, 102, 100, 100};

TEST(FlatBlocks, ThresholdZeroAndIsolatedBlocksAreFlatFills) {
  Neighbourhood n;
  n.All(Flat(803));
  n.row[0] = Flat(1600);
  ExpectFlat(Left(n, 0), (803 + 4) >> 3);  // T = 0: no neighbour usable
  Neighbourhood isolated;                 // all neighbours non-intra or outside the frame
  isolated.row[1] = Flat(803);
  ExpectFlat(Left(isolated, 2040), 100);
}

TEST(FlatBlocks, LeftNeighbourSlope) {
  // Centre 800, left 1600, every other neighbour 800, all flat. Only the top and bottom rows read
  // 124 117 111 106 104 102 100 100; the rows between are pulled further toward the left DC.
  Neighbourhood n;
  n.All(Flat(800));
  n.row[0] = Flat(1600);
  const Pixels p = Left(n, 2040);
  ExpectRow(p, 0, kSlopedEdgeRow);
  ExpectRow(p, 7, kSlopedEdgeRow);
  EXPECT_GT(p.at(0, 3), 124);
  EXPECT_EQ(p.at(7, 3), 100);

  // The difference 800 is usable only when T is above it.
  ExpectFlat(Left(n, 800), 100);
  ExpectRow(Left(n, 801), 0, kSlopedEdgeRow);

  // A neighbour with AC levels (class 0..2) is never usable, whatever its DC.
  for (uint32_t cls = 0; cls < 3; ++cls) {
    Neighbourhood ac = n;
    ac.row[0] = uint16_t(0x8000 | (cls << 13) | 1600);
    ExpectFlat(Left(ac, 2040), 100);
  }
}

TEST(FlatBlocks, WorkedEightByEightExample) {
  // Centre 800; L, A and AL 1600; R, B, AR, BL, BR 800; all flat; T = 2040.
  Neighbourhood n;
  n.All(Flat(800));
  n.row[0] = n.above[1] = n.above[0] = Flat(1600);
  const int expected[8][8] = {
      {165, 157, 150, 145, 140, 135, 130, 124}, {157, 148, 140, 134, 129, 125, 121, 117},
      {150, 140, 133, 126, 122, 118, 114, 111}, {144, 134, 126, 119, 115, 111, 108, 106},
      {140, 129, 122, 115, 111, 108, 105, 104}, {135, 125, 118, 111, 108, 105, 103, 102},
      {130, 121, 114, 108, 105, 103, 101, 100}, {124, 117, 111, 106, 104, 102, 100, 100},
  };
  const Pixels p = Left(n, 2040);
  for (int y = 0; y < 8; ++y) ExpectRow(p, y, expected[y]);
}

TEST(FlatBlocks, MissingRowEqualsOwnRow) {
  // A block in the top block row gets its own row as the row above: Av = c, ALv = Lv, ARv = Rv.
  Neighbourhood own;
  own.All(Flat(800));
  own.row[0] = Flat(1200);
  own.row[2] = Flat(500);
  own.below[1] = Flat(1000);
  for (int i = 0; i < 4; ++i) own.above[i] = own.row[i];
  Neighbourhood unusable = own;  // the row above holds words that fail the test
  for (int i = 0; i < 4; ++i) unusable.above[i] = 0;
  const Pixels a = Left(own, 2040), b = Left(unusable, 2040);
  for (int i = 0; i < 8 * 16; ++i) ASSERT_EQ(a.px[i], b.px[i]);
}

TEST(FlatBlocks, PairKernelsMatchSingleBlocks) {
  FlatBlockDsp d;
  InitFlatBlockDsp(d, CpuFlags());
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> dc(0, 2047), pick(0, 3);
  for (int iter = 0; iter < 200; ++iter) {
    Neighbourhood n;
    for (uint16_t* r : {n.above, n.row, n.below})
      for (int i = 0; i < 4; ++i) r[i] = pick(rng) == 0 ? uint16_t(0) : Flat(uint32_t(dc(rng)));
    const int32_t t = 8 * (iter % 256);
    uint8_t both[8 * 16], separate[8 * 16], none[8 * 16];
    for (int i = 0; i < 8 * 16; ++i) both[i] = separate[i] = none[i] = uint8_t(i);
    d.InterpolateFlat[3](n.above, n.row, n.below, t, both, 16);
    d.InterpolateFlat[1](n.above, n.row, n.below, t, separate, 16);
    d.InterpolateFlat[2](n.above, n.row, n.below, t, separate, 16);
    d.InterpolateFlat[0](n.above, n.row, n.below, t, none, 16);
    for (int i = 0; i < 8 * 16; ++i) {
      ASSERT_EQ(both[i], separate[i]) << iter;
      ASSERT_EQ(none[i], uint8_t(i));
    }
  }
  EXPECT_EQ(FlatPairIndex(Flat(3), 0xDFFF), 1u);
  EXPECT_EQ(FlatPairIndex(0x6000, Flat(0)), 2u);
  EXPECT_EQ(FlatPairIndex(0xFFFF, 0xE000), 3u);
  EXPECT_EQ(FlatPairIndex(0x7FFF, 0), 0u);
}

}  // namespace
}  // namespace vexo
