// Bit reader, bitstream codes and coefficient decoding against the worked examples.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "video2/bit_reader.h"
#include "video2/coefficients.h"
#include "video2/decode_context.h"

namespace vexo {
namespace {

// Packs a string of '0'/'1' (reading order) into bytes, least significant bit first.
std::vector<uint8_t> Bits(const std::string& s, size_t pad = 0) {
  std::vector<uint8_t> out((s.size() + 7) / 8 + pad, 0);
  size_t i = 0;
  for (char ch : s) {
    if (ch == ' ') continue;
    if (ch == '1') out[i >> 3] |= uint8_t(1u << (i & 7));
    ++i;
  }
  out.resize((i + 7) / 8 + pad);
  return out;
}

BitReader ReaderOf(const std::vector<uint8_t>& v) {
  BitReader r;
  StartBitReader(r, v.data(), v.data() + v.size());
  return r;
}

TEST(BitReader, ReadsLeastSignificantBitFirstAndZerosPastTheEnd) {
  const std::vector<uint8_t> data = {0x78, 0x56, 0x34, 0x12, 0xAB};
  BitReader r = ReaderOf(data);
  EXPECT_EQ(ReadBits(r, 4), 0x8u);
  EXPECT_EQ(ReadBits(r, 12), 0x567u);
  EXPECT_EQ(BitPosition(r), 16u);
  EXPECT_EQ(ReadBits(r, 16), 0x1234u);
  EXPECT_EQ(ReadBits(r, 8), 0xABu);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ReadBits(r, 32), 0u);  // past the end: zeros, no read
}

TEST(BitReader, AlignToWordDropsTheRestOfTheWordOnly) {
  const std::vector<uint8_t> data = {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0, 0x02};
  BitReader r = ReaderOf(data);
  AlignToWord(r);  // at a word boundary: nothing changes
  EXPECT_EQ(BitPosition(r), 0u);
  ReadBits(r, 3);
  AlignToWord(r);
  EXPECT_EQ(BitPosition(r), 32u);
  EXPECT_EQ(ReadBits(r, 8), 1u);
  AlignToWord(r);
  EXPECT_EQ(ReadBits(r, 8), 2u);
}

TEST(BitReader, NeverReadsPastAnUnpaddedEnd) {
  // A packet that ends exactly at the end of its memory: every byte count from 0 to 11.
  for (size_t n = 0; n < 12; ++n) {
    std::vector<uint8_t> exact(n, 0xA5);
    BitReader r;
    StartBitReader(r, exact.data(), exact.data() + n);
    uint64_t ones = 0;
    for (int i = 0; i < 200; ++i) ones += std::popcount(ReadBits(r, 7));
    EXPECT_EQ(ones, 4 * n);
  }
}

TEST(BitstreamCodes, MotionComponentExamples) {
  struct Case {
    const char* bits;
    int32_t value;
    uint32_t length;
  } cases[] = {
      {"1", 0, 1},         {"011", 1, 3},       {"010", -1, 3},     {"00110", 2, 5},
      {"00101", -3, 5},    {"0001111", 7, 7},
      // z = 9: v = 2^9 - 1 + r; r = 1 -> v = 512 -> +256
      {"000000000" "1" "100000000", 256, 19},
      // z = 9, r = 0 -> v = 511 (odd) -> -256
      {"000000000" "1" "000000000", -256, 19},
      // 16 zeros then u = 1 + 2*5: +(32768 + 5)
      {"0000000000000000" "1101000000000000", 32773, 32},
      {"0000000000000000" "0101000000000000", -32773, 32},
  };
  for (const Case& c : cases) {
    auto v = Bits(c.bits);
    BitReader r = ReaderOf(v);
    EXPECT_EQ(ReadMotionComponent(r), c.value) << c.bits;
    EXPECT_EQ(BitPosition(r), c.length) << c.bits;
  }
}

TEST(BitstreamCodes, QuantizerDelta) {
  struct Case {
    const char* bits;
    int32_t previous, result;
    uint32_t length;
  } cases[] = {
      {"1", 10, 10, 1},          {"010", 10, 11, 3},      {"011", 10, 9, 3},
      {"0010", 10, 12, 4},       {"00010" "0", 10, 13, 6}, {"00011" "1", 10, 6, 6},
      {"000011111" "1", 36, 0, 10},  // magnitude 5 + 31 = 36, negative
      {"000000000" "0", 0, 5, 10},
  };
  for (const Case& c : cases) {
    auto v = Bits(c.bits);
    BitReader r = ReaderOf(v);
    EXPECT_EQ(ReadQuantDelta(r, c.previous), c.result) << c.bits;
    EXPECT_EQ(BitPosition(r), c.length) << c.bits;
  }
}

TEST(BitstreamCodes, DcDeltas) {
  int32_t out[4];
  {
    auto v = Bits("0");
    BitReader r = ReaderOf(v);
    ReadDcDeltas(r, 4, 20, out);
    EXPECT_EQ(BitPosition(r), 1u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], 0);
  }
  {
    // flag; 0 -> 0; "10" + sign 0 -> +1; "110" + sign 1 -> -2; eleven ones, a twelfth bit, r = 8
    // bits (all ones = 255) -> a = 255 + 256 + 2 = 513, sign 0. q = 3 uses the scale of q = 8.
    auto v = Bits("1" "0" "10" "0" "110" "1" "11111111111" "0" "11111111" "0");
    BitReader r = ReaderOf(v);
    ReadDcDeltas(r, 4, 3, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], (1 * 4096 + 512) >> 10);
    EXPECT_EQ(out[2], -((2 * 4096 + 512) >> 10));
    EXPECT_EQ(out[3], (513 * 4096 + 512) >> 10);
    EXPECT_EQ(BitPosition(r), 1u + 1 + 3 + 4 + 12 + 8 + 1);
  }
  {
    // c = 4 covers 4..5: "1111" "0" then one bit r = 1 -> 5, at q = 36 (scale 524288).
    auto v = Bits("1" "11110" "1" "0" "0" "0" "0");
    BitReader r = ReaderOf(v);
    ReadDcDeltas(r, 4, 36, out);
    EXPECT_EQ(out[0], (5 * 524288 + 512) >> 10);
  }
}

TEST(BitstreamCodes, MbTypeMoveToFront) {
  uint8_t list[4] = {2, 3, 1, 0};
  auto v = Bits("1" "01" "000" "001" "01");
  BitReader r = ReaderOf(v);
  EXPECT_EQ(ReadMbType(r, list), 2u);  // L[0]
  EXPECT_EQ(ReadMbType(r, list), 3u);  // L[1], list 3 2 1 0
  EXPECT_EQ(ReadMbType(r, list), 1u);  // L[2], list 3 1 2 0
  EXPECT_EQ(ReadMbType(r, list), 0u);  // L[3], list 3 1 0 2
  EXPECT_EQ(ReadMbType(r, list), 1u);  // L[1], list 1 3 0 2
  const uint8_t expected[4] = {1, 3, 0, 2};
  EXPECT_EQ(std::memcmp(list, expected, 4), 0);
}

TEST(BitstreamCodes, Patterns) {
  {
    auto v = Bits("1");
    BitReader r = ReaderOf(v);
    EXPECT_EQ(ReadPattern4(r, 0x30003u), 0x3000Fu);  // predicted, upper half carried over
  }
  {
    auto v = Bits("0" "1010" "1");
    BitReader r = ReaderOf(v);
    EXPECT_EQ(ReadPattern4(r, 0), 0x50005u);
  }
  {
    // previous with 16 set bits: nibble coding and inversion. Nibbles: 0 (coded 0000), skipped,
    // 1111, skipped; then x = 0.
    auto v = Bits("0" "0" "0000" "1" "0" "1111" "1" "0");
    BitReader r = ReaderOf(v);
    EXPECT_EQ(ReadPattern16(r, 0xFFFFu, 0), 0xFFFFu ^ 0x0F00u);
    EXPECT_EQ(BitPosition(r), 14u);
  }
  {
    // p = 4: 16 raw bits, x = 1 copies into the upper half.
    auto v = Bits("0" "1000000000000001" "1");
    BitReader r = ReaderOf(v);
    EXPECT_EQ(ReadPattern16(r, 0xF, 0), 0x80018001u);
  }
  {
    // Empty pattern with the wide-DC frame flag: no table-select bit.
    auto v = Bits("1");
    BitReader r = ReaderOf(v);
    EXPECT_EQ(ReadPattern16(r, 0, 0x40000u), 0u);
    EXPECT_EQ(BitPosition(r), 1u);
  }
}

TEST(BitstreamCodes, EdgeVectorRawAndRunForms) {
  {
    uint8_t out[2] = {};
    auto v = Bits("0" "1011");
    BitReader r = ReaderOf(v);
    ReadEdgeVector(r, out, 1, 4);
    EXPECT_EQ(out[0], 0x1A);  // bits 1..4 = 1,0,1,1
  }
  {
    // Length 1 in run form: flag 1, value 1, no length field.
    uint8_t out[1] = {};
    auto v = Bits("1" "1" "1");
    BitReader r = ReaderOf(v);
    ReadEdgeVector(r, out, 1, 1);
    EXPECT_EQ(out[0], 0x02);
    EXPECT_EQ(BitPosition(r), 3u);
  }
  {
    // Length 20: run of 1s (w = 5, minimum 7, r = 3 -> 10 ones, d = 3), then a run with the
    // implied opposite value 0 (a = 10, w = 4, minimum 5, r = 0 -> 5 zeros, d = 3), then a literal
    // group with the implied value 1 and four more bits 0 1 0 1.
    uint8_t out[3] = {};
    auto v = Bits("1" "1" "1" "11000" "1" "0000" "0" "0101");
    BitReader r = ReaderOf(v);
    ReadEdgeVector(r, out, 0, 20);
    uint32_t got = out[0] | (out[1] << 8) | (out[2] << 16);
    EXPECT_EQ(got, 0x3FFu | (1u << 15) | (1u << 17) | (1u << 19));
  }
  {
    // A damaged run longer than the vector is cut at its end.
    uint8_t out[4] = {};
    auto v = Bits("1" "1" "1" "1" "11111");
    BitReader r = ReaderOf(v);
    ReadEdgeVector(r, out, 1, 20);
    EXPECT_EQ(out[0] | (out[1] << 8) | (out[2] << 16) | (uint32_t(out[3]) << 24), 0x1FFFFEu);
  }
}

TEST(Coefficients, WorkedExample) {
  const std::vector<uint8_t> word = {0x59, 0x01, 0, 0};
  BitReader r = ReaderOf(word);
  int16_t group[256];
  const int32_t dc[4] = {0, 0, 0, 0};
  uint16_t info[4];
  const uint32_t last = DecodeBlockCoefficients(1, group, r, kZigzagScan, 0, kInterQuant, dc, info, 0);
  EXPECT_EQ(BitPosition(r), 9u);
  EXPECT_EQ(last, 2u);
  EXPECT_EQ(group[0], 32);
  EXPECT_EQ(group[8], 9);
  EXPECT_EQ(group[1], -19);
  for (int i = 2; i < 64; ++i)
    if (i != 8) {
      EXPECT_EQ(group[i], 0) << i;
    }
  EXPECT_EQ(info[0], 0x4000);
  EXPECT_EQ(info[1], 0x6000);
  EXPECT_EQ(info[2], 0x6000);
  EXPECT_EQ(info[3], 0x6000);
  for (int b = 1; b < 4; ++b) EXPECT_EQ(group[64 * b], 32);
}

TEST(Coefficients, DequantisationAndEdgeCases) {
  int16_t group[256];
  uint16_t info[4];
  {
    // q = 5 (row 1, shift 1): -1 at scan position 1 (index 8) of an inter block -> -22; +1 -> 22.
    auto v = Bits("1" "0" "1" "01");
    BitReader r = ReaderOf(v);
    const int32_t dc[4] = {-1, 0, 0, 0};
    DecodeBlockCoefficients(1, group, r, kZigzagScan, 5, kInterQuant, dc, info, 0);
    EXPECT_EQ(group[8], -22);
    auto w = Bits("1" "0" "0" "01");
    BitReader r2 = ReaderOf(w);
    DecodeBlockCoefficients(1, group, r2, kZigzagScan, 5, kInterQuant, dc, info, 0);
    EXPECT_EQ(group[8], 22);
  }
  {
    // Empty mask: nothing read, class 3, DC 2047 intra -> 0xE7FF.
    auto v = Bits("1111");
    BitReader r = ReaderOf(v);
    const int32_t dc[4] = {2047, 0, -1, 5};
    EXPECT_EQ(DecodeBlockCoefficients(0xFFFF0000u, group, r, kZigzagScan, 9, kIntraLumaQuant, dc, info, 0x8000), 0u);
    EXPECT_EQ(BitPosition(r), 0u);
    EXPECT_EQ(info[0], 0xE7FF);
    EXPECT_EQ(info[2], 0xFFFF);
    EXPECT_EQ(group[0], int16_t((2047 + 4) << 3));
    EXPECT_EQ(group[128], int16_t((-1 + 4) * 8));
  }
  {
    // Escape symbol 11 with run 63 from position 1 ends the block without a level.
    auto v = Bits("001101011" "111111");
    BitReader r = ReaderOf(v);
    const int32_t dc[4] = {0, 0, 0, 0};
    EXPECT_EQ(DecodeBlockCoefficients(1, group, r, kZigzagScan, 0, kInterQuant, dc, info, 0), 0u);
    EXPECT_EQ(BitPosition(r), 15u);
    EXPECT_EQ(info[0], 0x6000);
  }
  {
    // Escape run 58 to position 59 with a level, then symbol 13 (seven levels) stores 60..63 and
    // the block ends without another symbol. Levels: magnitude 1 ("0"), sign 0. Five levels and
    // DC -1 in an inter block: BlockInfo 0x3FFF.
    std::string s = "001101011" "010111" "0" "0" "00111";
    for (int i = 0; i < 4; ++i) s += "00";
    auto v = Bits(s);
    BitReader r = ReaderOf(v);
    const int32_t dc[4] = {-1, 0, 0, 0};
    const uint32_t last = DecodeBlockCoefficients(1, group, r, kZigzagScan, 0, kInterQuant, dc, info, 0);
    EXPECT_EQ(last, 63u);
    EXPECT_EQ(BitPosition(r), s.size());
    EXPECT_EQ(info[0], 0x3FFF);  // five levels: class 1, DC -1
  }
  {
    // Level prefix of eleven ones, the unexamined twelfth bit, nine 1 bits: 1025, and the second
    // run code selected by the upper half of the mask.
    auto v = Bits("1" "11111111111" "0" "111111111" "0" "011");
    BitReader r = ReaderOf(v);
    const int32_t dc[4] = {0, 0, 0, 0};
    DecodeBlockCoefficients(0x10001u, group, r, kZigzagScan, 0, kInterQuant, dc, info, 0);
    EXPECT_EQ(group[8], int16_t((1025 * 1193 + 64) >> 7));
    EXPECT_EQ(BitPosition(r), 1u + 12 + 9 + 1 + 3);
  }
}

TEST(DcPrediction, FirstMacroblockOfASliceAndWrapAround) {
  // 16 deltas all zero except block (0, 0) = +1 step; x = 0, no row above, intra.
  {
    std::string s = "1" "10" "0";
    for (int i = 1; i < 16; ++i) s += "0";
    auto v = Bits(s);
    BitReader r = ReaderOf(v);
    int32_t record[16] = {};
    TopDc top{};
    PredictDc(r, 16, record, &top, 8, kMbFirstColumn | kMbFirstRow, 0, 2047);
    const int32_t d = (4096 + 512) >> 10;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(record[i], 1024 + d) << i;
  }
  {
    // q = 36, magnitude 100: 51200 added to 1024 wraps in 16 bits (52224 - 65536 < 0): clamps to 0.
    // c = 8 -> k = 5: r = 100 - 2 - 32 = 66? 66 needs 7 bits, so use c = 9 (k = 6): r = 34.
    std::string s = "1" "111111111" "0" "010001" "0";
    for (int i = 1; i < 4; ++i) s += "0";
    auto v = Bits(s);
    BitReader r = ReaderOf(v);
    int32_t record[4] = {};
    TopDc top{};
    PredictDc(r, 4, record, &top, 36, kMbFirstColumn | kMbFirstRow, 0, 2047);
    EXPECT_EQ(record[0], 0);
  }
  {
    // Inter residual with the delta flag 0: all zero.
    auto v = Bits("0");
    BitReader r = ReaderOf(v);
    int32_t record[16];
    for (int32_t& x : record) x = 77;
    PredictDc(r, 16, record, nullptr, 10, 0xA8, -1023, 1023);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(record[i], 0);
  }
}

TEST(DcPrediction, MedianOfNeighbours) {
  // Chroma, all deltas absent, left column {100, 300}, top-left 50, top row {200, 400}.
  auto v = Bits("0");
  BitReader r = ReaderOf(v);
  int32_t record[4] = {0, 100, 0, 300};
  TopDc top{{50, 200, 400, 0, 0}};
  PredictDc(r, 4, record, &top, 10, 0, 0, 2047);
  // (0,0): MED(100, 200, 50) -> clamp(250, 50, 200) = 200
  EXPECT_EQ(record[0], 200);
  // (1,0): L = 200, T = 400, TL = 200 -> 400
  EXPECT_EQ(record[1], 400);
  // (0,1): L = 300, T = 200, TL = 100 -> clamp(400, 100, 300) = 300
  EXPECT_EQ(record[2], 300);
  // (1,1): L = 300, T = 400, TL = 200 -> 500 clamped to 400
  EXPECT_EQ(record[3], 400);
}

TEST(DcPrediction, BlockPixelDcRoundsUpInPairs) {
  uint8_t block[64];
  for (int i = 0; i < 64; ++i) block[i] = 100;
  EXPECT_EQ(BlockPixelDc(block, 8), 800);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) block[y * 8 + x] = uint8_t(y & 1);  // 0,1,0,1,... per column
  // avg(0,1) = 1 everywhere -> 1 per column -> 8
  EXPECT_EQ(BlockPixelDc(block, 8), 8);
}

}  // namespace
}  // namespace vexo
