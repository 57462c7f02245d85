// AVX2 row kernels: two groups (32 pixels) per step, a last odd group with the 128-bit code.
//
// Lane layout of one step: the 16-bit vectors "lo" and "hi" hold pixels
//   lo: 0-3, 8-11 | 4-7, 12-15      hi: 16-19, 24-27 | 20-23, 28-31
// (low lane | high lane). Luma gets there by one dword permute of the 32 luma bytes before
// unpacking, chroma by the byte shuffles that gather each pixel's columns anyway. Packing lo with
// hi and interleaving the channels in-lane then yields whole runs of 8 pixels per 32-byte store,
// with no lane crossing at the end.
#include <array>

#include "pixels/row_kernels_x86.h"

namespace vexo {

namespace {

// Pixel (0..31) of the step held by element `e` (0..7) of lane `lane` of lo (`hi` false) or hi.
constexpr int PixelAt(bool hi, int lane, int e) { return (hi ? 16 : 0) + (e / 4) * 8 + lane * 4 + e % 4; }

// Byte indices that gather, for each pixel of a step, its own chroma column and its horizontal
// neighbour (left for even pixels, right for odd ones) from the step's chroma samples: the low
// lane holds columns -1..14 of the step, the high lane columns 1..16.
constexpr std::array<int8_t, 32> PairIndex(bool hi) {
  std::array<int8_t, 32> idx{};
  for (int lane = 0; lane < 2; ++lane) {
    const int first_col = lane == 0 ? -1 : 1;  // column of the lane's byte 0
    for (int e = 0; e < 8; ++e) {
      const int pixel = PixelAt(hi, lane, e);
      const int own = pixel / 2;
      const int neighbour = (pixel & 1) ? own + 1 : own - 1;
      idx[16 * lane + 2 * e] = static_cast<int8_t>(own - first_col);
      idx[16 * lane + 2 * e + 1] = static_cast<int8_t>(neighbour - first_col);
    }
  }
  return idx;
}
// Byte indices that widen 16 luma bytes (pixels 0-15 or 16-31 of a step) to the 16-bit elements
// of lo (or hi), zero-extended.
constexpr std::array<int8_t, 32> LumaIndex() {
  std::array<int8_t, 32> idx{};
  for (int lane = 0; lane < 2; ++lane) {
    for (int e = 0; e < 8; ++e) {
      idx[16 * lane + 2 * e] = static_cast<int8_t>(PixelAt(false, lane, e));
      idx[16 * lane + 2 * e + 1] = -128;  // zero
    }
  }
  return idx;
}
alignas(32) constexpr std::array<int8_t, 32> kLumaIndex = LumaIndex();
alignas(32) constexpr std::array<int8_t, 32> kPairIndexLo = PairIndex(false);
alignas(32) constexpr std::array<int8_t, 32> kPairIndexHi = PairIndex(true);

struct Consts256 {
  __m256i YCoef, C0, C1, C2, C3;
  __m256i D[3];
  __m256i WNear, WFar;  // byte weights of (own, neighbour): 8 U = 72 n + 24 n' + 24 f + 8 f'
  __m256i IndexLo, IndexHi;
  __m256i LumaIndex;
};

inline Consts256 LoadConsts256(const CopySetup& s, uint32_t parity) {
  Consts256 k;
  k.YCoef = _mm256_set1_epi16(s.YCoef);
  k.C0 = _mm256_set1_epi16(s.C0);
  k.C1 = _mm256_set1_epi16(s.C1);
  k.C2 = _mm256_set1_epi16(s.C2);
  k.C3 = _mm256_set1_epi16(s.C3);
  // Dither lane of each element: pixel & 7, the same for lo and hi.
  const __m256i dither_lanes = _mm256_setr_epi32(0, 1, 0, 1, 2, 3, 2, 3);
  for (int c = 0; c < 3; ++c) {
    k.D[c] = _mm256_permutevar8x32_epi32(
        _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(s.Dither[c][parity]))),
        dither_lanes);
  }
  k.WNear = _mm256_set1_epi16(72 | 24 << 8);
  k.WFar = _mm256_set1_epi16(24 | 8 << 8);
  k.IndexLo = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPairIndexLo.data()));
  k.IndexHi = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPairIndexHi.data()));
  k.LumaIndex = _mm256_load_si256(reinterpret_cast<const __m256i*>(kLumaIndex.data()));
  return k;
}

// The sources of one row, held in locals: the destination stores cannot alias them, so the
// loop keeps them in registers.
struct RowSources {
  const uint8_t* Luma;
  const uint8_t* Alpha;
  const uint8_t* Near[2];
  const uint8_t* Far[2];
  int16_t Left8[2];  // 8 V of the column left of the run
};

inline RowSources SourcesOf(const RowInput& in) {
  return {in.Luma, in.Alpha, {in.Near[0], in.Near[1]}, {in.Far[0], in.Far[1]},
          {CarryOf(in.Left[0]), CarryOf(in.Left[1])}};
}

// Chroma samples of one row for the step at column `col`: columns col-1..col+14 in the low lane,
// col+1..col+16 in the high lane. The first step of a run has no column col-1 to read: its byte
// is 0 there and the caller adds the carried left value instead.
template <bool kFirst>
inline __m256i StepSamples(const uint8_t* row, uint32_t col) {
  const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + col + 1));
  __m128i left;
  if constexpr (kFirst) {
    left = _mm_slli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + col)), 1);
  } else {
    left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + col - 1));
  }
  return _mm256_inserti128_si256(_mm256_castsi128_si256(left), right, 1);
}

// 8 * U of the 32 pixels of the step at column `col`, in the lo/hi layout. One multiply-add per
// row and half gives 24 V of the pixel's own column plus 8 V of its neighbour; the values cannot
// overflow (8 U is at most 32640).
template <bool kFirst>
inline void ChromaStep256(const Consts256& k, const uint8_t* near, const uint8_t* far,
                          int16_t left8, uint32_t col, __m256i& lo, __m256i& hi) {
  const __m256i n = StepSamples<kFirst>(near, col);
  const __m256i f = StepSamples<kFirst>(far, col);
  lo = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(n, k.IndexLo), k.WNear),
                        _mm256_maddubs_epi16(_mm256_shuffle_epi8(f, k.IndexLo), k.WFar));
  hi = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(n, k.IndexHi), k.WNear),
                        _mm256_maddubs_epi16(_mm256_shuffle_epi8(f, k.IndexHi), k.WFar));
  if constexpr (kFirst) {
    // Pixel 0 (element 0 of lo): its left neighbour is the carried column.
    lo = _mm256_add_epi16(lo, _mm256_zextsi128_si256(_mm_cvtsi32_si128(uint16_t(left8))));
  }
}

// 32 bytes of a step in pixel order to the order whose unpacking gives lo and hi (alpha).
inline __m256i StepOrder(__m256i bytes) {
  return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
}

// Channel sums s[c][lo/hi] of the pair of groups starting at group g.
template <bool kChroma, bool kFirst>
inline void Sums256(const Consts256& k, const RowSources& src, uint32_t g, __m256i s[3][2]) {
  __m256i yt[2];
  for (int h = 0; h < 2; ++h) {
    const __m256i bytes = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src.Luma + 16 * g + 16 * h)));
    const __m256i y = _mm256_shuffle_epi8(bytes, k.LumaIndex);
    yt[h] = _mm256_mulhi_epi16(_mm256_slli_epi16(y, 7), k.YCoef);
  }
  for (int h = 0; h < 2; ++h) {
    s[0][h] = _mm256_add_epi16(yt[h], k.D[0]);
    s[1][h] = _mm256_add_epi16(yt[h], k.D[1]);
    s[2][h] = _mm256_add_epi16(yt[h], k.D[2]);
  }
  if constexpr (kChroma) {
    __m256i u1[2], u2[2];
    ChromaStep256<kFirst>(k, src.Near[0], src.Far[0], src.Left8[0], 8 * g, u1[0], u1[1]);
    ChromaStep256<kFirst>(k, src.Near[1], src.Far[1], src.Left8[1], 8 * g, u2[0], u2[1]);
    for (int h = 0; h < 2; ++h) {
      s[0][h] = _mm256_add_epi16(s[0][h], _mm256_mulhi_epi16(u1[h], k.C0));
      s[1][h] = _mm256_add_epi16(s[1][h], _mm256_add_epi16(_mm256_mulhi_epi16(u1[h], k.C1),
                                                           _mm256_mulhi_epi16(u2[h], k.C2)));
      s[2][h] = _mm256_add_epi16(s[2][h], _mm256_mulhi_epi16(u2[h], k.C3));
    }
  }
}

template <bool kAlpha>
inline __m256i Alpha256(const RowSources& src, uint32_t g) {
  if constexpr (kAlpha) {
    return StepOrder(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src.Alpha + 16 * g)));
  } else {
    return _mm256_set1_epi8(char(0xFF));
  }
}

inline __m256i ChannelBytes256(const __m256i s[2]) {
  return _mm256_packus_epi16(_mm256_srai_epi16(s[0], 3), _mm256_srai_epi16(s[1], 3));
}

// Interleaves four byte vectors (step layout: lane bytes are pixels 0-3, 8-11, 16-19, 24-27 |
// 4-7, 12-15, 20-23, 28-31) into 32 four-byte pixels.
inline void Store4x32(uint8_t* dest, __m256i b0, __m256i b1, __m256i b2, __m256i b3) {
  const __m256i lo01 = _mm256_unpacklo_epi8(b0, b1), hi01 = _mm256_unpackhi_epi8(b0, b1);
  const __m256i lo23 = _mm256_unpacklo_epi8(b2, b3), hi23 = _mm256_unpackhi_epi8(b2, b3);
  __m256i* d = reinterpret_cast<__m256i*>(dest);
  _mm256_storeu_si256(d + 0, _mm256_unpacklo_epi16(lo01, lo23));  // pixels 0-3 | 4-7
  _mm256_storeu_si256(d + 1, _mm256_unpackhi_epi16(lo01, lo23));  // 8-11 | 12-15
  _mm256_storeu_si256(d + 2, _mm256_unpacklo_epi16(hi01, hi23));  // 16-19 | 20-23
  _mm256_storeu_si256(d + 3, _mm256_unpackhi_epi16(hi01, hi23));  // 24-27 | 28-31
}

// The 128-bit consts and carries for the last odd group g of a run.
inline __m128i LastGroupCarry(const RowInput& in, int p, uint32_t g) {
  if (g == 0 || in.Near[p] == nullptr) return _mm_set1_epi16(CarryOf(in.Left[p]));
  const uint32_t col = 8 * g - 1;
  return _mm_set1_epi16(CarryOf(static_cast<int16_t>(3 * in.Near[p][col] + in.Far[p][col])));
}

template <bool kAlphaFirst, bool kChroma, bool kAlpha, bool kFirst>
inline void Step32(const Consts256& k, const RowSources& src, uint32_t g, uint8_t* dest) {
  __m256i s[3][2];
  Sums256<kChroma, kFirst>(k, src, g, s);
  const __m256i b0 = ChannelBytes256(s[0]), b1 = ChannelBytes256(s[1]);
  const __m256i b2 = ChannelBytes256(s[2]), a = Alpha256<kAlpha>(src, g);
  if constexpr (kAlphaFirst) {
    Store4x32(dest, a, b0, b1, b2);
  } else {
    Store4x32(dest, b0, b1, b2, a);
  }
}

template <bool kAlphaFirst, bool kChroma, bool kAlpha>
void Row32Run(const CopySetup& setup, const RowInput& in, uint32_t parity, uint8_t* dest,
              uint32_t groups) {
  const Consts256 k = LoadConsts256(setup, parity);
  const RowSources src = SourcesOf(in);
  uint32_t g = 0;
  if (groups >= 2) {
    Step32<kAlphaFirst, kChroma, kAlpha, true>(k, src, 0, dest);
    g = 2;
  }
  for (; g + 2 <= groups; g += 2) {
    Step32<kAlphaFirst, kChroma, kAlpha, false>(k, src, g, dest + 64 * g);
  }
  if (g < groups) {
    __m128i carry[2] = {LastGroupCarry(in, 0, g), LastGroupCarry(in, 1, g)};
    Group32x128<kAlphaFirst>(LoadConsts128(setup, parity), in, g, carry, kChroma, dest + 64 * g);
  }
}

template <bool kAlphaFirst>
void Row32Avx2(const CopySetup& setup, const RowInput& in, uint32_t row_parity, uint8_t* dest,
               uint32_t groups) {
  if (in.Near[0]) {
    if (in.Alpha) {
      Row32Run<kAlphaFirst, true, true>(setup, in, row_parity, dest, groups);
    } else {
      Row32Run<kAlphaFirst, true, false>(setup, in, row_parity, dest, groups);
    }
  } else if (in.Alpha) {
    Row32Run<kAlphaFirst, false, true>(setup, in, row_parity, dest, groups);
  } else {
    Row32Run<kAlphaFirst, false, false>(setup, in, row_parity, dest, groups);
  }
}

template <bool kChroma, bool kFirst>
inline void Step16(const Consts256& k, const Bits128& b, const RowSources& src, uint32_t g,
                   uint8_t* dest) {
  const __m256i max = _mm256_set1_epi16(2047);
  const __m256i zero = _mm256_setzero_si256();
  __m256i s[3][2];
  Sums256<kChroma, kFirst>(k, src, g, s);
  const __m256i a = src.Alpha ? Alpha256<true>(src, g) : Alpha256<false>(src, g);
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
  // Quadwords of lo are pixels 0-3, 8-11, 4-7, 12-15 (hi: 16 more).
  __m256i* d = reinterpret_cast<__m256i*>(dest);
  _mm256_storeu_si256(d + 0, _mm256_permute4x64_epi64(w[0], 0xD8));
  _mm256_storeu_si256(d + 1, _mm256_permute4x64_epi64(w[1], 0xD8));
}

template <bool kChroma>
void Row16Run(const CopySetup& setup, const RowInput& in, uint32_t parity, uint8_t* dest,
              uint32_t groups) {
  const Consts256 k = LoadConsts256(setup, parity);
  const Bits128 b = LoadBits128(setup);
  const RowSources src = SourcesOf(in);
  uint32_t g = 0;
  if (groups >= 2) {
    Step16<kChroma, true>(k, b, src, 0, dest);
    g = 2;
  }
  for (; g + 2 <= groups; g += 2) Step16<kChroma, false>(k, b, src, g, dest + 32 * g);
  if (g < groups) {
    __m128i carry[2] = {LastGroupCarry(in, 0, g), LastGroupCarry(in, 1, g)};
    Group16x128(LoadConsts128(setup, parity), b, in, g, carry, kChroma, dest + 32 * g);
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
