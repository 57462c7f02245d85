// Full-resolution motion kernels in 16 lanes of 16 bits (AVX2): one vector holds a whole 16-sample
// row, and HalfPelBoth16 filters each of its 21 source rows horizontally only once.
#include "video2/dsp_simd.h"
#include "video2/six_tap_pairs.h"

#include <immintrin.h>

namespace vexo {
namespace {

inline __m256i Load16(const uint8_t* p) {  // 16 bytes widened to 16 words
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// (((19 * (s0 + s1)) >> 1) + ((sm2 + s3) >> 1) - 2 * (sm1 + s2) + 8) >> 4, unclamped.
inline __m256i SixTap(__m256i sm2, __m256i sm1, __m256i s0, __m256i s1, __m256i s2, __m256i s3) {
  const __m256i centre = _mm256_srai_epi16(_mm256_mullo_epi16(_mm256_add_epi16(s0, s1), _mm256_set1_epi16(19)), 1);
  const __m256i outer = _mm256_srai_epi16(_mm256_add_epi16(sm2, s3), 1);
  const __m256i inner = _mm256_add_epi16(sm1, s2);
  __m256i h = _mm256_add_epi16(centre, outer);
  h = _mm256_sub_epi16(h, _mm256_add_epi16(inner, inner));
  h = _mm256_add_epi16(h, _mm256_set1_epi16(8));
  return _mm256_srai_epi16(h, 4);
}

// Horizontal six-tap of the 16 outputs of a row (reads p[-2] .. p[18]). The low lane holds
// p[-2] .. p[13] for outputs 0..7, the high lane p[3] .. p[18] for outputs 8..15; the shuffles of
// kSixTapPairs pair the samples of each output's taps, and pmaddubsw adds each pair with its
// weight (19 * 510 fits in 16 bits): the same arithmetic as SixTap on widened samples.
inline __m256i HorizontalTaps16(const uint8_t* p) {
  const __m256i row = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 2))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3)), 1);
  auto pairs = [&](SixTapPair k) {
    return _mm256_shuffle_epi8(row, _mm256_load_si256(reinterpret_cast<const __m256i*>(kSixTapPairs[k])));
  };
  const __m256i centre = _mm256_srli_epi16(_mm256_maddubs_epi16(pairs(kSixTapCentre), _mm256_set1_epi8(19)), 1);
  const __m256i outer = _mm256_srli_epi16(_mm256_maddubs_epi16(pairs(kSixTapOuter), _mm256_set1_epi8(1)), 1);
  const __m256i inner = _mm256_maddubs_epi16(pairs(kSixTapInner), _mm256_set1_epi8(2));
  const __m256i h = _mm256_add_epi16(_mm256_sub_epi16(_mm256_add_epi16(centre, outer), inner), _mm256_set1_epi16(8));
  return _mm256_srai_epi16(h, 4);
}

inline void Store16(uint8_t* dst, __m256i v) {
  const __m128i packed = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), packed);
}

void HalfPelHorizontal16Avx2(const uint8_t* src, uint8_t* dst, ptrdiff_t srcPitch, ptrdiff_t dstPitch) {
  for (int y = 0; y < 16; ++y) Store16(dst + y * dstPitch, HorizontalTaps16(src + y * srcPitch));
}

void HalfPelVertical16Avx2(const uint8_t* src, uint8_t* dst, ptrdiff_t srcPitch, ptrdiff_t dstPitch) {
  __m256i r0 = Load16(src - 2 * srcPitch), r1 = Load16(src - srcPitch), r2 = Load16(src);
  __m256i r3 = Load16(src + srcPitch), r4 = Load16(src + 2 * srcPitch);
  for (int y = 0; y < 16; ++y) {
    const __m256i r5 = Load16(src + (y + 3) * srcPitch);
    Store16(dst + y * dstPitch, SixTap(r0, r1, r2, r3, r4, r5));
    r0 = r1, r1 = r2, r2 = r3, r3 = r4, r4 = r5;
  }
}

void HalfPelBoth16Avx2(const uint8_t* src, uint8_t* dst, ptrdiff_t srcPitch, ptrdiff_t dstPitch) {
  // Horizontal results of rows -2..18, not clamped, kept in a five-row window.
  __m256i r0 = HorizontalTaps16(src - 2 * srcPitch), r1 = HorizontalTaps16(src - srcPitch);
  __m256i r2 = HorizontalTaps16(src), r3 = HorizontalTaps16(src + srcPitch);
  __m256i r4 = HorizontalTaps16(src + 2 * srcPitch);
  for (int y = 0; y < 16; ++y) {
    const __m256i r5 = HorizontalTaps16(src + (y + 3) * srcPitch);
    Store16(dst + y * dstPitch, SixTap(r0, r1, r2, r3, r4, r5));
    r0 = r1, r1 = r2, r2 = r3, r3 = r4, r4 = r5;
  }
}

// Bilinear 8x8 with two rows per vector (row y in the low half, y + 1 in the high half); byte
// pairs (A, B) and (C, D) multiplied by weight pairs with pmaddubsw, exact in 16 bits.
template <int Fx, int Fy>
void Bilinear8Avx2(const uint8_t* src, uint8_t* dst, ptrdiff_t srcPitch, ptrdiff_t dstPitch) {
  constexpr int wa = (4 - Fx) * (4 - Fy), wb = Fx * (4 - Fy), wc = (4 - Fx) * Fy, wd = Fx * Fy;
  const __m256i top = _mm256_set1_epi16(int16_t(wa | (wb << 8)));
  const __m256i bottom = _mm256_set1_epi16(int16_t(wc | (wd << 8)));
  const __m256i round = _mm256_set1_epi16(8);
  auto pairs = [&](int y) {  // (s[x], s[x+1]) of row y for x = 0..7
    const uint8_t* p = src + y * srcPitch;
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    if constexpr (Fx == 0) return _mm_unpacklo_epi8(a, _mm_setzero_si128());
    return _mm_unpacklo_epi8(a, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 1)));
  };
  __m128i current = pairs(0);
  for (int y = 0; y < 8; y += 2) {
    const __m128i second = pairs(y + 1);
    __m256i v = _mm256_maddubs_epi16(_mm256_setr_m128i(current, second), top);
    if constexpr (Fy != 0) {
      const __m128i third = pairs(y + 2);
      v = _mm256_add_epi16(v, _mm256_maddubs_epi16(_mm256_setr_m128i(second, third), bottom));
      current = third;
    } else if (y + 2 < 8) {
      current = pairs(y + 2);
    }
    v = _mm256_srli_epi16(_mm256_add_epi16(v, round), 4);
    const __m128i packed = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * dstPitch), packed);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (y + 1) * dstPitch), _mm_unpackhi_epi64(packed, packed));
  }
}

}  // namespace

void InitMotionDspAvx2(MotionDsp& dsp) {
  dsp.LumaMotionKernels[1] = HalfPelVertical16Avx2;
  dsp.LumaMotionKernels[2] = HalfPelHorizontal16Avx2;
  dsp.LumaMotionKernels[3] = HalfPelBoth16Avx2;
  static const MotionKernel chroma[kChromaMotionKernelCount] = {
      nullptr,               Bilinear8Avx2<0, 1>, Bilinear8Avx2<0, 2>, Bilinear8Avx2<0, 3>,
      Bilinear8Avx2<1, 0>,   Bilinear8Avx2<1, 1>, Bilinear8Avx2<1, 2>, Bilinear8Avx2<1, 3>,
      Bilinear8Avx2<2, 0>,   Bilinear8Avx2<2, 1>, Bilinear8Avx2<2, 2>, Bilinear8Avx2<2, 3>,
      Bilinear8Avx2<3, 0>,   Bilinear8Avx2<3, 1>, Bilinear8Avx2<3, 2>, Bilinear8Avx2<3, 3>,
  };
  for (uint32_t i = 1; i < kChromaMotionKernelCount; ++i) dsp.ChromaMotionKernels[i] = chroma[i];
}

}  // namespace vexo
