// In-loop edge filter kernels in 16-bit lanes (SSSE3). The mask row becomes four lane masks; the
// final packus is the clamp to 0..255 of every changed sample (unchanged samples are already in
// range).
#include "video2/dsp_simd.h"

#include <tmmintrin.h>

namespace vexo {
namespace {

// Filters p1, p0, q0, q1 (16-bit lanes) under the lane masks m[0..3].
inline void FilterLines(__m128i& p1, __m128i& p0, __m128i& q0, __m128i& q1, const __m128i m[4]) {
  const __m128i e = _mm_sub_epi16(q0, p0);
  const __m128i t4 = _mm_srai_epi16(_mm_add_epi16(e, _mm_set1_epi16(2)), 2);
  const __m128i t8 = _mm_srai_epi16(_mm_add_epi16(e, _mm_set1_epi16(4)), 3);
  p1 = _mm_add_epi16(p1, _mm_and_si128(t8, m[0]));
  p0 = _mm_add_epi16(p0, _mm_and_si128(t4, m[1]));
  q0 = _mm_sub_epi16(q0, _mm_and_si128(t4, m[2]));
  q1 = _mm_sub_epi16(q1, _mm_and_si128(t8, m[3]));
}

void FilterHorizontalEdge16Ssse3(uint8_t* p1, ptrdiff_t pitch, uint32_t maskLeft, uint32_t maskRight) {
  maskLeft &= 15;
  maskRight &= 15;
  if ((maskLeft | maskRight) == 0) return;
  const uint16_t* ml = EdgeMaskTable[maskLeft];
  const uint16_t* mr = EdgeMaskTable[maskRight];
  const __m128i zero = _mm_setzero_si128();
  __m128i row[4], lo[4], hi[4], mlo[4], mhi[4];
  for (int k = 0; k < 4; ++k) {
    row[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + k * pitch));
    lo[k] = _mm_unpacklo_epi8(row[k], zero);
    hi[k] = _mm_unpackhi_epi8(row[k], zero);
    mlo[k] = _mm_set1_epi16(int16_t(ml[k]));
    mhi[k] = _mm_set1_epi16(int16_t(mr[k]));
  }
  FilterLines(lo[0], lo[1], lo[2], lo[3], mlo);
  FilterLines(hi[0], hi[1], hi[2], hi[3], mhi);
  for (int k = 0; k < 4; ++k)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p1 + k * pitch), _mm_packus_epi16(lo[k], hi[k]));
}

void FilterVerticalEdge8Ssse3(uint32_t maskRow, uint8_t* q0, ptrdiff_t pitch) {
  maskRow &= 15;
  if (maskRow == 0) return;
  const uint16_t* mask = EdgeMaskTable[maskRow];
  // Eight rows of four bytes p1 p0 q0 q1, gathered as 32-bit words.
  int32_t words[8];
  for (int y = 0; y < 8; ++y) __builtin_memcpy(&words[y], q0 + y * pitch - 2, 4);
  const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));      // rows 0..3
  const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4));  // rows 4..7
  // Bytes [r0: p1 p0 q0 q1][r1 ...] -> sample-major: p1 of rows 0..7, p0 ..., q0 ..., q1 ...
  const __m128i gather = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  const __m128i g0 = _mm_shuffle_epi8(w0, gather);  // p1 r0-3, p0 r0-3, q0 r0-3, q1 r0-3
  const __m128i g1 = _mm_shuffle_epi8(w1, gather);
  const __m128i s01 = _mm_unpacklo_epi32(g0, g1);  // p1 r0-3, p1 r4-7, p0 r0-3, p0 r4-7
  const __m128i s23 = _mm_unpackhi_epi32(g0, g1);  // q0 ..., q1 ...
  const __m128i zero = _mm_setzero_si128();
  __m128i p1 = _mm_unpacklo_epi8(s01, zero), p0 = _mm_unpackhi_epi8(s01, zero);
  __m128i s0 = _mm_unpacklo_epi8(s23, zero), s1 = _mm_unpackhi_epi8(s23, zero);
  const __m128i m[4] = {_mm_set1_epi16(int16_t(mask[0])), _mm_set1_epi16(int16_t(mask[1])),
                        _mm_set1_epi16(int16_t(mask[2])), _mm_set1_epi16(int16_t(mask[3]))};
  FilterLines(p1, p0, s0, s1, m);
  // Back: bytes of p1 p0 (rows 0..7) and q0 q1, then interleave to row-major four-byte groups.
  const __m128i b01 = _mm_packus_epi16(p1, p0);  // p1 r0-7, p0 r0-7
  const __m128i b23 = _mm_packus_epi16(s0, s1);  // q0 r0-7, q1 r0-7
  const __m128i x0 = _mm_unpacklo_epi8(b01, _mm_srli_si128(b01, 8));  // p1 p0 per row
  const __m128i x1 = _mm_unpacklo_epi8(b23, _mm_srli_si128(b23, 8));  // q0 q1 per row
  const __m128i r03 = _mm_unpacklo_epi16(x0, x1);
  const __m128i r47 = _mm_unpackhi_epi16(x0, x1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(words), r03);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(words + 4), r47);
  for (int y = 0; y < 8; ++y) __builtin_memcpy(q0 + y * pitch - 2, &words[y], 4);
}

}  // namespace

void InitEdgeFilterDspSsse3(EdgeFilterDsp& dsp) {
  dsp.FilterVerticalEdge8 = FilterVerticalEdge8Ssse3;
  dsp.FilterHorizontalEdge16 = FilterHorizontalEdge16Ssse3;
}

}  // namespace vexo
