// AVX2 row kernels: two groups (32 pixels) per step, a last odd group with the 128-bit code.
//
// Lane layout of one step: the 16-bit vectors hold pixels 0-7 | 16-23 ("lo") and 8-15 | 24-31
// ("hi"), which is what unpacking 32 luma bytes and interleaving the even/odd chroma values give;
// packing lo with hi then yields the 32 channel bytes in pixel order.
#include "pixels/row_kernels_x86.h"

namespace vexo {

namespace {

struct Consts256 {
  __m256i YCoef, C0, C1, C2, C3;
  __m256i D[3];
};

inline Consts256 LoadConsts256(const CopySetup& s, uint32_t parity) {
  Consts256 k;
  k.YCoef = _mm256_set1_epi16(s.YCoef);
  k.C0 = _mm256_set1_epi16(s.C0);
  k.C1 = _mm256_set1_epi16(s.C1);
  k.C2 = _mm256_set1_epi16(s.C2);
  k.C3 = _mm256_set1_epi16(s.C3);
  for (int c = 0; c < 3; ++c) {
    k.D[c] = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(s.Dither[c][parity])));
  }
  return k;
}

// V = 3 * near + far of 16 columns, in column order.
inline __m256i VerticalMix16(const uint8_t* near, const uint8_t* far) {
  const __m256i n = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(near)));
  const __m256i f = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(far)));
  return _mm256_add_epi16(_mm256_add_epi16(n, _mm256_add_epi16(n, n)), f);
}

// 8 * U of 32 pixels in the lo/hi layout. `carry` holds the V of the column left of the pair
// in element 15 and gets this pair's V.
inline void ChromaPair256(const uint8_t* near, const uint8_t* far, __m256i& carry, __m256i& lo,
                          __m256i& hi) {
  const __m256i v = VerticalMix16(near, far);
  const __m256i vn = VerticalMix16(near + 1, far + 1);
  // [carry element 15, v0 .. v14]: shift v up by one element across the two lanes.
  const __m256i x = _mm256_permute2x128_si256(v, carry, 0x03);
  const __m256i vp = _mm256_alignr_epi8(v, x, 14);
  carry = v;
  const __m256i v3 = _mm256_add_epi16(v, _mm256_add_epi16(v, v));
  const __m256i ue = _mm256_add_epi16(v3, vp);
  const __m256i uo = _mm256_add_epi16(v3, vn);
  lo = _mm256_slli_epi16(_mm256_unpacklo_epi16(ue, uo), 3);
  hi = _mm256_slli_epi16(_mm256_unpackhi_epi16(ue, uo), 3);
}

// Channel sums s[c][lo/hi] of the pair of groups starting at group g.
template <bool kChroma>
inline void Sums256(const Consts256& k, const RowInput& in, uint32_t g, __m256i carry[2],
                    __m256i s[3][2]) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in.Luma + 16 * g));
  const __m256i yt[2] = {
      _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_unpacklo_epi8(y, zero), 7), k.YCoef),
      _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_unpackhi_epi8(y, zero), 7), k.YCoef)};
  for (int h = 0; h < 2; ++h) {
    s[0][h] = _mm256_add_epi16(yt[h], k.D[0]);
    s[1][h] = _mm256_add_epi16(yt[h], k.D[1]);
    s[2][h] = _mm256_add_epi16(yt[h], k.D[2]);
  }
  if constexpr (kChroma) {
    __m256i u1[2], u2[2];
    ChromaPair256(in.Near[0] + 8 * g, in.Far[0] + 8 * g, carry[0], u1[0], u1[1]);
    ChromaPair256(in.Near[1] + 8 * g, in.Far[1] + 8 * g, carry[1], u2[0], u2[1]);
    for (int h = 0; h < 2; ++h) {
      s[0][h] = _mm256_add_epi16(s[0][h], _mm256_mulhi_epi16(u1[h], k.C0));
      s[1][h] = _mm256_add_epi16(s[1][h], _mm256_add_epi16(_mm256_mulhi_epi16(u1[h], k.C1),
                                                           _mm256_mulhi_epi16(u2[h], k.C2)));
      s[2][h] = _mm256_add_epi16(s[2][h], _mm256_mulhi_epi16(u2[h], k.C3));
    }
  }
}

inline __m256i Alpha256(const RowInput& in, uint32_t g) {
  return in.Alpha ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in.Alpha + 16 * g))
                  : _mm256_set1_epi8(char(0xFF));
}

inline __m256i ChannelBytes256(const __m256i s[2]) {
  return _mm256_packus_epi16(_mm256_srai_epi16(s[0], 3), _mm256_srai_epi16(s[1], 3));
}

// Interleaves four byte vectors (pixel order) into 32 four-byte pixels.
inline void Store4x32(uint8_t* dest, __m256i b0, __m256i b1, __m256i b2, __m256i b3) {
  const __m256i lo01 = _mm256_unpacklo_epi8(b0, b1), hi01 = _mm256_unpackhi_epi8(b0, b1);
  const __m256i lo23 = _mm256_unpacklo_epi8(b2, b3), hi23 = _mm256_unpackhi_epi8(b2, b3);
  const __m256i q0 = _mm256_unpacklo_epi16(lo01, lo23);  // pixels 0-3 | 16-19
  const __m256i q1 = _mm256_unpackhi_epi16(lo01, lo23);  // 4-7 | 20-23
  const __m256i q2 = _mm256_unpacklo_epi16(hi01, hi23);  // 8-11 | 24-27
  const __m256i q3 = _mm256_unpackhi_epi16(hi01, hi23);  // 12-15 | 28-31
  __m256i* d = reinterpret_cast<__m256i*>(dest);
  _mm256_storeu_si256(d + 0, _mm256_permute2x128_si256(q0, q1, 0x20));
  _mm256_storeu_si256(d + 1, _mm256_permute2x128_si256(q2, q3, 0x20));
  _mm256_storeu_si256(d + 2, _mm256_permute2x128_si256(q0, q1, 0x31));
  _mm256_storeu_si256(d + 3, _mm256_permute2x128_si256(q2, q3, 0x31));
}

template <bool kAlphaFirst, bool kChroma>
void Row32Run(const CopySetup& setup, const RowInput& in, uint32_t parity, uint8_t* dest,
              uint32_t groups) {
  const Consts256 k = LoadConsts256(setup, parity);
  __m256i carry[2] = {_mm256_set1_epi16(in.Left[0]), _mm256_set1_epi16(in.Left[1])};
  uint32_t g = 0;
  for (; g + 2 <= groups; g += 2) {
    __m256i s[3][2];
    Sums256<kChroma>(k, in, g, carry, s);
    const __m256i b0 = ChannelBytes256(s[0]), b1 = ChannelBytes256(s[1]);
    const __m256i b2 = ChannelBytes256(s[2]), a = Alpha256(in, g);
    if constexpr (kAlphaFirst) {
      Store4x32(dest + 64 * g, a, b0, b1, b2);
    } else {
      Store4x32(dest + 64 * g, b0, b1, b2, a);
    }
  }
  if (g < groups) {
    const Consts128 k128 = LoadConsts128(setup, parity);
    __m128i carry128[2] = {_mm256_extracti128_si256(carry[0], 1),
                           _mm256_extracti128_si256(carry[1], 1)};
    Group32x128<kAlphaFirst>(k128, in, g, carry128, kChroma, dest + 64 * g);
  }
}

template <bool kAlphaFirst>
void Row32Avx2(const CopySetup& setup, const RowInput& in, uint32_t row_parity, uint8_t* dest,
               uint32_t groups) {
  if (in.Near[0]) {
    Row32Run<kAlphaFirst, true>(setup, in, row_parity, dest, groups);
  } else {
    Row32Run<kAlphaFirst, false>(setup, in, row_parity, dest, groups);
  }
}

template <bool kChroma>
void Row16Run(const CopySetup& setup, const RowInput& in, uint32_t parity, uint8_t* dest,
              uint32_t groups) {
  const Consts256 k = LoadConsts256(setup, parity);
  const Bits128 b = LoadBits128(setup);
  const __m256i max = _mm256_set1_epi16(2047);
  const __m256i zero = _mm256_setzero_si256();
  __m256i carry[2] = {_mm256_set1_epi16(in.Left[0]), _mm256_set1_epi16(in.Left[1])};
  uint32_t g = 0;
  for (; g + 2 <= groups; g += 2) {
    __m256i s[3][2];
    Sums256<kChroma>(k, in, g, carry, s);
    const __m256i a = Alpha256(in, g);
    const __m256i aw[2] = {_mm256_unpacklo_epi8(a, zero), _mm256_unpackhi_epi8(a, zero)};
    __m256i w[2];
    for (int h = 0; h < 2; ++h) {
      w[h] = _mm256_sll_epi16(_mm256_srl_epi16(aw[h], b.Shift[3]), b.Position[3]);
      for (int c = 0; c < 3; ++c) {
        const __m256i clamped = _mm256_min_epi16(_mm256_max_epi16(s[c][h], zero), max);
        w[h] = _mm256_add_epi16(
            w[h], _mm256_sll_epi16(_mm256_srl_epi16(clamped, b.Shift[c]), b.Position[c]));
      }
    }
    __m256i* d = reinterpret_cast<__m256i*>(dest + 32 * g);
    _mm256_storeu_si256(d + 0, _mm256_permute2x128_si256(w[0], w[1], 0x20));
    _mm256_storeu_si256(d + 1, _mm256_permute2x128_si256(w[0], w[1], 0x31));
  }
  if (g < groups) {
    const Consts128 k128 = LoadConsts128(setup, parity);
    __m128i carry128[2] = {_mm256_extracti128_si256(carry[0], 1),
                           _mm256_extracti128_si256(carry[1], 1)};
    Group16x128(k128, b, in, g, carry128, kChroma, dest + 32 * g);
  }
}

void Row16Avx2(const CopySetup& setup, const RowInput& in, uint32_t row_parity, uint8_t* dest,
               uint32_t groups) {
  if (in.Near[0]) {
    Row16Run<true>(setup, in, row_parity, dest, groups);
  } else {
    Row16Run<false>(setup, in, row_parity, dest, groups);
  }
}

}  // namespace

void InitPixelKernelsAvx2(PixelKernels& k) {
  k.Row32 = Row32Avx2<false>;
  k.Row32AlphaFirst = Row32Avx2<true>;
  k.Row16 = Row16Avx2;
}

}  // namespace vexo
