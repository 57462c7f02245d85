// Motion-compensation kernels in 16-bit lanes (SSSE3): the six-tap filter works on 8 samples per
// vector (two vectors per 16-sample row), the bilinear kernels multiply-add byte pairs.
#include "video2/dsp_simd.h"
#include "video2/six_tap_pairs.h"

#include <tmmintrin.h>

namespace vexo {
namespace {

inline __m128i Load8(const uint8_t* p) {  // 8 bytes widened to 8 words
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// Six-tap value of six word vectors, unclamped:
// (((19 * (s0 + s1)) >> 1) + ((sm2 + s3) >> 1) - 2 * (sm1 + s2) + 8) >> 4.
inline __m128i SixTap(__m128i sm2, __m128i sm1, __m128i s0, __m128i s1, __m128i s2, __m128i s3) {
  const __m128i centre = _mm_srai_epi16(_mm_mullo_epi16(_mm_add_epi16(s0, s1), _mm_set1_epi16(19)), 1);
  const __m128i outer = _mm_srai_epi16(_mm_add_epi16(sm2, s3), 1);
  const __m128i inner = _mm_add_epi16(sm1, s2);
  __m128i h = _mm_add_epi16(centre, outer);
  h = _mm_sub_epi16(h, _mm_add_epi16(inner, inner));
  h = _mm_add_epi16(h, _mm_set1_epi16(8));
  return _mm_srai_epi16(h, 4);
}

// Horizontal six-tap of 8 outputs starting at p (the taps use p[-2] .. p[10]). One 16-byte load
// holds the samples: from p - 2 for the left half of a block (reads p[-2] .. p[13]), from p - 5 for
// the right half (reads p[-5] .. p[10]), so that a 16-sample row reads only its columns -2..18.
// The shuffles of kSixTapPairs pair the samples of each output's taps and pmaddubsw adds each
// pair with its weight (19 * 510 fits in 16 bits): the same arithmetic as SixTap on widened samples.
template <bool kRightHalf>
inline __m128i HorizontalTaps8(const uint8_t* p) {
  const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - (kRightHalf ? 5 : 2)));
  auto pairs = [&](SixTapPair k) {
    return _mm_shuffle_epi8(row, _mm_load_si128(reinterpret_cast<const __m128i*>(kSixTapPairs[k][kRightHalf])));
  };
  const __m128i centre = _mm_srli_epi16(_mm_maddubs_epi16(pairs(kSixTapCentre), _mm_set1_epi8(19)), 1);
  const __m128i outer = _mm_srli_epi16(_mm_maddubs_epi16(pairs(kSixTapOuter), _mm_set1_epi8(1)), 1);
  const __m128i inner = _mm_maddubs_epi16(pairs(kSixTapInner), _mm_set1_epi8(2));
  return _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(_mm_add_epi16(centre, outer), inner), _mm_set1_epi16(8)), 4);
}

inline void Store16(uint8_t* dst, __m128i lo, __m128i hi) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(lo, hi));
}

void CopyBlock16Ssse3(const uint8_t* src, uint8_t* dst, ptrdiff_t srcPitch, ptrdiff_t dstPitch) {
  for (int y = 0; y < 16; ++y)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * dstPitch),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + y * srcPitch)));
}

void HalfPelHorizontal16Ssse3(const uint8_t* src, uint8_t* dst, ptrdiff_t srcPitch, ptrdiff_t dstPitch) {
  for (int y = 0; y < 16; ++y) {
    const uint8_t* s = src + y * srcPitch;
    Store16(dst + y * dstPitch, HorizontalTaps8<false>(s), HorizontalTaps8<true>(s + 8));
  }
}

void HalfPelVertical16Ssse3(const uint8_t* src, uint8_t* dst, ptrdiff_t srcPitch, ptrdiff_t dstPitch) {
  for (int half = 0; half < 2; ++half) {
    const uint8_t* s = src + 8 * half;
    __m128i r0 = Load8(s - 2 * srcPitch), r1 = Load8(s - srcPitch), r2 = Load8(s);
    __m128i r3 = Load8(s + srcPitch), r4 = Load8(s + 2 * srcPitch);
    for (int y = 0; y < 16; ++y) {
      const __m128i r5 = Load8(s + (y + 3) * srcPitch);
      const __m128i v = SixTap(r0, r1, r2, r3, r4, r5);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * dstPitch + 8 * half), _mm_packus_epi16(v, v));
      r0 = r1, r1 = r2, r2 = r3, r3 = r4, r4 = r5;
    }
  }
}

// One half (8 columns) of HalfPelBoth16.
template <bool kRightHalf>
void HalfPelBothHalf(const uint8_t* s, uint8_t* dst, ptrdiff_t srcPitch, ptrdiff_t dstPitch) {
  // Horizontal results of rows -2..18, not clamped, kept in a five-row window.
  __m128i r0 = HorizontalTaps8<kRightHalf>(s - 2 * srcPitch), r1 = HorizontalTaps8<kRightHalf>(s - srcPitch);
  __m128i r2 = HorizontalTaps8<kRightHalf>(s), r3 = HorizontalTaps8<kRightHalf>(s + srcPitch);
  __m128i r4 = HorizontalTaps8<kRightHalf>(s + 2 * srcPitch);
  for (int y = 0; y < 16; ++y) {
    const __m128i r5 = HorizontalTaps8<kRightHalf>(s + (y + 3) * srcPitch);
    const __m128i v = SixTap(r0, r1, r2, r3, r4, r5);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * dstPitch), _mm_packus_epi16(v, v));
    r0 = r1, r1 = r2, r2 = r3, r3 = r4, r4 = r5;
  }
}

void HalfPelBoth16Ssse3(const uint8_t* src, uint8_t* dst, ptrdiff_t srcPitch, ptrdiff_t dstPitch) {
  HalfPelBothHalf<false>(src, dst, srcPitch, dstPitch);
  HalfPelBothHalf<true>(src + 8, dst + 8, srcPitch, dstPitch);
}

// Bilinear 8x8: byte pairs (A, B) and (C, D) multiplied by weight pairs with pmaddubsw; the
// weighted sum is at most 16 * 255, so 16-bit lanes are exact.
template <int Fx, int Fy>
void Bilinear8Ssse3(const uint8_t* src, uint8_t* dst, ptrdiff_t srcPitch, ptrdiff_t dstPitch) {
  constexpr int wa = (4 - Fx) * (4 - Fy), wb = Fx * (4 - Fy), wc = (4 - Fx) * Fy, wd = Fx * Fy;
  const __m128i top = _mm_set1_epi16(int16_t(wa | (wb << 8)));
  const __m128i bottom = _mm_set1_epi16(int16_t(wc | (wd << 8)));
  const __m128i round = _mm_set1_epi16(8);
  auto pairs = [](const uint8_t* p) {  // (s[x], s[x+1]) for x = 0..7
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    if constexpr (Fx == 0) return _mm_unpacklo_epi8(a, _mm_setzero_si128());
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 1));
    return _mm_unpacklo_epi8(a, b);
  };
  __m128i row = pairs(src);
  for (int y = 0; y < 8; ++y) {
    __m128i v = _mm_maddubs_epi16(row, top);
    if constexpr (Fy != 0) {
      const __m128i next = pairs(src + (y + 1) * srcPitch);
      v = _mm_add_epi16(v, _mm_maddubs_epi16(next, bottom));
      row = next;
    } else if (y < 7) {
      row = pairs(src + (y + 1) * srcPitch);
    }
    v = _mm_srli_epi16(_mm_add_epi16(v, round), 4);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * dstPitch), _mm_packus_epi16(v, v));
  }
}

void Copy8Ssse3(const uint8_t* src, uint8_t* dst, ptrdiff_t srcPitch, ptrdiff_t dstPitch) {
  for (int y = 0; y < 8; ++y)
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * dstPitch),
                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + y * srcPitch)));
}

}  // namespace

void InitMotionDspSsse3(MotionDsp& dsp) {
  dsp.LumaMotionKernels[0] = CopyBlock16Ssse3;
  dsp.LumaMotionKernels[1] = HalfPelVertical16Ssse3;
  dsp.LumaMotionKernels[2] = HalfPelHorizontal16Ssse3;
  dsp.LumaMotionKernels[3] = HalfPelBoth16Ssse3;
  static const MotionKernel chroma[kChromaMotionKernelCount] = {
      Copy8Ssse3,              Bilinear8Ssse3<0, 1>, Bilinear8Ssse3<0, 2>, Bilinear8Ssse3<0, 3>,
      Bilinear8Ssse3<1, 0>,    Bilinear8Ssse3<1, 1>, Bilinear8Ssse3<1, 2>, Bilinear8Ssse3<1, 3>,
      Bilinear8Ssse3<2, 0>,    Bilinear8Ssse3<2, 1>, Bilinear8Ssse3<2, 2>, Bilinear8Ssse3<2, 3>,
      Bilinear8Ssse3<3, 0>,    Bilinear8Ssse3<3, 1>, Bilinear8Ssse3<3, 2>, Bilinear8Ssse3<3, 3>,
  };
  for (uint32_t i = 0; i < kChromaMotionKernelCount; ++i) dsp.ChromaMotionKernels[i] = chroma[i];
}

}  // namespace vexo
