// The encoder's bit writer and code writers against the decoder's bit reader and code readers,
// its tables against the decoder's, and the forward transform against the inverse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "encoder/codes.h"
#include "encoder/transform.h"
#include "video2/bit_reader.h"
#include "video2/coefficients.h"
#include "video2/dsp.h"

namespace vexo::enc {
namespace {

// Aligning to a word changes the writer, so a caller that needs the exact bit count must take it
// before calling this. The 16 zero bytes are part of the returned size, and callers pass them to
// the reader as valid data.
std::vector<uint8_t> Bytes(BitWriter& w) {
  w.AlignToWord();
  std::vector<uint8_t> b;
  w.AppendBytes(b);
  b.resize(b.size() + 16, 0);  // room for the reader's look-ahead
  return b;
}

TEST(EncoderBitWriter, FieldsReadBackInOrder) {
  std::mt19937 rng(7);
  BitWriter w;
  std::vector<std::pair<uint32_t, uint32_t>> fields;
  for (int i = 0; i < 5000; ++i) {
    // Widths run from 1 to 31, which keeps the shift in the mask below defined: a 32-bit shift of
    // a 32-bit value is not.
    const uint32_t n = 1 + rng() % 31;
    const uint32_t v = rng() & ((1u << n) - 1);
    fields.push_back({v, n});
    w.PutBits(v, n);
  }
  const uint64_t bits = w.BitCount();
  auto b = Bytes(w);
  // The bits round up to whole 32-bit words, plus the 16 bytes of padding. For example, 33 bits
  // take two words, so the size is 8 + 16 = 24.
  EXPECT_EQ((bits + 31) / 32 * 4 + 16, b.size());
  BitReader r;
  StartBitReader(r, b.data(), b.data() + b.size());
  for (auto [v, n] : fields) ASSERT_EQ(ReadBits(r, n), v);
}

TEST(EncoderBitWriter, FirstBitIsBitZeroOfALittleEndianWord) {
  BitWriter w;
  w.PutBits(1, 1);
  w.PutBits(0x5A, 8);
  w.AlignToWord();
  std::vector<uint8_t> b;
  w.AppendBytes(b);
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(b[0], 0xB5);  // 1 | 0x5A << 1
  // The nine bits are the 1 and then 0x5A. The top bit of 0x5A lands in bit 0 of this byte and is
  // zero, as is all the padding behind it.
  EXPECT_EQ(b[1], 0x00);
}

// Writes 4000 randomly chosen codes into one stream, then reads them back in the same order. Some
// codes depend on earlier ones, so writer and reader each carry their own state (the type list and
// the two previous patterns), which must start equal and advance in step.
TEST(EncoderCodes, EveryCodeReadsBackWithTheDecodersReaders) {
  std::mt19937 rng(11);
  BitWriter w;
  // What a, b and c hold depends on kind: the value expected back, plus whatever the reader needs
  // as input, such as the previous quantizer.
  struct Item {
    int kind;
    int32_t a, b, c;
  };
  std::vector<Item> items;
  uint8_t mtfW[4] = {2, 3, 1, 0};
  uint32_t p4 = 0, p16 = 0;
  for (int i = 0; i < 4000; ++i) {
    const int kind = int(rng() % 6);
    Item it{kind, 0, 0, 0};
    switch (kind) {
      case 0: {  // quantizer delta
        const int prev = int(rng() % 37), next = int(rng() % 37);
        PutQuantDelta(w, next - prev);
        it.a = prev, it.b = next;
        break;
      }
      case 1: {  // motion component, with escapes
        // One component in four is drawn from -65535 to 65535, the others from -300 to 300, so
        // both long and short codes occur.
        const int range = (rng() % 4 == 0) ? 65535 : 300;
        it.a = int(rng() % (2 * range + 1)) - range;
        PutMotionComponent(w, it.a);
        break;
      }
      case 2: {  // macroblock type
        it.a = int(rng() % 4);
        PutMbType(w, mtfW, uint32_t(it.a));
        break;
      }
      case 3: {  // four-bit pattern
        it.a = int(rng() % 16), it.b = int(rng() % 2);
        it.c = int(p4);
        p4 = PutPattern4(w, p4, uint32_t(it.a), it.b != 0);
        break;
      }
      case 4: {  // sixteen-bit pattern, either DC range
        it.a = int(rng() % 4 == 0 ? 0 : (rng() & 0xFFFF)), it.b = int(rng() % 2);
        // The DC range flag sits in bit 18, clear of the low 16 bits that the previous pattern is
        // merged into below. The read loop masks it out again with 0x40000.
        it.c = int(rng() % 2) ? 0x40000 : 0;
        const uint32_t prev = p16;
        p16 = PutPattern16(w, p16, uint32_t(it.a), it.b != 0, it.c != 0);
        it.c |= int(prev & 0xFFFF) << 0;  // remember previous in the low half
        items.push_back(it);
        // Bit 0 of b stays the run flag, which is why the read loop tests b & 1 and not b itself.
        items.back().b |= int(prev >> 16) << 1;  // and the upper half
        // The item is already in the list; leaving through break would push it a second time.
        continue;
      }
      default: {  // DC deltas of one plane
        it.a = int(rng() % 37);
        it.b = int(rng() % 2) ? 16 : 4;
        // Only the seed is stored, not up to 16 deltas. The read loop seeds the same generator and
        // repeats the draws, so the order there (any, then a and ng for each delta) must match
        // this one.
        it.c = int(rng());
        std::mt19937 local(uint32_t(it.c));
        const bool any = local() % 3 != 0;
        // A single bit says whether deltas follow. When it is 0 nothing else is written and the
        // reader must return all zeros.
        w.PutBit(any ? 1 : 0);
        if (any)
          for (int k = 0; k < it.b; ++k) {
            const uint32_t a = local() % 514;
            const bool ng = local() % 2;
            PutDcMagnitude(w, a, ng);
          }
        break;
      }
    }
    items.push_back(it);
  }
  auto b = Bytes(w);
  BitReader r;
  StartBitReader(r, b.data(), b.data() + b.size());
  uint8_t mtfR[4] = {2, 3, 1, 0};
  uint32_t r4 = 0, r16 = 0;
  // The assertions stop at the first mismatch, because one wrongly read code shifts the position
  // of everything after it.
  for (const Item& it : items) {
    switch (it.kind) {
      case 0: ASSERT_EQ(ReadQuantDelta(r, it.a), it.b); break;
      case 1: ASSERT_EQ(ReadMotionComponent(r), it.a); break;
      case 2: ASSERT_EQ(ReadMbType(r, mtfR), uint32_t(it.a)); break;
      case 3: {
        const uint32_t v = ReadPattern4(r, r4);
        ASSERT_EQ(v & 15u, uint32_t(it.a));
        // The run code matters only for a group with coded blocks.
        if (it.a != 0) {
          ASSERT_EQ((v >> 16) != 0, (it.b & 1) != 0) << "run code of a coded chroma group";
        }
        // The whole value is carried on, run half included, since the next pattern is read
        // relative to it.
        r4 = v;
        break;
      }
      case 4: {
        const uint32_t v = ReadPattern16(r, r16, uint32_t(it.c) & 0x40000);
        ASSERT_EQ(v & 0xFFFFu, uint32_t(it.a));
        // The upper half repeats the pattern when the run flag was set and is zero otherwise:
        // 0x00F3 with the flag reads back as 0x00F300F3.
        ASSERT_EQ(v >> 16, (it.b & 1) ? uint32_t(it.a) : 0u);
        r16 = v;
        break;
      }
      default: {
        std::mt19937 local(uint32_t(it.c));
        const bool any = local() % 3 != 0;
        int32_t got[16];
        ReadDcDeltas(r, uint32_t(it.b), it.a, got);
        for (int k = 0; k < it.b; ++k) {
          int32_t want = 0;
          if (any) {
            const uint32_t a = local() % 514;
            const bool ng = local() % 2;
            // Quantizers below 8 share the scale of entry 8, so q 3 uses entry 8 while q 20 uses
            // its own.
            want = a ? DcDeltaValue(a, ng, kDcScale[std::max(it.a, 8)]) : 0;
          }
          ASSERT_EQ(got[k], want) << "q " << it.a << " delta " << k;
        }
        break;
      }
    }
  }
}

TEST(EncoderCodes, EdgeVectorsInBothForms) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 400; ++trial) {
    const uint32_t length = 1 + rng() % 300;
    std::vector<uint8_t> bits(length);
    const int density = int(rng() % 5);
    // Density 0 gives all zeros, 4 gives even odds, and 1 to 3 set about one bit in 10, 20 or 30.
    for (auto& v : bits) v = density == 0 ? 0 : (density == 4 ? uint8_t(rng() & 1) : uint8_t(rng() % (10 * density) == 0));
    if (trial % 7 == 0)  // long runs of both values
      for (uint32_t i = 0; i < length; ++i) bits[i] = uint8_t((i / (1 + trial % 40)) & 1);
    // Each vector is written in both forms, and the reader is not told which: it has to find out
    // from the stream.
    for (uint32_t form = 1; form <= 2; ++form) {
      BitWriter w;
      PutEdgeVector(w, bits.data(), length, form);
      w.PutBits(0x2A5, 10);  // a marker right behind the vector
      auto b = Bytes(w);
      BitReader r;
      StartBitReader(r, b.data(), b.data() + b.size());
      std::vector<uint8_t> out((length + 1 + 7) / 8 + 1, 0);
      // Output starts at bit 1, not bit 0, so entry i lands in bit i + 1 and the vector straddles
      // byte boundaries: entry 7 is bit 0 of the second byte.
      ReadEdgeVector(r, out.data(), 1, length);
      for (uint32_t i = 0; i < length; ++i)
        ASSERT_EQ((out[(i + 1) / 8] >> ((i + 1) % 8)) & 1, bits[i]) << "form " << form << " bit " << i;
      ASSERT_EQ(ReadBits(r, 10), 0x2A5u) << "form " << form << " length " << length;
    }
  }
}

TEST(EncoderCodes, BlockLevelsDecodeToTheDequantisedCoefficients) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 600; ++trial) {
    const bool tableB = trial & 1;
    const int q = int(rng() % 37);
    // The table cycles every three trials and tableB alternates every two, so six trials cover all
    // combinations.
    const uint16_t(*table)[64] = trial % 3 == 0 ? kIntraLumaQuant : (trial % 3 == 1 ? kIntraChromaQuant : kInterQuant);
    int16_t levels[4][64] = {};
    uint32_t mask = 0;
    for (int blk = 0; blk < 4; ++blk) {
      const int fill = int(rng() % 5);
      if (fill == 0) continue;
      // Position 0 is left out because the DC value reaches the decoder separately, through dc.
      for (int p = 1; p < 64; ++p) {
        const bool set = fill == 4 ? true : rng() % (12 / fill) == 0;
        if (!set) continue;
        int m = rng() % 8 == 0 ? 1 + int(rng() % kMaxCodedLevel) : 1 + int(rng() % 6);
        levels[blk][p] = int16_t(rng() % 2 ? -m : m);
      }
      // A sparse fill can leave a block with no level at all, so the mask is built from the levels
      // themselves and not from fill.
      bool any = false;
      for (int p = 1; p < 64; ++p) any |= levels[blk][p] != 0;
      if (any) mask |= 1u << blk;
    }
    BitWriter w;
    for (int blk = 0; blk < 4; ++blk)
      if (mask & (1u << blk)) PutBlockLevels(w, tableB, levels[blk]);
    w.PutBits(0x155, 9);
    auto b = Bytes(w);
    BitReader r;
    StartBitReader(r, b.data(), b.data() + b.size());
    int16_t group[256];
    uint16_t info[4];
    const int32_t dc[4] = {100, -7, 2047, 0};
    // The upper half of the mask repeats the coded blocks when table B is in use: blocks 0 and 2
    // give 5, or 0x50005 with table B. The result packs each block's last coded position into one
    // byte, block 0 lowest.
    const uint32_t last = DecodeBlockCoefficients(mask | (tableB ? mask << 16 : 0), group, r, kZigzagScan, q, table, dc,
                                                  info, 0x8000);
    ASSERT_EQ(ReadBits(r, 9), 0x155u) << "trial " << trial;
    for (int blk = 0; blk < 4; ++blk) {
      int16_t want[64];
      DequantiseBlock(levels[blk], table, q, dc[blk], want);
      const uint32_t lp = (last >> (8 * blk)) & 0xFF;
      if (!(mask & (1u << blk))) {
        EXPECT_EQ(lp, 0u);
        continue;
      }
      int lastWant = 0;
      for (int p = 1; p < 64; ++p) if (levels[blk][p]) lastWant = p;
      ASSERT_EQ(lp, uint32_t(lastWant));
      for (int i = 0; i < 64; ++i) ASSERT_EQ(group[64 * blk + i], want[i]) << "trial " << trial << " block " << blk << " i " << i;
    }
  }
}

TEST(EncoderTables, EqualTheDecoders) {
  EXPECT_EQ(0, std::memcmp(kIntraLumaQuant, vexo::kIntraLumaQuant, sizeof kIntraLumaQuant));
  EXPECT_EQ(0, std::memcmp(kIntraChromaQuant, vexo::kIntraChromaQuant, sizeof kIntraChromaQuant));
  EXPECT_EQ(0, std::memcmp(kInterQuant, vexo::kInterQuant, sizeof kInterQuant));
  // Compared entry by entry after a cast, so the two tables need not share an element type.
  for (int q = 0; q < 37; ++q) EXPECT_EQ(int32_t(kDcScale[q]), vexo::kDcScale[q]);
}

TEST(EncoderTransform, ForwardThenDecoderInverseGivesTheBlockBack) {
  std::mt19937 rng(9);
  int worst = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    int16_t px[64];
    // Three kinds of block: noise from 0 to 255, a smooth ramp, and signed noise from -255 to 255
    // like a prediction difference.
    const int kind = trial % 3;
    for (int i = 0; i < 64; ++i)
      px[i] = int16_t(kind == 0 ? rng() % 256 : (kind == 1 ? 128 + (i % 8) * 9 - (i / 8) * 7 : int(rng() % 511) - 255));
    double c[64];
    ForwardTransform8x8(px, 8, c);
    int16_t coef[64];
    for (int i = 0; i < 64; ++i) coef[i] = int16_t(std::lround(c[i]));
    // The decoder's coefficient 0 is (DC + 4) << 3 with DC = 8 x the mean: the +4 is its rounding.
    const int dc = int(std::lround(c[0] / 8.0));
    // For a flat block of 100, c[0] is 6400, dc is 800 and the coefficient becomes 804 * 8 = 6432.
    coef[0] = int16_t((dc + 4) * 8);
    int16_t out[64];
    InverseTransform8x8Plain(coef, out, 8);
    for (int i = 0; i < 64; ++i) worst = std::max(worst, std::abs(out[i] - px[i]));
  }
  // Coefficients are rounded to integers before the inverse, so a difference of one per sample is
  // accepted.
  EXPECT_LE(worst, 1);
  // A flat block: coefficient 0 is 64 x the value and nothing else is set.
  int16_t flat[64];
  for (auto& v : flat) v = 100;
  double c[64];
  ForwardTransform8x8(flat, 8, c);
  EXPECT_NEAR(c[0], 6400.0, 1e-2);
  for (int i = 1; i < 64; ++i) EXPECT_NEAR(c[i], 0.0, 1e-2);
}

}  // namespace
}  // namespace vexo::enc
