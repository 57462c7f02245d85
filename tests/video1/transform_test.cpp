// DCT coefficients and residues as read from the stream, the dequantisation tables and the
// inverse DCT with its three writers.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "encoder/video1_bit_writer.h"
#include "video1/coefficients.h"
#include "video1/dsp.h"
#include "video1/tables.h"

namespace vexo::video1 {
namespace {

struct Read {
  std::vector<uint8_t> bytes;
  WordReader r;
  explicit Read(const enc::PlaneBitWriter& w) : bytes(w.Bytes()) { StartReader(r, bytes.data(), bytes.size(), 0); }
  uint64_t BitsRead() const { return r.next * 8 - r.count; }
};

enc::PlaneBitWriter Bits(uint32_t planes, std::initializer_list<uint32_t> bits) {
  enc::PlaneBitWriter w;
  w.Field(planes, 4);
  for (uint32_t b : bits) w.Bit(b);
  w.Field(0xABC, 12);  // whatever follows the block
  return w;
}

TEST(DctBlocks, WorkedExamples) {
  int16_t c[64];
  // No planes: only the DC (left alone) and zeros.
  {
    Read in(Bits(0, {}));
    std::fill(c, c + 64, int16_t(99));
    ReadDctBlock(in.r, c);
    EXPECT_EQ(c[0], 99);
    for (int i = 1; i < 64; ++i) EXPECT_EQ(c[i], 0);
    EXPECT_EQ(in.BitsRead(), 4u);
  }
  // One plane: three groups not opened, the single at scan 1 selected and negative, 2 and 3 not.
  {
    Read in(Bits(1, {0, 0, 0, 1, 1, 0, 0}));
    ReadDctBlock(in.r, c);
    for (int i = 1; i < 64; ++i) EXPECT_EQ(c[i], i == 1 ? -1 : 0) << i;
    EXPECT_EQ(in.BitsRead(), 4u + 7);
    EXPECT_EQ(ReadBits(in.r, 12), 0xABCu);
  }
  // One plane: the group at 4 opened; scan 4 (position 2) read at once as +1; 5, 6, 7 put in
  // front; the entry, now the rest of the group, not opened; the other five entries not selected.
  {
    Read in(Bits(1, {1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0}));
    ReadDctBlock(in.r, c);
    for (int i = 1; i < 64; ++i) EXPECT_EQ(c[i], i == 2 ? 1 : 0) << i;
    EXPECT_EQ(in.BitsRead(), 4u + 12);
  }
  // Two planes: the single at scan 2 becomes significant in plane 1 with value bits 1 (3),
  // sign 1: -3; the single at scan 3 in plane 0: +1.
  {
    Read in(Bits(2, {0, 0, 0, 0, 1, 1, 1, 0,  // plane 1: groups, single 1, single 2 (+ value 1, sign 1), single 3
                     0, 0, 0, 0, 1, 0}));     // plane 0: groups, single 1, single 3 (+ sign 0)
    ReadDctBlock(in.r, c);
    for (int i = 1; i < 64; ++i) EXPECT_EQ(c[i], i == kCoefficientScan[2] ? -3 : (i == kCoefficientScan[3] ? 1 : 0)) << i;
  }
}

TEST(Residues, OperationLimitStopsReadingAtOnce) {
  // Top plane 2 (mask 4): groups not opened, the quad at 0 opened, scan 0 significant and
  // negative: -4. With mask count 0 that first operation ends the block.
  enc::PlaneBitWriter w;
  w.Field(2, 3);
  for (uint32_t b : {0, 0, 0, 1, 0, 1}) w.Bit(b);
  w.Field(0x3FF, 10);
  Read in(w);
  int8_t residue[64];
  ReadResidue(in.r, 0, residue);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(residue[i], i == 0 ? -4 : 0) << i;
  EXPECT_EQ(in.BitsRead(), 9u);
}

TEST(Residues, RefinementsAddTowardsTheSign) {
  // Top plane 1: scan 1 becomes +2, scan 0 -2 (quad at 0: bits 0 (scan 0 now, sign 1), 0 (scan 1
  // now, sign 0), 1, 1); then plane 0: refinement bits 1 for scan 0 (-3) and 0 for scan 1, then
  // the walk: groups 0, 0, 0, singles at 2 and 3 (in front, most recent first: 3, then 2) 1 and
  // 0 (scan 3 now: sign 1, -1).
  enc::PlaneBitWriter w;
  w.Field(1, 3);
  for (uint32_t b : {0, 0, 0, 1, 0, 1, 0, 0, 1, 1,  // plane 1
                     1, 0, 1, 1, 0, 0, 0, 0})       // plane 0: refinements, singles 3 and 2, groups
    w.Bit(b);
  Read in(w);
  int8_t residue[64];
  ReadResidue(in.r, 127, residue);
  EXPECT_EQ(residue[kCoefficientScan[0]], -3);
  EXPECT_EQ(residue[kCoefficientScan[1]], 2);
  EXPECT_EQ(residue[kCoefficientScan[3]], -1);
  EXPECT_EQ(residue[kCoefficientScan[2]], 0);
}

TEST(Quantisers, FactorRowsAndListedExceptions) {
  const uint32_t intra0[8] = {65536, 90901, 85627, 91511, 65536, 61146, 48768, 24862};
  const uint32_t inter0[8] = {65536, 96582, 90979, 86695, 73728, 57928, 42118, 21472};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(kIntraFactors[0][i], intra0[i]);
    EXPECT_EQ(kInterFactors[0][i], inter0[i]);
  }
  // Every factor is the formula rounded, or one more at 84 entries in all.
  const double a[8] = {1, std::sqrt(2) * std::cos(M_PI / 16), std::sqrt(2) * std::cos(2 * M_PI / 16),
                       std::sqrt(2) * std::cos(3 * M_PI / 16), 1, std::sqrt(2) * std::cos(5 * M_PI / 16),
                       std::sqrt(2) * std::cos(6 * M_PI / 16), std::sqrt(2) * std::cos(7 * M_PI / 16)};
  const double step[16] = {1, 4.0 / 3, 5.0 / 3, 2, 8.0 / 3, 3.5, 4, 5, 6, 8, 12, 17, 22, 28, 34, 44};
  int plusOne = 0;
  for (const FactorTable* t : {&kIntraFactors, &kInterFactors})
    for (int q = 0; q < 16; ++q)
      for (int p = 0; p < 64; ++p) {
        // The base matrix entry, recovered from quantiser 0.
        const double m = double((*t)[0][p]) / (65536.0 * a[p >> 3] * a[p & 7] / 16.0);
        const double v = 65536.0 * a[p >> 3] * a[p & 7] * std::round(m) / 16.0 * step[q];
        const int64_t d = int64_t((*t)[q][p]) - int64_t(std::llround(v));
        EXPECT_TRUE(d == 0 || d == 1) << q << " " << p;
        plusOne += int(d);
      }
  EXPECT_EQ(plusOne, 84);
  EXPECT_EQ(kInterFactors[0][18], uint32_t(std::llround(65536.0 * a[2] * a[2] * 21 / 16.0)) + 1);
  EXPECT_EQ(kIntraFactors[5][33], uint32_t(std::llround(65536.0 * a[4] * a[1] * 29 / 16.0 * 3.5)) + 1);
}

TEST(InverseTransform, DcOf1024IsMidGrey) {
  int16_t c[64] = {1024};
  uint8_t out[16 * 16];
  IdctPutPlain(out, 8, c, kIntraFactors[0].data());
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], 128);
  IdctPutScaledPlain(out, 16, c, kIntraFactors[0].data());
  for (int i = 0; i < 256; ++i) EXPECT_EQ(out[i], 128);
}

TEST(InverseTransform, AddOfAZeroBlockCopiesTheReference) {
  int16_t c[64] = {};
  uint8_t ref[8 * 12], out[64];
  for (int i = 0; i < 96; ++i) ref[i] = uint8_t(i * 37);
  IdctAddPlain(out, 8, c, kInterFactors[0].data(), ref, 12);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(out[8 * y + x], ref[12 * y + x]);
}

TEST(InverseTransform, PixelValuesWrapModulo256) {
  int16_t c[64] = {2047};  // 2047 * 32 = 65504 -> 256 -> 0
  uint8_t ref[64], out[256];
  std::fill(ref, ref + 64, uint8_t(10));
  IdctPutPlain(out, 8, c, kIntraFactors[0].data());
  EXPECT_EQ(out[0], 0);
  IdctAddPlain(out, 8, c, kIntraFactors[0].data(), ref, 8);
  EXPECT_EQ(out[0], 10);
  c[0] = -8;  // -256 -> -1 -> 255
  IdctPutScaledPlain(out, 16, c, kIntraFactors[0].data());
  EXPECT_EQ(out[255], 255);
}

TEST(InverseTransform, IsAnInverseDctOfTheDequantisedCoefficients) {
  // The integer transform matches a floating-point orthonormal inverse DCT of c * M / 16 * S to
  // within rounding, for every quantiser (the encoder's forward transform relies on this).
  std::mt19937 rng(5);
  for (int iter = 0; iter < 200; ++iter) {
    const int q = iter % 16;
    int16_t c[64];
    for (int i = 0; i < 64; ++i) c[i] = int16_t(std::uniform_int_distribution<int>(-6, 6)(rng) * (i < 10 ? 4 : 1));
    c[0] = int16_t(std::uniform_int_distribution<int>(0, 1020 / (q + 1))(rng));
    int32_t pixels[64];
    IdctPixels(c, kIntraFactors[q].data(), pixels);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        double s = 0;
        for (int v = 0; v < 8; ++v)
          for (int u = 0; u < 8; ++u) {
            const double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
            const double f = double(kIntraFactors[q][8 * v + u]) / 65536.0 /
                             ((v ? std::sqrt(2) * std::cos(v * M_PI / 16) : 1) * (u ? std::sqrt(2) * std::cos(u * M_PI / 16) : 1));
            s += cu * cv / 4 * c[8 * v + u] * f * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
          }
        EXPECT_NEAR(pixels[8 * y + x], s, 1.5 + 0.02 * std::abs(s)) << iter << " " << x << "," << y;
      }
  }
}

}  // namespace
}  // namespace vexo::video1
