// Flat-block interpolation in 16-bit lanes (SSSE3). Every term of the plain table is a
// multiply-high: m(w, d) = (w * d) >> 16, and the far-side terms d >> 7, d >> 5, d >> 4 equal
// (512 * d) >> 16, (2048 * d) >> 16, (4096 * d) >> 16. So position k of a line is
// base + round + mulhi(kNear[k], dl) + mulhi(kFar[k], dr), all 16-bit wrap-around like the plain
// kernels.
#include "video2/dsp_simd.h"
#include "video2/flat_block_neighbours.h"

#include <tmmintrin.h>

namespace vexo {
namespace {

// One line of eight values across, 'round' included.
inline __m128i Line(int16_t base, int16_t left, int16_t right, int16_t round) {
  const __m128i wl = _mm_load_si128(reinterpret_cast<const __m128i*>(kFlatTowardLeft));
  const __m128i wr = _mm_load_si128(reinterpret_cast<const __m128i*>(kFlatTowardRight));
  const __m128i dl = _mm_set1_epi16(int16_t(left - base)), dr = _mm_set1_epi16(int16_t(right - base));
  const __m128i sum = _mm_add_epi16(_mm_mulhi_epi16(wl, dl), _mm_mulhi_epi16(wr, dr));
  return _mm_add_epi16(sum, _mm_set1_epi16(int16_t(base + round)));
}

// The eight output rows of one block as 16-bit values before the final shift.
inline void Rows(const FlatBlockDcs& v, __m128i rows[8]) {
  const __m128i ha = Line(v.a, v.al, v.ar, 4), hc = Line(v.c, v.l, v.r, 4), hb = Line(v.b, v.bl, v.br, 4);
  const __m128i up = _mm_sub_epi16(ha, hc), down = _mm_sub_epi16(hb, hc);
  for (int y = 0; y < 8; ++y) {
    const __m128i sum = _mm_add_epi16(_mm_mulhi_epi16(_mm_set1_epi16(kFlatTowardLeft[y]), up),
                                      _mm_mulhi_epi16(_mm_set1_epi16(kFlatTowardRight[y]), down));
    rows[y] = _mm_srai_epi16(_mm_add_epi16(hc, sum), 3);
  }
}

void OneBlock(const uint16_t* a, const uint16_t* w, const uint16_t* b, int32_t threshold, uint8_t* dst,
              ptrdiff_t pitch) {
  __m128i rows[8];
  Rows(FlatNeighbours(a, w, b, threshold), rows);
  for (int y = 0; y < 8; ++y)
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * pitch), _mm_packus_epi16(rows[y], rows[y]));
}

void InterpolateFlatLeftSsse3(const uint16_t* above, const uint16_t* row, const uint16_t* below,
                              int32_t threshold, uint8_t* dst, ptrdiff_t pitch) {
  OneBlock(above + 1, row + 1, below + 1, threshold, dst, pitch);
}

void InterpolateFlatRightSsse3(const uint16_t* above, const uint16_t* row, const uint16_t* below,
                               int32_t threshold, uint8_t* dst, ptrdiff_t pitch) {
  OneBlock(above + 2, row + 2, below + 2, threshold, dst + 8, pitch);
}

void InterpolateFlatBothSsse3(const uint16_t* above, const uint16_t* row, const uint16_t* below,
                              int32_t threshold, uint8_t* dst, ptrdiff_t pitch) {
  __m128i left[8], right[8];
  Rows(FlatNeighbours(above + 1, row + 1, below + 1, threshold), left);
  Rows(FlatNeighbours(above + 2, row + 2, below + 2, threshold), right);
  for (int y = 0; y < 8; ++y)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * pitch), _mm_packus_epi16(left[y], right[y]));
}

}  // namespace

void InitFlatBlockDspSsse3(FlatBlockDsp& dsp) {
  dsp.InterpolateFlat[1] = InterpolateFlatLeftSsse3;
  dsp.InterpolateFlat[2] = InterpolateFlatRightSsse3;
  dsp.InterpolateFlat[3] = InterpolateFlatBothSsse3;
}

}  // namespace vexo
