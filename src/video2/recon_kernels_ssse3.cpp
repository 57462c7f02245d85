// Reconstruction kernels in 16-bit lanes (SSSE3). packus clamps 16-bit values to 0..255 exactly
// like the plain stores; the saturating add keeps prediction + residual on the same side of the
// clamp bounds as the exact sum.
#include "video2/dsp_simd.h"

#include <tmmintrin.h>

namespace vexo {
namespace {

// Works on eight 16-bit lanes per register and hands the kernels out through InitReconDspSsse3.
// Stores and additions run row by row. Both smoothers share SmoothLines, which wants p1, p0, q0
// and q1 in separate vectors: across a horizontal edge these are simply four rows, while across a
// vertical edge the lines are transposed first and transposed back afterwards. Loads and stores
// are unaligned, so pointers and strides carry no alignment rule.
inline __m128i LoadU(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

void StoreClamped16x8Ssse3(uint8_t* dst, ptrdiff_t pitch, const int16_t* src, ptrdiff_t srcStride) {
  for (int y = 0; y < 8; ++y) {
    const int16_t* s = src + y * srcStride;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * pitch), _mm_packus_epi16(LoadU(s), LoadU(s + 8)));
  }
}

void AddPredictionAndStore16x8Ssse3(uint8_t* dst, ptrdiff_t pitch, const int16_t* residual,
                                    ptrdiff_t stride, const uint8_t* prediction) {
  const __m128i zero = _mm_setzero_si128();
  for (int y = 0; y < 8; ++y) {
    const __m128i p = LoadU(prediction + 16 * y);
    const int16_t* r = residual + y * stride;
    // Prediction bytes are widened with zeros, then added with saturation. With prediction 255 and
    // residual 32700 the lane stops at 32767 and packs to 255; a wrapping add would give -32581
    // and pack to 0.
    const __m128i lo = _mm_adds_epi16(_mm_unpacklo_epi8(p, zero), LoadU(r));
    const __m128i hi = _mm_adds_epi16(_mm_unpackhi_epi8(p, zero), LoadU(r + 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * pitch), _mm_packus_epi16(lo, hi));
  }
}

// p1, p0, q0, q1 of 8 lines in lanes; masks from the table row.
inline void SmoothLines(__m128i& p1, __m128i& p0, __m128i& q0, __m128i& q1, const uint16_t* mask) {
  // Subtraction and rounding wrap at 16 bits, as the W casts do in the plain kernel. For p0 = 10
  // and q0 = 30, e is 20, t4 is 5 and t8 is 3, so the inner pair becomes 15 and 25.
  const __m128i e = _mm_sub_epi16(q0, p0);
  const __m128i t4 = _mm_srai_epi16(_mm_add_epi16(e, _mm_set1_epi16(2)), 2);
  const __m128i t8 = _mm_srai_epi16(_mm_add_epi16(e, _mm_set1_epi16(4)), 3);
  // The mask is ANDed with the step, so a table entry must be 0 or 0xFFFF to agree with the plain
  // kernel's nonzero test.
  p1 = _mm_add_epi16(p1, _mm_and_si128(t8, _mm_set1_epi16(int16_t(mask[0]))));
  p0 = _mm_add_epi16(p0, _mm_and_si128(t4, _mm_set1_epi16(int16_t(mask[1]))));
  q0 = _mm_sub_epi16(q0, _mm_and_si128(t4, _mm_set1_epi16(int16_t(mask[2]))));
  q1 = _mm_sub_epi16(q1, _mm_and_si128(t8, _mm_set1_epi16(int16_t(mask[3]))));
}

void SmoothResidualHorizontal8Ssse3(int16_t* q0, ptrdiff_t stride, uint16_t a, uint16_t b) {
  const uint32_t row = SmoothResidualMaskRow(a, b);
  if (row == 0) return;
  __m128i p1 = LoadU(q0 - 2 * stride), p0 = LoadU(q0 - stride), s0 = LoadU(q0), s1 = LoadU(q0 + stride);
  SmoothLines(p1, p0, s0, s1, EdgeMaskTable[row]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(q0 - 2 * stride), p1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(q0 - stride), p0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(q0), s0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(q0 + stride), s1);
}

void SmoothResidualVertical8Ssse3(int16_t* q0, ptrdiff_t stride, uint16_t a, uint16_t b) {
  const uint32_t row = SmoothResidualMaskRow(a, b);
  if (row == 0) return;
  // Eight lines of four values (p1 p0 q0 q1) -> four vectors of eight lines.
  __m128i l[8];
  for (int y = 0; y < 8; ++y) l[y] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q0 + y * stride - 2));
  const __m128i a0 = _mm_unpacklo_epi16(l[0], l[1]), a1 = _mm_unpacklo_epi16(l[2], l[3]);
  const __m128i a2 = _mm_unpacklo_epi16(l[4], l[5]), a3 = _mm_unpacklo_epi16(l[6], l[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a1), b1 = _mm_unpackhi_epi32(a0, a1);
  const __m128i b2 = _mm_unpacklo_epi32(a2, a3), b3 = _mm_unpackhi_epi32(a2, a3);
  __m128i p1 = _mm_unpacklo_epi64(b0, b2), p0 = _mm_unpackhi_epi64(b0, b2);
  __m128i s0 = _mm_unpacklo_epi64(b1, b3), s1 = _mm_unpackhi_epi64(b1, b3);
  SmoothLines(p1, p0, s0, s1, EdgeMaskTable[row]);
  // Back to lines.
  const __m128i c0 = _mm_unpacklo_epi16(p1, p0), c1 = _mm_unpackhi_epi16(p1, p0);
  const __m128i c2 = _mm_unpacklo_epi16(s0, s1), c3 = _mm_unpackhi_epi16(s0, s1);
  const __m128i d[4] = {_mm_unpacklo_epi32(c0, c2), _mm_unpackhi_epi32(c0, c2), _mm_unpacklo_epi32(c1, c3),
                        _mm_unpackhi_epi32(c1, c3)};
  for (int y = 0; y < 8; ++y) {
    const __m128i v = (y & 1) ? _mm_unpackhi_epi64(d[y >> 1], d[y >> 1]) : d[y >> 1];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q0 + y * stride - 2), v);
  }
}

}  // namespace

void InitReconDspSsse3(ReconDsp& dsp) {
  dsp.StoreClamped16x8 = StoreClamped16x8Ssse3;
  dsp.AddPredictionAndStore16x8 = AddPredictionAndStore16x8Ssse3;
  dsp.SmoothResidualVertical8 = SmoothResidualVertical8Ssse3;
  dsp.SmoothResidualHorizontal8 = SmoothResidualHorizontal8Ssse3;
}

}  // namespace vexo
