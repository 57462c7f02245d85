// Forward 8x8 transform: the exact inverse (in real arithmetic) of the decoder's integer inverse
// transform, so that forward followed by the decoder's inverse returns the input up to the
// rounding of the integer steps.
#include <array>
#include <cmath>
#include <utility>

#include "encoder/transform.h"

namespace vexo::enc {

namespace {

// The decoder's one-dimensional inverse with the shifts taken as exact divisions.
std::array<double, 8> InverseRow(const std::array<double, 8>& x) {
  const double a0 = x[0] + x[4], a1 = x[0] - x[4];
  const double c = x[2] + x[2] / 4 + x[6] / 2;
  const double s = x[2] / 2 - (x[6] + x[6] / 4);
  const double e0 = a0 + c, e3 = a0 - c, e1 = a1 + s, e2 = a1 - s;
  const double m = x[1] + (x[3] + x[5]), n = x[1] - (x[3] + x[5]);
  const double l = x[3] - x[5] + x[7], g = x[3] - x[5] - x[7];
  const double r = m + m / 4 - m / 16 + l / 4;
  const double o = m / 4 - (l + l / 4 - l / 16);
  const double b = n + (g - g / 4 - g / 16);
  const double d = n - n / 4 - n / 16 - g;
  return {e0 + r, e1 + b, e2 + d, e3 + o, e3 - o, e2 - d, e1 - b, e0 - r};
}

struct ForwardMatrix {
  double f[8][8];  // f[frequency][sample]
  ForwardMatrix() {
    // a[sample][frequency] from unit impulses, then invert by Gauss-Jordan.
    double a[8][16] = {};
    for (int j = 0; j < 8; ++j) {
      std::array<double, 8> in{};
      in[j] = 1.0;
      const auto out = InverseRow(in);
      for (int k = 0; k < 8; ++k) a[k][j] = out[k];
    }
    for (int i = 0; i < 8; ++i) a[i][8 + i] = 1.0;
    for (int col = 0; col < 8; ++col) {
      int piv = col;
      for (int r = col + 1; r < 8; ++r)
        if (std::abs(a[r][col]) > std::abs(a[piv][col])) piv = r;
      for (int k = 0; k < 16; ++k) std::swap(a[col][k], a[piv][k]);
      const double p = a[col][col];
      for (int k = 0; k < 16; ++k) a[col][k] /= p;
      for (int r = 0; r < 8; ++r) {
        if (r == col) continue;
        const double m = a[r][col];
        for (int k = 0; k < 16; ++k) a[r][k] -= m * a[col][k];
      }
    }
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 8; ++j) f[i][j] = a[i][8 + j];
  }
};

const ForwardMatrix& Matrix() {
  static const ForwardMatrix m;
  return m;
}

// The matrix in single precision, with the factor 64 folded into the second pass.
struct FloatMatrix {
  float f[8][8], f64[8][8];
  FloatMatrix() {
    const ForwardMatrix& m = Matrix();
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 8; ++j) f[i][j] = float(m.f[i][j]), f64[i][j] = float(64.0 * m.f[i][j]);
  }
};

}  // namespace

void ForwardTransform8x8(const int16_t* src, int stride, double out[64]) {
  static const FloatMatrix m;
  // out = 64 * F * P^T * F^T with P^T[x][y] = src[y][x]; first along x, then along y.
  float t[8][8];  // t[u][y]
  for (int y = 0; y < 8; ++y) {
    float row[8];
    for (int x = 0; x < 8; ++x) row[x] = float(src[y * stride + x]);
    for (int u = 0; u < 8; ++u) {
      float s = 0;
      for (int x = 0; x < 8; ++x) s += m.f[u][x] * row[x];
      t[u][y] = s;
    }
  }
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) {
      float s = 0;
      for (int y = 0; y < 8; ++y) s += m.f64[v][y] * t[u][y];
      out[8 * u + v] = s;
    }
}

}  // namespace vexo::enc
