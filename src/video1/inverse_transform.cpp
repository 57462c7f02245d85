// Plain inverse DCT of first-generation blocks and its three writers. Everything is computed in
// wrapping 32-bit arithmetic (unsigned operations, read as signed only for the arithmetic shifts).
#include "video1/dsp.h"

namespace vexo::video1 {
namespace {

constexpr uint32_t kA1 = 2896, kA2 = 2217, kA3 = 3784, kA4 = uint32_t(-5352);

inline uint32_t Sra(uint32_t v, int n) { return uint32_t(int32_t(v) >> n); }

// One 1-D transform of x[0], x[step], ..., x[7 * step] in place.
inline void Transform8(uint32_t* x, int step) {
  const uint32_t x0 = x[0], x1 = x[step], x2 = x[2 * step], x3 = x[3 * step];
  const uint32_t x4 = x[4 * step], x5 = x[5 * step], x6 = x[6 * step], x7 = x[7 * step];
  const uint32_t a0 = x0 + x4, a1 = x0 - x4, a2 = x2 + x6, a3 = Sra(kA1 * (x2 - x6), 11);
  const uint32_t a4 = x5 + x3, a5 = x5 - x3, a6 = x1 + x7, a7 = x1 - x7;
  const uint32_t b0 = a4 + a6;
  const uint32_t b1 = Sra(kA3 * (a5 + a7), 11);
  const uint32_t b2 = Sra(kA4 * a5, 11) - b0 + b1;
  const uint32_t b3 = Sra(kA1 * (a6 - a4), 11) - b2;
  const uint32_t b4 = Sra(kA2 * a7, 11) + b3 - b1;
  x[0] = a0 + a2 + b0;
  x[step] = a1 + a3 - a2 + b2;
  x[2 * step] = a1 - a3 + a2 + b3;
  x[3 * step] = a0 - a2 - b4;
  x[4 * step] = a0 - a2 + b4;
  x[5 * step] = a1 - a3 + a2 - b3;
  x[6 * step] = a1 + a3 - a2 - b2;
  x[7 * step] = a0 + a2 - b0;
}

// The 64 pixel values, row by row, as wrapping 32-bit integers.
void Pixels(const int16_t* coefficients, const uint32_t* factors, uint32_t* v) {
  for (int i = 0; i < 64; ++i) v[i] = Sra(uint32_t(int32_t(coefficients[i])) * factors[i], 11);
  for (int column = 0; column < 8; ++column) {
    uint32_t* c = v + column;
    // A column without AC inputs transforms to its DC in every row (the full transform gives the
    // same); skipping it saves the multiplications.
    if ((c[8] | c[16] | c[24] | c[32] | c[40] | c[48] | c[56]) == 0) {
      for (int row = 1; row < 8; ++row) c[8 * row] = c[0];
      continue;
    }
    Transform8(c, 8);
  }
  for (int row = 0; row < 8; ++row) {
    uint32_t* r = v + 8 * row;
    Transform8(r, 1);
    for (int x = 0; x < 8; ++x) r[x] = Sra(r[x] + 127, 8);
  }
}

}  // namespace

void IdctPixels(const int16_t* coefficients, const uint32_t* factors, int32_t out[64]) {
  uint32_t v[64];
  Pixels(coefficients, factors, v);
  for (int i = 0; i < 64; ++i) out[i] = int32_t(v[i]);
}

void IdctPutPlain(uint8_t* dst, ptrdiff_t pitch, const int16_t* coefficients, const uint32_t* factors) {
  uint32_t v[64];
  Pixels(coefficients, factors, v);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * pitch + x] = uint8_t(v[8 * y + x]);
}

void IdctPutScaledPlain(uint8_t* dst, ptrdiff_t pitch, const int16_t* coefficients, const uint32_t* factors) {
  uint32_t v[64];
  Pixels(coefficients, factors, v);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) dst[y * pitch + x] = uint8_t(v[8 * (y >> 1) + (x >> 1)]);
}

void IdctAddPlain(uint8_t* dst, ptrdiff_t pitch, const int16_t* coefficients, const uint32_t* factors,
                  const uint8_t* ref, ptrdiff_t refPitch) {
  uint32_t v[64];
  Pixels(coefficients, factors, v);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) v[8 * y + x] += ref[y * refPitch + x];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * pitch + x] = uint8_t(v[8 * y + x]);
}

}  // namespace vexo::video1
