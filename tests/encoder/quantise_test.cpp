// Rate-distortion quantisation: it only lowers the dead-zone levels, never spends more bits, and
// over many blocks lowers the rate-distortion cost measured on decoded pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "encoder/bit_writer.h"
#include "encoder/codes.h"
#include "encoder/transform.h"
#include "video2/dsp.h"

namespace vexo::enc {
namespace {

uint64_t Bits(const int16_t levels[64]) {
  for (int p = 1; p < 64; ++p)
    if (levels[p] != 0) {
      BitCounter c;
      PutBlockLevels(c, false, levels);
      return c.BitCount();
    }
  return 0;
}

// Squared pixel error of the decoded block against the one the coefficients describe.
double PixelError(const double coefficients[64], const int16_t levels[64], const uint16_t table[4][64], int q) {
  int16_t want[64], got[64], a[64], b[64];
  for (int i = 0; i < 64; ++i) a[i] = int16_t(std::lround(coefficients[i]));
  a[0] = 8224;  // the DC is coded apart; keep it the same on both sides
  DequantiseBlock(levels, table, q, 1024, b);
  InverseTransform8x8Plain(a, want, 8);
  InverseTransform8x8Plain(b, got, 8);
  double e = 0;
  for (int i = 0; i < 64; ++i) e += double(want[i] - got[i]) * double(want[i] - got[i]);
  return e;
}

TEST(RdQuantisation, LowersLevelsOnlyWhereTheCostFalls) {
  std::mt19937 rng(3);
  const uint16_t(*tables[3])[64] = {kIntraLumaQuant, kIntraChromaQuant, kInterQuant};
  double gained = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const int q = int(rng() % 37);
    const auto* table = tables[trial % 3];
    const double step = std::ldexp(1.0, q >> 2) * 8;
    double coef[64];
    std::normal_distribution<double> noise(0, step * (trial % 5 + 0.5));
    for (int i = 0; i < 64; ++i) coef[i] = noise(rng) / (1 + (i >> 3) + (i & 7));
    const double lambda = 0.12 * std::pow(2.0, q / 2.0) + 0.5;
    int16_t dz[64], rd[64], zeroLambda[64];
    const int n = QuantiseBlock(coef, table, q, 0.28, dz);
    const int m = QuantiseBlockRd(coef, table, q, 0.28, lambda, rd);
    ASSERT_EQ(QuantiseBlockRd(coef, table, q, 0.28, 0.0, zeroLambda), n);
    ASSERT_EQ(std::memcmp(dz, zeroLambda, sizeof(dz)), 0) << "no weight on bits: the dead-zone levels";
    int count = 0;
    for (int p = 1; p < 64; ++p) {
      ASSERT_LE(std::abs(rd[p]), std::abs(dz[p]));
      ASSERT_TRUE(rd[p] == 0 || (rd[p] > 0) == (dz[p] > 0));
      count += rd[p] != 0;
    }
    ASSERT_EQ(count, m);
    ASSERT_LE(Bits(rd), Bits(dz));
    const double costDz = PixelError(coef, dz, table, q) + lambda * double(Bits(dz));
    const double costRd = PixelError(coef, rd, table, q) + lambda * double(Bits(rd));
    gained += costDz - costRd;
  }
  EXPECT_GT(gained, 0.0);
}

}  // namespace
}  // namespace vexo::enc
