// Test side of the pixel copy: hand-made movies with their own frame buffers, and a per-pixel
// reference conversion written straight from the colour rules (set-up, 9-3-3-1 chroma, 2x2
// dither, clamps, layouts), independent of the library's row structure.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/movie.h"

namespace vexo::test {

// Built-in matrices (slots: cR -> R,G,B,A; cB -> R,G,B,A; constants R,G,B,A; Y -> R,G,B,A).
inline constexpr float kVideoRange[16] = {1.595795f,  -0.8134766f, 0, 0, 0, -0.391449f, 2.017822f, 0,
                                          -0.8740694f, 0.5317823f, -1.085911f, 1,
                                          1.164124f,  1.164124f,  1.164124f, 0};
inline constexpr float kFullRange[16] = {1.402f,     -0.71414f,  0, 0, 0, -0.34414f, 1.772f, 0,
                                         -0.703749f, 0.5312151f, -0.8894745f, 1, 1, 1, 1, 0};

// A frame of random (or flat) planes and a movie record that shows it as its current frame.
struct TestMovie {
  uint32_t Width = 0, Height = 0;
  std::vector<uint8_t> Y, Cr, Cb, A;  // exact-size planes: reading past the last row is caught
  uint32_t LumaPitch = 0, ChromaPitch = 0;
  VexoFrameBufferSet Set{};
  std::unique_ptr<Movie> Record = std::make_unique<Movie>();

  TestMovie(uint32_t width, uint32_t height, bool alpha, uint32_t pad = 0) {
    Width = width;
    Height = height;
    LumaPitch = width + pad;
    ChromaPitch = (width + 1) / 2 + pad;
    Y.assign(size_t(LumaPitch) * height, 0);
    Cr.assign(size_t(ChromaPitch) * ((height + 1) / 2), 128);
    Cb.assign(Cr.size(), 128);
    if (alpha) A.assign(Y.size(), 255);
    Set.BufferCount = 2;
    Set.LumaWidth = width;
    Set.LumaHeight = height;
    Set.ChromaWidth = (width + 1) / 2;
    Set.ChromaHeight = (height + 1) / 2;
    Set.CurrentBuffer = 1;  // buffer 0 stays empty: the copy must read the current one
    VexoPlane* p = Set.Buffers[1];
    p[VEXO_PLANE_Y] = {Y.data(), 1, LumaPitch};
    p[VEXO_PLANE_CR] = {Cr.data(), 1, ChromaPitch};
    p[VEXO_PLANE_CB] = {Cb.data(), 1, ChromaPitch};
    if (alpha) p[VEXO_PLANE_ALPHA] = {A.data(), 1, LumaPitch};
    Movie& m = *Record;
    std::memset(static_cast<void*>(&m), 0, sizeof(Movie));
    m.FrameWidth = width;
    m.FrameHeight = height;
    m.FrameCount = 100;
    m.CurrentFrame = 1;
    m.RateNumerator = 30;
    m.RateDenominator = 1;
    m.TwoFrameTime = 66;
    m.FrameBufferSet = &Set;
    m.CopyStart = 0xFFFFFFFFu;
    std::memcpy(m.ColourMatrix, kVideoRange, sizeof(kVideoRange));
  }

  void Randomise(std::mt19937& rng) {
    // Mostly random bytes, with runs of the extreme values 0 and 255.
    auto fill = [&](std::vector<uint8_t>& v) {
      for (auto& b : v) {
        const uint32_t r = rng();
        b = (r & 0x700) == 0 ? ((r & 1) ? 255 : 0) : uint8_t(r);
      }
    };
    fill(Y);
    fill(Cr);
    fill(Cb);
    fill(A);
  }

  HVEXO Handle() { return ToHandle(Record.get()); }
  Movie& M() { return *Record; }
};

struct RefLayout {
  uint32_t Bytes;          // 0: unsupported
  int Order[4];            // 32-bit: byte index of R, G, B, A
  int Position[4], Count[4];  // 16-bit: fields of R, G, B, A
};

inline RefLayout LayoutOf(uint32_t code) {
  switch (code) {
    case 3: case 5: return {4, {2, 1, 0, 3}, {}, {8, 8, 8, 8}};
    case 4: case 6: return {4, {0, 1, 2, 3}, {}, {8, 8, 8, 8}};
    case 12: return {4, {1, 2, 3, 0}, {}, {8, 8, 8, 8}};
    case 8: case 9: return {2, {}, {10, 5, 0, 15}, {5, 5, 5, 1}};
    case 10: return {2, {}, {11, 5, 0, 0}, {5, 6, 5, 0}};
    default: return {0, {}, {}, {}};
  }
}

// Round half away from zero; values past the 16-bit range (extreme file matrices) saturate.
inline int16_t RefQuantise(float v) { return int16_t(std::clamp(std::round(v), -32768.0f, 32767.0f)); }
inline int32_t MulHi(int32_t a, int32_t b) { return (int32_t(int16_t(a)) * int16_t(b)) >> 16; }

// Reference conversion of the current frame of `t` with copy flags `flags` (already combined
// with the movie's flags).
struct Reference {
  // Per colour R, G, B: coefficient on the red-role and blue-role chroma plane, base offset.
  int16_t YCoef = 0, OnRed[3] = {}, OnBlue[3] = {}, Base[3] = {};
  bool PlanesExchanged = false;  // the red-role plane is cB
  RefLayout Layout{};
  bool LumaAlpha = false;        // luma read from the alpha plane and alpha from the luma plane

  Reference(const TestMovie& t, uint32_t flags) {
    const float* m = t.Record->ColourMatrix;
    const uint32_t code = flags & 15;
    Layout = LayoutOf(code);
    const bool same_y = m[12] == m[13] && m[13] == m[14];
    const bool normal = same_y && m[2] == 0 && m[4] == 0;
    const bool exchanged = same_y && !normal && m[0] == 0 && m[6] == 0;
    PlanesExchanged = exchanged;
    float red_role[3] = {exchanged ? m[4] : m[0], exchanged ? m[5] : m[1], 0};
    float blue_role[3] = {0, exchanged ? m[1] : m[5], exchanged ? m[2] : m[6]};
    float k[3] = {m[8], m[9], m[10]};
    float y = m[12];
    if (flags & 0x20000) {
      for (int c = 0; c < 3; ++c) {
        k[c] = k[c] + (red_role[c] + blue_role[c]) * 0.5019608f;
        red_role[c] = blue_role[c] = 0;
      }
    }
    if (!normal && !exchanged) {
      for (int c = 0; c < 3; ++c) red_role[c] = blue_role[c] = k[c] = 0;
      y = 0;
      k[(code == 3 || code == 5) ? 2 : 0] = 1.0f;  // output channel 0 at its maximum
    }
    YCoef = RefQuantise(y * 4096);
    for (int c = 0; c < 3; ++c) {
      OnRed[c] = RefQuantise(red_role[c] * 4096);
      OnBlue[c] = RefQuantise(blue_role[c] * 4096);
      Base[c] = RefQuantise(k[c] * 2048);
    }
    LumaAlpha = (flags & 0x800) && !t.A.empty();
  }

  // Vertical then horizontal chroma mix of pixel (x, y): 16 x the interpolated sample.
  static int32_t ChromaU(const TestMovie& t, const std::vector<uint8_t>& plane, uint32_t x,
                         uint32_t y) {
    const uint32_t rows = (t.Height + 1) / 2, last_col = (t.Width + 1) / 2 - 1;
    const uint32_t c = y / 2;
    uint32_t f = c;
    if ((y & 1) && c + 1 < rows) f = c + 1;
    if (!(y & 1) && y >= 2) f = c - 1;
    auto v = [&](uint32_t col) {
      return 3 * plane[size_t(c) * t.ChromaPitch + col] + plane[size_t(f) * t.ChromaPitch + col];
    };
    const uint32_t j = x / 2;
    const uint32_t n = (x & 1) ? std::min(j + 1, last_col) : (j > 0 ? j - 1 : 0);
    return 3 * v(j) + v(n);
  }

  // Writes pixel (x, y) of the frame in the layout at `out`.
  void Pixel(const TestMovie& t, uint32_t x, uint32_t y, uint8_t* out) const {
    const size_t at = size_t(y) * t.LumaPitch + x;
    const uint8_t luma = LumaAlpha ? t.A[at] : t.Y[at];
    const uint8_t alpha = t.A.empty() ? 255 : (LumaAlpha ? t.Y[at] : t.A[at]);
    const auto& red_plane = PlanesExchanged ? t.Cb : t.Cr;
    const auto& blue_plane = PlanesExchanged ? t.Cr : t.Cb;
    const int32_t ured = ChromaU(t, red_plane, x, y), ublue = ChromaU(t, blue_plane, x, y);
    const int32_t yt = MulHi(luma * 128, YCoef);
    int32_t s[3];
    for (int c = 0; c < 3; ++c) {
      const int dither_step = (y & 1) ? ((x & 1) ? 1 : 3) : ((x & 1) ? 2 : 0);
      const int32_t dither = dither_step << (9 - Layout.Count[c]);
      s[c] = int16_t(yt + MulHi(8 * ured, OnRed[c]) + MulHi(8 * ublue, OnBlue[c]) + Base[c] +
                     dither);
    }
    if (Layout.Bytes == 4) {
      for (int c = 0; c < 3; ++c) out[Layout.Order[c]] = uint8_t(std::clamp(s[c] >> 3, 0, 255));
      out[Layout.Order[3]] = alpha;
    } else {
      uint32_t w = 0;
      for (int c = 0; c < 3; ++c) {
        w += uint32_t(std::clamp(s[c], 0, 2047) >> (11 - Layout.Count[c])) << Layout.Position[c];
      }
      w += uint32_t(alpha >> (8 - Layout.Count[3])) << Layout.Position[3];
      out[0] = uint8_t(w);
      out[1] = uint8_t(w >> 8);
    }
  }
};

}  // namespace vexo::test
