// The encoder's quantiser (the tables are the decoder's).
#include <cmath>
#include <cstdlib>

#include "encoder/bit_writer.h"
#include "encoder/codes.h"
#include "encoder/transform.h"
#include "video2/dsp.h"

namespace vexo::enc {

int QuantiseBlock(const double coefficients[64], const uint16_t table[4][64], int q, double rounding,
                  int16_t levels[64]) {
  int count = 0;
  levels[0] = 0;
  const double scale = std::ldexp(1.0, q >> 2) / 128.0;
  for (int p = 1; p < 64; ++p) {
    const int i = kZigzagScan[p];
    const double step = table[q & 3][i] * scale;
    const double c = coefficients[i];
    int level = int(std::fabs(c) / step + rounding);
    if (level > kMaxCodedLevel) level = kMaxCodedLevel;
    levels[p] = int16_t(c < 0 ? -level : level);
    count += level != 0;
  }
  return count;
}

void DequantiseBlock(const int16_t levels[64], const uint16_t table[4][64], int q, int32_t dc,
                     int16_t coefficients[64]) {
  for (int i = 0; i < 64; ++i) coefficients[i] = 0;
  for (int p = 1; p < 64; ++p)
    if (levels[p] != 0) coefficients[kZigzagScan[p]] = Dequantise(levels[p], table, q, kZigzagScan[p]);
  coefficients[0] = int16_t(uint16_t(uint32_t(dc + 4) << 3));
}

}  // namespace vexo::enc

namespace vexo::enc {

namespace {

// Squared-error gain of each coefficient index: the pixel-domain energy of the decoder's inverse
// transform of a unit coefficient (measured once on a large impulse).
struct CoefficientGains {
  double g[64];
  CoefficientGains() {
    constexpr int kImpulse = 2048;
    for (int i = 0; i < 64; ++i) {
      int16_t in[64] = {}, out[64];
      in[i] = kImpulse;
      InverseTransform8x8Plain(in, out, 8);
      double e = 0;
      for (int16_t v : out) e += double(v) * double(v);
      g[i] = e / (double(kImpulse) * kImpulse);
    }
  }
};

// Weight of the level bits against the mode decision's lambda: levels cost more than their own
// bits (the block's pattern and class), and zeroing them measured better on real content at one
// and a half times the weight.
constexpr double kRdWeight = 1.5;

// Bits a coded block costs beyond its levels: its share of the plane's coded-block pattern.
constexpr double kBlockFlagBits = 2.0;

// Backward passes over the levels: a second pass revisits levels whose runs the first one
// shortened or lengthened (3 % fewer bits at equal PSNR with the whole-block drop on panned
// photographs; a third pass changes almost nothing).
constexpr int kLevelPasses = 2;

uint64_t LevelBits(const int16_t levels[64], int count) {
  if (count == 0) return 0;
  BitCounter c;
  PutBlockLevels(c, false, levels);
  return c.BitCount();
}

}  // namespace

int QuantiseBlockRd(const double coefficients[64], const uint16_t table[4][64], int q, double rounding,
                    double lambda, int16_t levels[64]) {
  static const CoefficientGains gains;
  // Start from the dead-zone levels; then, from the end of the block backwards, lower each level
  // by one step, or else drop it, wherever the saved bits are worth more than the added error.
  int count = QuantiseBlock(coefficients, table, q, rounding, levels);
  if (count == 0) return 0;
  uint64_t bits = LevelBits(levels, count);
  for (int pass = 0; pass < kLevelPasses; ++pass) {
    for (int p = 63; p >= 1; --p) {
      const int level = levels[p];
      if (level == 0) continue;
      const int i = kZigzagScan[p];
      const double c = coefficients[i];
      const double e0 = c - Dequantise(level, table, q, i);
      const int lower = level > 0 ? level - 1 : level + 1;
      const int candidates[2] = {lower, 0};
      for (int k = 0; k < (lower != 0 ? 2 : 1); ++k) {
        const int v = candidates[k];
        const double e1 = c - (v ? Dequantise(v, table, q, i) : 0);
        const double dd = gains.g[i] * (e1 * e1 - e0 * e0);
        levels[p] = int16_t(v);
        const int newCount = count - (v == 0);
        const uint64_t newBits = LevelBits(levels, newCount);
        if (dd + kRdWeight * lambda * (double(newBits) - double(bits)) < 0) {
          count = newCount;
          bits = newBits;
          break;
        }
        levels[p] = int16_t(level);
      }
    }
  }
  if (count == 0) return 0;
  // The whole block: without levels it also leaves the coded-block pattern.
  double dd = 0;
  for (int p = 1; p < 64; ++p) {
    if (levels[p] == 0) continue;
    const int i = kZigzagScan[p];
    const double c = coefficients[i], e0 = c - Dequantise(levels[p], table, q, i);
    dd += gains.g[i] * (c * c - e0 * e0);
  }
  if (dd < kRdWeight * lambda * (double(bits) + kBlockFlagBits)) {
    for (int p = 1; p < 64; ++p) levels[p] = 0;
    return 0;
  }
  return count;
}

}  // namespace vexo::enc
