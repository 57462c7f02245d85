// The table-driven coefficient decoder against a literal reading of the coefficient syntax (one
// bit-reader call per field, run codes walked bit by bit), on random and skewed bit streams.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "video2/bit_reader.h"
#include "video2/coefficients.h"

namespace vexo {
namespace {

// Run codes in reading order; symbol 0..10 = run, 11 = escape, 12 = end of block, 13 = seven levels.
struct Code {
  uint32_t symbol;
  // Each table's codes are prefix-free and together cover every bit pattern, so ReadSymbol can
  // return on its first match and needs at most nine bits with kCodeA and eight with kCodeB.
  const char* bits;
};
const Code kCodeA[] = {{0, "1"},          {12, "01"},        {1, "000"},        {2, "0010"},
                       {13, "00111"},     {5, "0011000"},    {6, "0011001"},    {8, "00110111"},
                       {3, "001101000"},  {9, "001101001"},  {7, "001101010"},  {11, "001101011"},
                       {4, "001101100"},  {10, "001101101"}};
const Code kCodeB[] = {{0, "1"},        {1, "001"},      {12, "011"},     {2, "0000"},     {3, "0001"},
                       {4, "01000"},    {6, "01010"},    {7, "010010"},   {13, "010110"},  {5, "0100110"},
                       {11, "0100111"}, {8, "0101110"},  {9, "01011110"}, {10, "01011111"}};

uint32_t ReadSymbol(BitReader& r, const Code* codes) {
  std::string read;
  for (;;) {
    read += ReadBit(r) ? '1' : '0';
    for (size_t i = 0; i < 14; ++i)
      if (read == codes[i].bits) return codes[i].symbol;
  }
}

// Bits 0..3 of `mask` say which of the four blocks carry levels, and any bit in the upper half
// switches the whole group to kCodeB. The result packs each block's last level position into its
// own byte, zero meaning that it had no levels.
uint32_t LiteralDecode(uint32_t mask, int16_t* group, BitReader& r, int32_t q, const uint16_t (*quant)[64],
                       const int32_t* dc, uint16_t* info, uint16_t intraBit) {
  const Code* codes = (mask & 0xFFFF0000u) ? kCodeB : kCodeA;
  uint32_t result = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    int16_t* c = group + 64 * i;
    uint32_t count = 0, last = 0;
    if (mask & (1u << i)) {
      std::memset(c, 0, 128);
      // Position 0 is the DC, so levels start at 1. After symbol 13, `pending` counts the levels
      // of that batch including the current one: it falls from 7 to 1 over six further levels
      // before another symbol is read.
      uint32_t p = 1, pending = 0;
      while (p <= 63) {
        if (pending > 1) {
          --pending;
        } else {
          const uint32_t symbol = ReadSymbol(r, codes);
          uint32_t run = symbol;
          pending = 0;
          if (symbol == 11) run = ReadBits(r, 6);
          if (symbol == 12) break;
          if (symbol == 13) run = 0, pending = 7;
          p += run;
          // A run that passes 63 ends the block without a level being read, e.g. p = 60 with run
          // 5, and `last` keeps the previous level's position.
          if (p > 63) break;
        }
        uint32_t n = 0;
        while (n < 11 && ReadBit(r)) ++n;
        if (n == 11) ReadBit(r);  // the twelfth bit is consumed unseen
        // Prefixes of 0, 1 and 2 ones give 1, 2 and 3 directly. Longer ones add n - 2 bits,
        // leaving no gaps: n = 3 covers 4..5, n = 4 covers 6..9 and n = 11 covers 514..1025.
        uint32_t magnitude = n + 1;
        if (n > 2) magnitude = (1u << (n - 2)) + 2 + ReadBits(r, n - 2);
        const int32_t level = ReadBit(r) ? -int32_t(magnitude) : int32_t(magnitude);
        const uint32_t idx = kZigzagScan[p];
        // The low two bits of q pick the matrix row and the rest is the shift, done unsigned
        // because the product can be negative. With q = 5, level -3 and a matrix entry of 100:
        // -300 << 1 is -600, plus 64 is -536, and >> 7 rounds down to -5.
        c[idx] = int16_t(int32_t((uint32_t(level * int32_t(quant[q & 3][idx])) << ((q >> 2) & 31)) + 64u) >> 7);
        last = p++;
        ++count;
      }
    }
    c[0] = int16_t(uint16_t((uint32_t(dc[i]) + 4u) << 3));
    const uint32_t cls = count == 0 ? 3 : count <= 3 ? 2 : count <= 7 ? 1 : 0;
    // The DC keeps its low 13 bits and the count class sits in bits 13..14, so a DC of -1 with two
    // levels and no intra bit gives 0x5FFF.
    info[i] = uint16_t((uint32_t(dc[i]) & 0x1FFFu) | (cls << 13) | intraBit);
    result |= last << (8 * i);
  }
  return result;
}

// Streams whose bits are 1 with probability `ones` (1/2 gives uniform bytes; other values give
// long level prefixes or long runs of short codes).
std::vector<uint8_t> Stream(std::mt19937& rng, size_t bytes, double ones) {
  std::bernoulli_distribution bit(ones);
  std::vector<uint8_t> s(bytes);
  for (uint8_t& b : s)
    for (int k = 0; k < 8; ++k) b = uint8_t(b | (bit(rng) ? 1u << k : 0u));
  return s;
}

TEST(CoefficientDecoder, MatchesTheLiteralSyntaxOnRandomStreams) {
  std::mt19937 rng(77);
  const uint16_t (*tables[3])[64] = {kIntraLumaQuant, kIntraChromaQuant, kInterQuant};
  for (double ones : {0.5, 0.2, 0.35, 0.65, 0.85}) {
    // A few hundred groups from one stream; the last ones run into the end of the stream, where
    // the reader supplies zero bits.
    const std::vector<uint8_t> stream = Stream(rng, 6000, ones);
    BitReader fast, literal;
    StartBitReader(fast, stream.data(), stream.data() + stream.size());
    StartBitReader(literal, stream.data(), stream.data() + stream.size());
    for (int g = 0; g < 600; ++g) {
      uint32_t mask = rng() & 15;
      if (rng() & 1) mask |= mask << 16;
      const int32_t q = int32_t(rng() % 48);
      const auto* table = tables[rng() % 3];
      const uint16_t intraBit = (rng() & 1) ? 0x8000 : 0;
      int32_t dc[4];
      for (int32_t& d : dc) d = int32_t(rng() % 4095) - 2047;
      alignas(32) int16_t a[256], b[256];
      std::memset(a, 0x5A, sizeof(a));
      std::memset(b, 0x5A, sizeof(b));
      uint16_t infoA[4], infoB[4];
      const uint32_t lastA = DecodeBlockCoefficients(mask, a, fast, kZigzagScan, q, table, dc, infoA, intraBit);
      const uint32_t lastB = LiteralDecode(mask, b, literal, q, table, dc, infoB, intraBit);
      ASSERT_EQ(lastA, lastB) << "group " << g << " ones " << ones;
      // Both readers run on through the same stream, so a decoder that produced the right levels
      // but consumed a wrong number of bits would spoil every later group; this stops at the first
      // one.
      ASSERT_EQ(BitPosition(fast), BitPosition(literal)) << "group " << g;
      for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(infoA[i], infoB[i]);
        ASSERT_EQ(a[64 * i], b[64 * i]);
        // A block with no levels is compared by its DC alone, since LiteralDecode leaves the other
        // 63 values of an uncoded block at the fill pattern.
        if (((lastA >> (8 * i)) & 0xFF) != 0) {
          ASSERT_EQ(std::memcmp(a + 64 * i, b + 64 * i, 128), 0) << "group " << g << " block " << i;
        }
      }
    }
  }
}

// The parser hands levels to any consumer in stream order; a sparse consumer (positions and
// dequantised values) sees exactly the dense decoder's levels.
TEST(CoefficientDecoder, ParserFeedsASparseConsumer) {
  std::mt19937 rng(5);
  const std::vector<uint8_t> stream = Stream(rng, 4000, 0.45);
  BitReader sparse, dense;
  StartBitReader(sparse, stream.data(), stream.data() + stream.size());
  StartBitReader(dense, stream.data(), stream.data() + stream.size());
  for (int block = 0; block < 300; ++block) {
    const bool codeB = (block & 1) != 0;
    const int32_t q = block % 37;
    uint64_t positions = 0;
    std::vector<int16_t> values;
    auto sink = [&](uint32_t p, int32_t level) {
      positions |= uint64_t(1) << p;
      values.push_back(DequantiseLevel(level, kInterQuant[q & 3][kZigzagScan[p]], uint32_t(q >> 2)));
    };
    const BlockLevels got = codeB ? ParseBlockLevels<true>(sparse, sink) : ParseBlockLevels<false>(sparse, sink);
    alignas(32) int16_t c[256];
    uint16_t info[4];
    const int32_t dc[4] = {};
    // Only block 0 is coded; the upper half of the mask selects the same code table that the
    // template argument selected for the sparse parse.
    const uint32_t last = DecodeBlockCoefficients(codeB ? 0x10001u : 1u, c, dense, kZigzagScan, q, kInterQuant, dc, info, 0);
    ASSERT_EQ(got.last, last & 0xFF);
    ASSERT_EQ(got.count, values.size());
    ASSERT_EQ(BitPosition(sparse), BitPosition(dense));
    // Scan positions rise strictly within a block, so the k-th set bit of `positions` belongs to
    // the k-th value pushed by the sink.
    size_t k = 0;
    for (uint32_t p = 1; p < 64; ++p)
      if (positions >> p & 1) {
        ASSERT_EQ(c[kZigzagScan[p]], values[k++]) << "block " << block << " position " << p;
      }
  }
}

}  // namespace
}  // namespace vexo
