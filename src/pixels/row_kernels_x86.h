// Vector row kernels shared by the SSSE3 and AVX2 translation units. Everything here has
// internal linkage, so each unit gets its own copy compiled for its instruction set.
// The arithmetic is that of row_kernels.cpp (pixel_format.h), lane for lane: 16-bit wrapping
// adds, pmulhw for the products, packus / min-max for the final clamps.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "pixels/pixel_format.h"

namespace vexo {
namespace {

struct Consts128 {
  __m128i YCoef, C0, C1, C2, C3;
  __m128i D[3];  // dither of this row parity, per output channel
  __m128i W8, W24;  // byte weights of (near, far): 8 V and 24 V in one multiply-add
};

inline Consts128 LoadConsts128(const CopySetup& s, uint32_t parity) {
  Consts128 k;
  k.YCoef = _mm_set1_epi16(s.YCoef);
  k.C0 = _mm_set1_epi16(s.C0);
  k.C1 = _mm_set1_epi16(s.C1);
  k.C2 = _mm_set1_epi16(s.C2);
  k.C3 = _mm_set1_epi16(s.C3);
  for (int c = 0; c < 3; ++c) {
    k.D[c] = _mm_load_si128(reinterpret_cast<const __m128i*>(s.Dither[c][parity]));
  }
  k.W8 = _mm_set1_epi16(24 | 8 << 8);
  k.W24 = _mm_set1_epi16(72 | 24 << 8);
  return k;
}

// The carried value of the column left of a run: 8 V (the kernels work on 8 U = 24 V + 8 V'
// throughout, which the byte multiply-adds give without a scaling step).
inline int16_t CarryOf(int16_t left) { return static_cast<int16_t>(uint16_t(left) << 3); }

// Byte pairs (near, far) of 8 columns, one 16-bit lane per column.
inline __m128i ColumnPairs8(const uint8_t* near, const uint8_t* far) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(near)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(far)));
}

// 8 * U of the 16 pixels of a group, pixels 0-7 in lo and 8-15 in hi. `carry` holds 8 V of the
// column left of the group in lane 7 and gets this group's 8 V. The values cannot overflow:
// 8 U is at most 32640.
inline void ChromaGroup128(const Consts128& k, const uint8_t* near, const uint8_t* far,
                           __m128i& carry, __m128i& lo, __m128i& hi) {
  const __m128i p = ColumnPairs8(near, far);
  const __m128i v8 = _mm_maddubs_epi16(p, k.W8);
  const __m128i v24 = _mm_maddubs_epi16(p, k.W24);
  const __m128i vn8 = _mm_maddubs_epi16(ColumnPairs8(near + 1, far + 1), k.W8);
  const __m128i vp8 = _mm_alignr_epi8(v8, carry, 14);
  carry = v8;
  const __m128i ue = _mm_add_epi16(v24, vp8);
  const __m128i uo = _mm_add_epi16(v24, vn8);
  lo = _mm_unpacklo_epi16(ue, uo);
  hi = _mm_unpackhi_epi16(ue, uo);
}

// Channel sums s[c][half] of one group of 16 pixels.
template <bool kChroma>
inline void Sums128(const Consts128& k, const RowInput& in, uint32_t g, __m128i carry[2],
                    __m128i s[3][2]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.Luma + 16 * g));
  const __m128i yt[2] = {_mm_mulhi_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(y, zero), 7), k.YCoef),
                         _mm_mulhi_epi16(_mm_slli_epi16(_mm_unpackhi_epi8(y, zero), 7), k.YCoef)};
  for (int h = 0; h < 2; ++h) {
    s[0][h] = _mm_add_epi16(yt[h], k.D[0]);
    s[1][h] = _mm_add_epi16(yt[h], k.D[1]);
    s[2][h] = _mm_add_epi16(yt[h], k.D[2]);
  }
  if constexpr (kChroma) {
    __m128i u1[2], u2[2];
    ChromaGroup128(k, in.Near[0] + 8 * g, in.Far[0] + 8 * g, carry[0], u1[0], u1[1]);
    ChromaGroup128(k, in.Near[1] + 8 * g, in.Far[1] + 8 * g, carry[1], u2[0], u2[1]);
    for (int h = 0; h < 2; ++h) {
      s[0][h] = _mm_add_epi16(s[0][h], _mm_mulhi_epi16(u1[h], k.C0));
      s[1][h] = _mm_add_epi16(s[1][h], _mm_add_epi16(_mm_mulhi_epi16(u1[h], k.C1),
                                                     _mm_mulhi_epi16(u2[h], k.C2)));
      s[2][h] = _mm_add_epi16(s[2][h], _mm_mulhi_epi16(u2[h], k.C3));
    }
  }
}

inline __m128i Alpha128(const RowInput& in, uint32_t g) {
  return in.Alpha ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.Alpha + 16 * g))
                  : _mm_set1_epi8(char(0xFF));
}

inline __m128i ChannelBytes128(const __m128i s[2]) {
  return _mm_packus_epi16(_mm_srai_epi16(s[0], 3), _mm_srai_epi16(s[1], 3));
}

// Interleaves four byte vectors into 16 four-byte pixels.
inline void Store4x16(uint8_t* dest, __m128i b0, __m128i b1, __m128i b2, __m128i b3) {
  const __m128i lo01 = _mm_unpacklo_epi8(b0, b1), hi01 = _mm_unpackhi_epi8(b0, b1);
  const __m128i lo23 = _mm_unpacklo_epi8(b2, b3), hi23 = _mm_unpackhi_epi8(b2, b3);
  __m128i* d = reinterpret_cast<__m128i*>(dest);
  _mm_storeu_si128(d + 0, _mm_unpacklo_epi16(lo01, lo23));
  _mm_storeu_si128(d + 1, _mm_unpackhi_epi16(lo01, lo23));
  _mm_storeu_si128(d + 2, _mm_unpacklo_epi16(hi01, hi23));
  _mm_storeu_si128(d + 3, _mm_unpackhi_epi16(hi01, hi23));
}

template <bool kAlphaFirst>
inline void Group32x128(const Consts128& k, const RowInput& in, uint32_t g, __m128i carry[2],
                        bool chroma, uint8_t* dest) {
  __m128i s[3][2];
  if (chroma) {
    Sums128<true>(k, in, g, carry, s);
  } else {
    Sums128<false>(k, in, g, carry, s);
  }
  const __m128i b0 = ChannelBytes128(s[0]), b1 = ChannelBytes128(s[1]), b2 = ChannelBytes128(s[2]);
  const __m128i a = Alpha128(in, g);
  if constexpr (kAlphaFirst) {
    Store4x16(dest, a, b0, b1, b2);
  } else {
    Store4x16(dest, b0, b1, b2, a);
  }
}

struct Bits128 {
  __m128i Shift[4];     // right shift of the clamped sum (alpha: of the alpha byte)
  __m128i Position[4];
  __m128i Max;
};

inline Bits128 LoadBits128(const CopySetup& s) {
  Bits128 b;
  for (int c = 0; c < 4; ++c) {
    b.Shift[c] = _mm_cvtsi32_si128(c == 3 ? s.Shift[3] - 3 : s.Shift[c]);
    b.Position[c] = _mm_cvtsi32_si128(s.Position[c]);
  }
  b.Max = _mm_set1_epi16(2047);
  return b;
}

inline __m128i Field128(const Bits128& b, int c, __m128i s) {
  const __m128i clamped = _mm_min_epi16(_mm_max_epi16(s, _mm_setzero_si128()), b.Max);
  return _mm_sll_epi16(_mm_srl_epi16(clamped, b.Shift[c]), b.Position[c]);
}

inline void Group16x128(const Consts128& k, const Bits128& b, const RowInput& in, uint32_t g,
                        __m128i carry[2], bool chroma, uint8_t* dest) {
  __m128i s[3][2];
  if (chroma) {
    Sums128<true>(k, in, g, carry, s);
  } else {
    Sums128<false>(k, in, g, carry, s);
  }
  const __m128i a = Alpha128(in, g);
  const __m128i zero = _mm_setzero_si128();
  const __m128i aw[2] = {_mm_unpacklo_epi8(a, zero), _mm_unpackhi_epi8(a, zero)};
  __m128i* d = reinterpret_cast<__m128i*>(dest);
  for (int h = 0; h < 2; ++h) {
    __m128i w = _mm_sll_epi16(_mm_srl_epi16(aw[h], b.Shift[3]), b.Position[3]);
    w = _mm_add_epi16(w, Field128(b, 0, s[0][h]));
    w = _mm_add_epi16(w, Field128(b, 1, s[1][h]));
    w = _mm_add_epi16(w, Field128(b, 2, s[2][h]));
    _mm_storeu_si128(d + h, w);
  }
}

}  // namespace
}  // namespace vexo
