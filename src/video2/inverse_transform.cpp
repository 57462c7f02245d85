// Plain inverse transform: the reference for every faster variant. Every named intermediate is a
// 16-bit value (wrap-around), and only whole intermediates are shifted.
#include "video2/dsp.h"

namespace vexo {
namespace {

inline int16_t W(int32_t v) { return static_cast<int16_t>(v); }  // reduce modulo 2^16

// One-dimensional transform: frequencies x[0..7] -> samples y[0..7].
inline void T8(const int16_t x[8], int16_t y[8]) {
  const int16_t a0 = W(x[0] + x[4]);
  const int16_t a1 = W(x[0] - x[4]);
  const int16_t c = W(x[2] + (x[2] >> 2) + (x[6] >> 1));
  const int16_t s = W((x[2] >> 1) - (x[6] + (x[6] >> 2)));
  const int16_t e0 = W(a0 + c), e3 = W(a0 - c), e1 = W(a1 + s), e2 = W(a1 - s);
  const int16_t x35 = W(x[3] + x[5]);
  const int16_t m = W(x[1] + x35);
  const int16_t n = W(x[1] - x35);
  const int16_t l = W(x[3] - x[5] + x[7]);
  const int16_t g = W(x[3] - x[5] - x[7]);
  const int16_t r = W(m + (m >> 2) - (m >> 4) + (l >> 2));
  const int16_t o = W((m >> 2) - (l + (l >> 2) - (l >> 4)));
  const int16_t b = W(n + (g - (g >> 2) - (g >> 4)));
  const int16_t d = W(n - (n >> 2) - (n >> 4) - g);
  y[0] = W(e0 + r);
  y[7] = W(e0 - r);
  y[1] = W(e1 + b);
  y[6] = W(e1 - b);
  y[2] = W(e2 + d);
  y[5] = W(e2 - d);
  y[3] = W(e3 + o);
  y[4] = W(e3 - o);
}

// Two passes; 'used' = number of leading frequencies taken from the input in each direction
// (8 for the full transform, 4 for the reduced one, the rest read as zero).
inline void Transform2D(const int16_t* coefficients, int16_t* out, ptrdiff_t stride, int used) {
  int16_t t[8][8];  // t[x][v]
  for (int v = 0; v < 8; ++v) {
    int16_t in[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int16_t res[8];
    if (v < used)
      for (int u = 0; u < used; ++u) in[u] = coefficients[8 * u + v];
    T8(in, res);
    for (int x = 0; x < 8; ++x) t[x][v] = res[x];
  }
  for (int x = 0; x < 8; ++x) {
    int16_t res[8];
    T8(t[x], res);
    for (int y = 0; y < 8; ++y) out[y * stride + x] = static_cast<int16_t>(res[y] >> 6);
  }
}

}  // namespace

void InverseTransform8x8Plain(const int16_t* coefficients, int16_t* out, ptrdiff_t stride) {
  Transform2D(coefficients, out, stride, 8);
}

void InverseTransform8x8LowPlain(const int16_t* coefficients, int16_t* out, ptrdiff_t stride) {
  Transform2D(coefficients, out, stride, 4);
}

void InverseTransformDcPlain(const int16_t* coefficients, int16_t* out, ptrdiff_t stride) {
  const int16_t value = static_cast<int16_t>(coefficients[0] >> 6);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) out[y * stride + x] = value;
}

void InverseTransformGroupPlain(uint32_t lastPositions, const int16_t* group, int16_t* out, ptrdiff_t stride) {
  for (int i = 0; i < 4; ++i) {
    const uint32_t p = (lastPositions >> (8 * i)) & 0xFF;
    const int16_t* block = group + 64 * i;
    int16_t* dst = out + (i & 1) * 8 + (i >> 1) * 8 * stride;
    if (p == 0)
      InverseTransformDcPlain(block, dst, stride);
    else if (p <= 9)
      InverseTransform8x8LowPlain(block, dst, stride);
    else
      InverseTransform8x8Plain(block, dst, stride);
  }
}

void InverseTransformGroup(const TransformDsp& dsp, uint32_t lastPositions, const int16_t* group,
                           int16_t* out, ptrdiff_t stride) {
  dsp.Group(lastPositions, group, out, stride);
}

}  // namespace vexo
