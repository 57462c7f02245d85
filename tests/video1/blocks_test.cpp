// Block types: the worked examples and what each type reads and writes.
#include <gtest/gtest.h>

#include <vector>

#include "plane_fixture.h"
#include "video1/tables.h"

namespace vexo::video1 {
namespace {

using testing::PlaneFixture;
using testing::PlaneStream;

// Header of a one-row plane whose blocks have the given types (an explicit chunk).
PlaneStream& Types(PlaneStream& s, std::initializer_list<uint32_t> types) {
  s.IdentityCodes().Count(kBlockTypes, uint32_t(types.size())).Bits({0});
  for (uint32_t t : types) s.Symbol(t);
  return s;
}

TEST(Blocks, PatternSelectsTheSecondColourWhereBitsAreSet) {
  PlaneStream s(8);
  Types(s, {8}).Close({kSubTypes});
  s.Count(kColours, 2).Bits({0}).Colour(10).Colour(20);
  s.Count(kPatterns, 8);
  for (int i = 0; i < 8; ++i) s.Symbol(1).Symbol(0);  // 0x01: low nibble, then high nibble
  s.Close({kXOffsets, kYOffsets, kIntraDc, kInterDc, kRuns});
  PlaneFixture f(8, 8);
  f.Decode(s.Bytes());
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(f.At(x, y), x == 0 ? 20 : 10) << x << "," << y;
}

TEST(Blocks, RunBlockFillsAlongItsScanAndTheLastPositionTakesOneMoreColour) {
  // Scan order 7 with runs of 16, 16, 16 and 15 of colour 5 (63 positions), then colour 9 for the
  // 64th position, which in this order is position 56 (row 7, column 0).
  PlaneStream s(8);
  Types(s, {3}).Close({kSubTypes});
  s.Count(kColours, 5).Bits({0});
  for (uint32_t c : {5, 5, 5, 5, 9}) s.Colour(c);
  s.Close({kPatterns, kXOffsets, kYOffsets, kIntraDc, kInterDc});
  s.Count(kRuns, 4).Bits({0}).Symbol(15).Symbol(15).Symbol(15).Symbol(14);
  s.Field(7, 4).Bits({1, 1, 1, 1});  // scan order, then a same-colour bit per run
  PlaneFixture f(8, 8);
  f.Decode(s.Bytes());
  for (uint32_t p = 0; p < 64; ++p) EXPECT_EQ(f.At(p & 7, p >> 3), p == 56 ? 9 : 5) << p;
}

TEST(Blocks, RunBlockEndingEarlyKeepsTheScratchOfTheEarlierBlock) {
  // Block 1 fills scan order 5 with four runs of 16 (colours 1, 2, 3, 4). Block 2 fills 59
  // positions with colour 77 (runs of 16, 16, 16, 11); its next run of 16 is longer than the 5
  // positions left and ends the block, whose last 5 positions keep block 1's colour 4.
  PlaneStream s(16);
  Types(s, {3, 3}).Close({kSubTypes});
  s.Count(kColours, 8).Bits({0});
  for (uint32_t c : {1, 2, 3, 4, 77, 77, 77, 77}) s.Colour(c);
  s.Close({kPatterns, kXOffsets, kYOffsets, kIntraDc, kInterDc});
  s.Count(kRuns, 9).Bits({0});
  for (uint32_t run : {15, 15, 15, 15, 15, 15, 15, 10, 15}) s.Symbol(run);
  s.Field(5, 4).Bits({1, 1, 1, 1});  // block 1: scan order, a same-colour bit per run
  s.Field(5, 4).Bits({1, 1, 1, 1});  // block 2
  PlaneFixture f(16, 8);
  f.Decode(s.Bytes());
  for (uint32_t i = 0; i < 64; ++i) {
    const uint32_t p = kRunScans[5][i];
    EXPECT_EQ(f.At(p & 7, p >> 3), 1 + i / 16) << i;
    EXPECT_EQ(f.At(8 + (p & 7), p >> 3), i < 59 ? 77 : 4) << i;
  }
}

TEST(Blocks, ScaledFillNeedsSixteenColumnsAndSixteenRows) {
  // 24 x 16 plane: at x = 0 a scaled fill (r = 24) fills 16x16; at x = 16 (r = 8) type 1 writes
  // nothing and advances 8. The second block row repeats type 1 at x = 0 (the lower half, 16
  // pixels, nothing written) and a fill at x = 16.
  PlaneStream s(24);
  s.IdentityCodes().Count(kBlockTypes, 2).Bits({0}).Symbol(1).Symbol(1);
  s.Count(kSubTypes, 1).Bits({1}).Field(6, 4);
  s.Count(kColours, 2).Bits({0}).Colour(40).Colour(90);
  s.Close({kPatterns, kXOffsets, kYOffsets, kIntraDc, kInterDc, kRuns});
  s.Count(kBlockTypes, 2).Bits({0}).Symbol(1).Symbol(6);  // row 2 refill: only block types due
  PlaneFixture f(24, 16);
  f.Decode(s.Bytes());
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 24; ++x) {
      const int want = x < 16 ? 40 : (y < 8 ? 0xEE : 90);
      EXPECT_EQ(f.At(x, y), want) << x << "," << y;
    }
}

TEST(Blocks, ScaledBlockInTheLastEightRowsTakesItsSubTypeAndWritesNothing) {
  // 16 x 24 plane: row 0 and 1 hold a scaled fill; row 2 (y = 16, 8 rows left) has a type 1 with
  // sub-type fill: nothing is read for it and it advances 8, then a fill block at x = 8.
  PlaneStream s(16);
  s.IdentityCodes().Count(kBlockTypes, 1).Bits({0}).Symbol(1);
  s.Count(kSubTypes, 2).Bits({1}).Field(6, 4);
  s.Count(kColours, 2).Bits({0}).Colour(40).Colour(90);
  s.Close({kPatterns, kXOffsets, kYOffsets, kIntraDc, kInterDc, kRuns});
  s.Count(kBlockTypes, 1).Bits({0}).Symbol(1);           // row 1: the lower half
  s.Count(kBlockTypes, 2).Bits({0}).Symbol(1).Symbol(6);  // row 2
  PlaneFixture f(16, 24);
  f.Decode(s.Bytes());
  for (uint32_t y = 0; y < 24; ++y)
    for (uint32_t x = 0; x < 16; ++x) {
      const int want = y < 16 ? 40 : (x < 8 ? 0xEE : 90);
      EXPECT_EQ(f.At(x, y), want) << x << "," << y;
    }
}

TEST(Blocks, OddRowScaledEntrySkipsSixteenPixels) {
  // 32 x 16 plane, row 1 (y = 8): type 1 at x = 0 advances 16 without a sub-type, so the next
  // type (fill) applies at x = 16.
  PlaneStream s(32);
  s.IdentityCodes().Count(kBlockTypes, 4).Bits({1}).Field(6, 4);  // row 0: four fills
  s.Close({kSubTypes});
  s.Count(kColours, 6).Bits({0});
  for (uint32_t c : {1, 2, 3, 4, 50, 60}) s.Colour(c);
  s.Close({kPatterns, kXOffsets, kYOffsets, kIntraDc, kInterDc, kRuns});
  s.Count(kBlockTypes, 3).Bits({0}).Symbol(1).Symbol(6).Symbol(6);
  PlaneFixture f(32, 16);
  f.Decode(s.Bytes());
  for (uint32_t x = 0; x < 32; ++x) {
    EXPECT_EQ(f.At(x, 0), 1 + x / 8);
    EXPECT_EQ(f.At(x, 8), x < 16 ? 0xEE : (x < 24 ? 50 : 60)) << x;
  }
}

TEST(Blocks, MotionReferencesAreCheckedByAddress) {
  // 16 x 16 plane; reference pixel = 3 * x + 7 * y. Block (0, 0) with dx = -15 lies before the
  // plane: untouched. Block (8, 0) with dx = 5, dy = 3 wraps across rows: the address is valid as
  // long as it is not past the last 8x8 block (offset (16 - 8) * 16 + 8 = 136); 8 + 5 + 48 = 61.
  // Block (0, 8) with dx = 1, dy = 0 is at offset 129: valid; block (8, 8) with dx = 1: 137, past.
  PlaneStream s(16);
  s.IdentityCodes().Count(kBlockTypes, 2).Bits({1}).Field(2, 4);
  s.Close({kSubTypes, kColours, kPatterns});
  s.Count(kXOffsets, 4).Bits({0}).Symbol(15).Bits({1}).Symbol(5).Bits({0}).Symbol(1).Bits({0}).Symbol(1).Bits({0});
  s.Count(kYOffsets, 4).Bits({0}).Symbol(0).Symbol(3).Bits({0}).Symbol(0).Symbol(0);
  s.Close({kIntraDc, kInterDc, kRuns});
  s.Count(kBlockTypes, 2).Bits({1}).Field(2, 4);
  PlaneFixture f(16, 16);
  for (uint32_t i = 0; i < f.ref.size(); ++i) f.ref[i] = uint8_t(3 * (i % 16) + 7 * (i / 16));
  f.Decode(s.Bytes());
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) {
      EXPECT_EQ(f.At(x, y), 0xEE);
      EXPECT_EQ(f.At(8 + x, y), f.ref[61 + y * 16 + x]);
      EXPECT_EQ(f.At(x, 8 + y), f.ref[129 + y * 16 + x]);
      EXPECT_EQ(f.At(8 + x, 8 + y), 0xEE);
    }
}

TEST(Blocks, RunScratchStartsClearInEveryPlane) {
  // The first plane's run block leaves colour 4 everywhere in the scratch block. In the next plane
  // a run block that ends after 59 positions (its fifth run, of 16, does not fit) shows 0, not
  // that colour, at the 5 it did not write.
  PlaneFixture f(8, 8);
  auto runBlock = [](std::initializer_list<uint32_t> colours, std::initializer_list<uint32_t> runs) {
    PlaneStream s(8);
    Types(s, {3}).Close({kSubTypes});
    s.Count(kColours, uint32_t(colours.size())).Bits({0});
    for (uint32_t c : colours) s.Colour(c);
    s.Close({kPatterns, kXOffsets, kYOffsets, kIntraDc, kInterDc});
    s.Count(kRuns, uint32_t(runs.size())).Bits({0});
    for (uint32_t run : runs) s.Symbol(run);
    s.Field(0, 4);                                 // scan order 0
    for (size_t i = 0; i < colours.size(); ++i) s.Bits({1});  // each run one colour
    return s.Bytes();
  };
  f.Decode(runBlock({4, 4, 4, 4}, {15, 15, 15, 15}));
  for (uint8_t v : f.dst) ASSERT_EQ(v, 4);
  f.Decode(runBlock({77, 77, 77, 77}, {15, 15, 15, 10, 15}));
  uint32_t written = 0, clear = 0;
  for (uint8_t v : f.dst) written += v == 77, clear += v == 0;
  EXPECT_EQ(written, 59u);
  EXPECT_EQ(clear, 5u);
}

TEST(Blocks, SkipRawFillAndUnknownTypes) {
  // 48 x 8: skip (copies the reference, counted), raw, fill, then types 10 and 11 write nothing
  // (types 12 to 15, reachable only through repeat-form chunks, are in the next test).
  PlaneStream s(48);
  Types(s, {0, 9, 6, 10, 11, 11}).Close({kSubTypes});
  s.Count(kColours, 65).Bits({0});
  for (uint32_t i = 0; i < 64; ++i) s.Colour(i * 4);
  s.Colour(201);
  s.Close({kPatterns, kXOffsets, kYOffsets, kIntraDc, kInterDc, kRuns});
  PlaneFixture f(48, 8);
  for (uint32_t i = 0; i < f.ref.size(); ++i) f.ref[i] = uint8_t(i * 7);
  const FirstGenPlaneResult r = f.Decode(s.Bytes());
  EXPECT_EQ(r.Skips, 1u);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) {
      EXPECT_EQ(f.At(x, y), f.ref[y * 48 + x]);
      EXPECT_EQ(f.At(8 + x, y), uint8_t((y * 8 + x) * 4));
      EXPECT_EQ(f.At(16 + x, y), 201);
      for (uint32_t b = 3; b < 6; ++b) EXPECT_EQ(f.At(8 * b + x, y), 0xEE);
    }
}

TEST(Blocks, TypesTwelveToFifteenFromARepeatChunkWriteNothing) {
  // A repeat-form chunk (bit 1, then one 4-bit type for every entry) is the only way to code types
  // 12 to 15: two such blocks leave the plane as it was and read no other bundle.
  for (uint32_t type = 12; type < 16; ++type) {
    PlaneStream s(16);
    s.IdentityCodes().Count(kBlockTypes, 2).Bits({1}).Field(type, 4);
    s.Close({kSubTypes, kColours, kPatterns, kXOffsets, kYOffsets, kIntraDc, kInterDc, kRuns});
    PlaneFixture f(16, 8);
    const FirstGenPlaneResult r = f.Decode(s.Bytes());
    EXPECT_EQ(r.Skips, 0u) << type;
    for (uint32_t y = 0; y < 8; ++y)
      for (uint32_t x = 0; x < 16; ++x) EXPECT_EQ(f.At(x, y), 0xEE) << "type " << type << " at " << x << "," << y;
  }
}

TEST(Blocks, BlockTypeCountZeroLeavesTheRestOfThePlane) {
  // Row 0: two fills. Row 1: every bundle's count is 0. Rows 1 and 2 stay as they were, and no
  // later row reads anything: the plane's data ends with row 1's headers.
  PlaneStream s(16);
  s.IdentityCodes().Count(kBlockTypes, 2).Bits({1}).Field(6, 4);
  s.Close({kSubTypes});
  s.Count(kColours, 2).Bits({1}).Colour(33);
  s.Close({kPatterns, kXOffsets, kYOffsets, kIntraDc, kInterDc, kRuns});
  s.Count(kBlockTypes, 0);
  const std::vector<uint8_t> bytes = s.Bytes();
  PlaneFixture f(16, 24);
  const FirstGenPlaneResult r = f.Decode(bytes);
  EXPECT_EQ(r.End, bytes.size());
  for (uint32_t y = 0; y < 24; ++y)
    for (uint32_t x = 0; x < 16; ++x) EXPECT_EQ(f.At(x, y), y < 8 ? 33 : 0xEE);
}

TEST(Blocks, RevisionKFillsAnAlphaPlaneFromOneValue) {
  PlaneStream s(16);
  s.Bits({1}).Field(0xFF, 8);
  PlaneFixture f(16, 16);
  const FirstGenPlaneResult r = f.Decode(s.Bytes(), kFlagAlpha, 'k');
  EXPECT_EQ(r.Skips, 0u);
  for (uint8_t v : f.dst) EXPECT_EQ(v, 255);
  // On any other plane the bit does nothing: the descriptions follow it.
  PlaneStream t(8);
  t.Bits({1}).IdentityCodes().Count(kBlockTypes, 1, kRevisionKCountKey).Bits({1}).Field(6, 4);
  t.Count(kSubTypes, 0, kRevisionKCountKey).Count(kColours, 1).Bits({1}).Colour(12);
  t.Close({kPatterns, kXOffsets, kYOffsets, kIntraDc, kInterDc, kRuns});
  PlaneFixture g(8, 8);
  g.Decode(t.Bytes(), 0, 'k');
  for (uint8_t v : g.dst) EXPECT_EQ(v, 12);
}

TEST(Blocks, PastTheDataEndBlocksAreSkipped) {
  // A row of 64 fills whose colour chunk says 64 entries but whose data ends after 2 words: the
  // colour bundle closes (colours 0 from then), and once the reader's next word lies past the
  // data end the remaining blocks write nothing.
  PlaneStream s(512);
  s.IdentityCodes().Count(kBlockTypes, 64).Bits({1}).Field(6, 4);
  s.Close({kSubTypes});
  s.Count(kColours, 64).Bits({0}).Colour(9).Colour(9);
  std::vector<uint8_t> bytes = s.Bytes();
  PlaneFixture f(512, 8);
  f.Decode(bytes);
  // No colour entry survives the close: the fills that ran before the data end wrote 0.
  uint32_t written = 0;
  for (uint32_t b = 0; b < 64; ++b)
    if (f.At(8 * b, 0) != 0xEE) {
      EXPECT_EQ(f.At(8 * b, 0), 0);
      ++written;
    }
  EXPECT_LT(written, 64u);
}

}  // namespace
}  // namespace vexo::video1
