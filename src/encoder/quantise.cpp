// The encoder's quantiser (the tables are the decoder's).
#include <cmath>
#include <cstdlib>

#include "encoder/transform.h"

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
