// Bit reader, prefix codes, code descriptions and bundle chunks: the worked examples and the ways
// a bundle closes.
#include <gtest/gtest.h>

#include <vector>

#include "plane_fixture.h"
#include "video1/bit_reader.h"
#include "video1/codes.h"

namespace vexo::video1 {
namespace {

using testing::PlaneFixture;
using testing::PlaneStream;

WordReader ReaderOver(const std::vector<uint8_t>& bytes) {
  WordReader r;
  StartReader(r, bytes.data(), bytes.size(), 0);
  return r;
}

TEST(PrefixCodes, EveryLeafDecodesToItselfWithItsLength) {
  for (uint32_t code = 0; code < kCodeCount; ++code)
    for (uint32_t leaf = 0; leaf < 16; ++leaf) {
      enc::PlaneBitWriter w;
      w.Leaf(code, leaf);
      w.Field(0x5, 3);
      const std::vector<uint8_t> bytes = w.Bytes();
      WordReader r = ReaderOver(bytes);
      EXPECT_EQ(ReadLeaf(r, code), leaf) << "code " << code;
      EXPECT_EQ(ReadBits(r, 3), 0x5u) << "code " << code << " leaf " << leaf;
    }
}

TEST(PrefixCodes, FixedWordsInReadingOrder) {
  // Code 1, leaf 2 is 11000 (first bit first); code 2 is canonical 00, 01, 1000, 1001, 10100, ...
  EXPECT_EQ(kCodeWords[1][0], 0b0);
  EXPECT_EQ(kCodeWords[1][1], 0b0001);
  EXPECT_EQ(kCodeWords[1][2], 0b00011);
  EXPECT_EQ(kCodeWords[2][1], 0b10);    // "01"
  EXPECT_EQ(kCodeWords[2][2], 0b0001);  // "1000"
  EXPECT_EQ(kCodeWords[2][4], 0b00101); // "10100"
  EXPECT_EQ(kCodeWords[0][6], 6);       // code 0: the value itself, least significant bit first
}

// Reads a description from the given bits (after a 4-bit code number).
CodeDescription Describe(uint32_t code, const std::vector<std::pair<uint32_t, uint32_t>>& fields) {
  enc::PlaneBitWriter w;
  w.Field(code, 4);
  for (auto [v, n] : fields) w.Field(v, n);
  const std::vector<uint8_t> bytes = w.Bytes();
  WordReader r = ReaderOver(bytes);
  CodeDescription d;
  for (uint8_t& s : d.map.symbols) s = 0xEE;
  ReadCodeDescription(r, d);
  EXPECT_EQ(r.next, bytes.size());
  return d;
}

std::vector<uint32_t> Map(const CodeDescription& d) { return {d.map.symbols, d.map.symbols + 16}; }

TEST(CodeDescriptions, WorkedExamples) {
  const std::vector<uint32_t> identity = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  // Code 0 reads nothing more.
  {
    enc::PlaneBitWriter w;
    w.Field(0, 4);
    w.Field(0xF, 4);
    const std::vector<uint8_t> bytes = w.Bytes();
    WordReader r = ReaderOver(bytes);
    CodeDescription d;
    ReadCodeDescription(r, d);
    EXPECT_EQ(Map(d), identity);
    EXPECT_EQ(ReadBits(r, 4), 0xFu);
  }
  // Explicit list of one symbol, 5.
  EXPECT_EQ(Map(Describe(3, {{1, 1}, {0, 3}, {5, 4}})),
            (std::vector<uint32_t>{5, 0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  // Pairs without merging: all eight pair bits 0, then all 1.
  EXPECT_EQ(Map(Describe(7, {{0, 1}, {0, 2}, {0x00, 8}})), identity);
  EXPECT_EQ(Map(Describe(7, {{0, 1}, {0, 2}, {0xFF, 8}})),
            (std::vector<uint32_t>{1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14}));
  // One merge level: pairs (0,1) and (2,3) merged by the bits 1, 0, 1 take 2, 0, 3, then 1 without
  // a read; the other three merges take the left list whole (bits 0, 0).
  EXPECT_EQ(Map(Describe(7, {{0, 1}, {1, 2}, {0x00, 8}, {0b101, 3}, {0, 2}, {0, 2}, {0, 2}})),
            (std::vector<uint32_t>{2, 0, 3, 1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  // A list that repeats a symbol still yields sixteen symbols from 0..15.
  const CodeDescription repeated = Describe(3, {{1, 1}, {2, 3}, {4, 4}, {4, 4}, {4, 4}});
  for (uint8_t s : repeated.map.symbols) EXPECT_LT(s, 16);
}

// Bundles of an 8-wide plane fed from a written stream.
struct BundleFixture {
  explicit BundleFixture(uint32_t width = 8) : plane(width, 8), stream(width) {}
  PlaneBundles& Start(bool revisionK = false) {
    bytes = stream.Bytes();
    StartReader(r, bytes.data(), bytes.size(), 0);
    bundles.Start(plane.scratch.data(), plane.state.BundleSizes, plane.width, false, revisionK);
    return bundles;
  }
  PlaneFixture plane;
  PlaneStream stream;
  std::vector<uint8_t> bytes;
  WordReader r;
  PlaneBundles bundles;
};

TEST(Bundles, InterDcGroupOfWidthZeroRepeatsTheFirstValue) {
  BundleFixture f;
  f.stream.Close({kBlockTypes, kSubTypes, kColours, kPatterns, kXOffsets, kYOffsets, kIntraDc});
  f.stream.Count(kInterDc, 3).Field(5, 10).Bits({1}).Field(0, 4);  // -5, then a group of width 0
  f.stream.Close({kRuns});
  PlaneBundles& b = f.Start();
  b.Refill(f.r);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b.TakeDc(kInterDc), -5);
  EXPECT_TRUE(b.b[kInterDc].Empty());
  EXPECT_EQ(f.r.next, f.bytes.size());
}

TEST(Bundles, DcGroupsOfEightWithSignedDeltas) {
  BundleFixture f;
  f.stream.Close({kBlockTypes, kSubTypes, kColours, kPatterns, kXOffsets, kYOffsets});
  // 10 values: 2000, then a group of 8 with width 3 (+1, -2, 0, +7, -7, +3, 0, -1), then one of
  // width 0.
  f.stream.Count(kIntraDc, 10).Field(2000, 11).Field(3, 4);
  for (int d : {1, -2, 0, 7, -7, 3, 0, -1}) {
    f.stream.Field(uint32_t(d < 0 ? -d : d), 3);
    if (d != 0) f.stream.Bits({d < 0 ? 1u : 0u});
  }
  f.stream.Field(0, 4);
  f.stream.Close({kInterDc, kRuns});
  PlaneBundles& b = f.Start();
  b.Refill(f.r);
  for (int v : {2000, 2001, 1999, 1999, 2006, 1999, 2002, 2002, 2001, 2001}) EXPECT_EQ(b.TakeDc(kIntraDc), v);
}

TEST(Bundles, CapacityAndZeroCountsClose) {
  const uint32_t capacity = ((2 * 1 + 1039) & ~15u) / 2;  // an 8-wide plane: 520
  EXPECT_EQ(BundleCapacity(kIntraDc, 8), capacity);
  for (uint32_t n : {capacity + 1, 0u}) {
    BundleFixture f;
    f.stream.Close({kBlockTypes, kSubTypes, kColours, kPatterns, kXOffsets, kYOffsets});
    f.stream.Count(kIntraDc, n);
    PlaneBundles& b = f.Start();
    b.Refill(f.r);
    EXPECT_TRUE(b.b[kIntraDc].closed) << n;
    EXPECT_EQ(b.TakeDc(kIntraDc), 0);  // a closed bundle yields 0
  }
  BundleFixture f;
  f.stream.Close({kBlockTypes, kSubTypes, kColours, kPatterns, kXOffsets, kYOffsets});
  f.stream.Count(kIntraDc, capacity).Field(7, 11);
  for (uint32_t i = 1; i < capacity; i += 8) f.stream.Field(0, 4);
  f.stream.Close({kInterDc, kRuns});
  PlaneBundles& b = f.Start();
  b.Refill(f.r);
  EXPECT_FALSE(b.b[kIntraDc].closed);
  EXPECT_EQ(b.b[kIntraDc].end, capacity);
}

TEST(Bundles, CountWidthsAndCapacitiesFollowThePlaneWidth) {
  // An 8-wide chroma plane has width / 16 = 0 sub-block columns: 9-bit counts, capacity 512.
  EXPECT_EQ(BundleCountWidth(kSubTypes, 8), 9u);
  EXPECT_EQ(BundleCapacity(kSubTypes, 8), 512u);
  EXPECT_EQ(BundleCountWidth(kBlockTypes, 8), 10u);
  EXPECT_EQ(BundleCountWidth(kColours, 1280), 14u);  // 64 * 160 + 511 = 10751
  EXPECT_EQ(BundleCapacity(kColours, 1280), 64u * 160 + 512);
  EXPECT_EQ(BundleCapacity(kPatterns, 1280), (8u * 160 + 527) & ~15u);
  EXPECT_EQ(BundleCapacity(kRuns, 1280), 48u * 160 + 512);
  // Every capacity fits its buffer.
  for (uint32_t width : {8u, 16u, 104u, 224u, 1280u, 32768u}) {
    uint32_t sizes[kBundleCount];
    FirstGenBundleSizes(width, sizes);
    for (uint32_t k = 0; k < kBundleCount; ++k) {
      const uint32_t entry = (k == kIntraDc || k == kInterDc) ? 2 : 1;
      EXPECT_LE(BundleCapacity(BundleKind(k), width) * entry, sizes[k]) << width << " bundle " << k;
    }
  }
}

TEST(Bundles, RepeatCodesAndTheirLimit) {
  // Symbol 15 right after the header repeats type 0 (the chunk's starting last value) 32 times.
  {
    BundleFixture f(256);
    f.stream.Count(kBlockTypes, 32).Bits({0}).Symbol(15);
    PlaneBundles& b = f.Start();
    b.Refill(f.r);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(b.TakeByte(kBlockTypes), 0);
    EXPECT_TRUE(b.b[kBlockTypes].Empty());
  }
  // Type 6, repeated 4 times, then a repeat of 8 where only 3 entries are missing: the chunk
  // ends there with its 8 entries, the 3 unwritten ones from the (cleared) buffer.
  BundleFixture f(256);
  f.stream.Count(kBlockTypes, 8).Bits({0}).Symbol(6).Symbol(12).Symbol(13).Count(kSubTypes, 0);
  PlaneBundles& b = f.Start();
  b.Refill(f.r);
  EXPECT_EQ(b.b[kBlockTypes].end, 8u);
  for (int v : {6, 6, 6, 6, 6, 0, 0, 0}) EXPECT_EQ(b.TakeByte(kBlockTypes), v);
  EXPECT_TRUE(b.b[kSubTypes].closed);  // the next header was read right after the 13
}

TEST(Bundles, RevisionKCombinesTypeCounts) {
  BundleFixture f;
  f.stream.Count(kBlockTypes, 1, kRevisionKCountKey).Bits({1}).Field(9, 4);
  f.stream.Count(kSubTypes, 2, kRevisionKCountKey).Bits({1}).Field(3, 4);
  f.stream.Count(kColours, 0);
  PlaneBundles& b = f.Start(/*revisionK=*/true);
  b.Refill(f.r);
  EXPECT_EQ(b.b[kBlockTypes].end, 1u);
  EXPECT_EQ(b.TakeByte(kBlockTypes), 9);
  EXPECT_EQ(b.b[kSubTypes].end, 2u);
  EXPECT_TRUE(b.b[kColours].closed);
}

TEST(Bundles, ColoursUseTheHighNibbleContextAndTheOlderCoding) {
  // Context codes: context 0 uses code 0; context 3 an explicit map that swaps symbols 0 and 1.
  auto write = [](PlaneStream& s) {
    s.Field(0, 4).Field(0, 4);  // block types, sub-types
    for (int c = 0; c < 16; ++c) {
      if (c == 3) s.Field(2, 4).Bits({1}).Field(0, 3).Field(1, 4);  // map 1, 0, 2, 3, ...
      else s.Field(0, 4);
    }
    for (int i = 0; i < 5; ++i) s.Field(0, 4);  // low nibble, patterns, x, y, runs
    s.Close({kBlockTypes, kSubTypes});
    // Three colours: 0x35 (context 0); then under context 3 leaf 1 of code 2, which its map
    // makes symbol 0, and low nibble 2: 0x02; then under context 0 again: 0x8F.
    s.Count(kColours, 3).Bits({0}).Symbol(3).Symbol(5);
    s.w.Leaf(2, 1);
    s.Symbol(2).Symbol(8).Symbol(15);
  };
  for (bool old : {false, true}) {
    BundleFixture f;
    write(f.stream);
    f.bytes = f.stream.Bytes();
    StartReader(f.r, f.bytes.data(), f.bytes.size(), 0);
    f.bundles.Start(f.plane.scratch.data(), f.plane.state.BundleSizes, 8, old, false);
    f.bundles.ReadDescriptions(f.r);
    f.bundles.Refill(f.r);
    std::vector<int> got;
    for (int i = 0; i < 3; ++i) got.push_back(f.bundles.TakeByte(kColours));
    if (!old) {
      EXPECT_EQ(got, (std::vector<int>{0x35, 0x02, 0x8F}));
    } else {
      // h < 8: 128 + m; h >= 8: 128 - m, with m = (l + 16h) mod 128.
      EXPECT_EQ(got, (std::vector<int>{128 + 0x35, 128 + 0x02, 128 - 0x0F}));
    }
    EXPECT_EQ(f.bundles.colourContext, 8u);
  }
}

TEST(Bundles, DataEndInsideAChunkClosesTheBundle) {
  // A 40-entry run chunk whose symbols stop after 2 words of data: the bundle closes with no
  // entries, and nothing is read past the data end.
  BundleFixture f;
  f.stream.Close({kBlockTypes, kSubTypes, kColours, kPatterns, kXOffsets, kYOffsets, kIntraDc, kInterDc});
  f.stream.Count(kRuns, 40).Bits({0});
  for (int i = 0; i < 12; ++i) f.stream.Symbol(3);
  PlaneBundles& b = f.Start();
  b.Refill(f.r);
  EXPECT_TRUE(b.b[kRuns].closed);
  EXPECT_TRUE(b.b[kRuns].Empty());
  EXPECT_EQ(b.TakeByte(kRuns), 0);
}

TEST(BitReader, BytesPastThePacketReadAsZeroAndTheDataEndIsFourBytesOn) {
  const std::vector<uint8_t> bytes = {0xFF, 0xFF, 0xFF};  // a packet ending mid-word
  WordReader r = ReaderOver(bytes);
  EXPECT_EQ(ReadBits(r, 32), 0x00FFFFFFu);
  EXPECT_EQ(r.next, 4u);
  EXPECT_FALSE(PastDataEnd(r));  // data end = 3 + 4
  EXPECT_EQ(ReadBits(r, 1), 0u);
  EXPECT_EQ(r.next, 8u);
  EXPECT_TRUE(PastDataEnd(r));
}

}  // namespace
}  // namespace vexo::video1
