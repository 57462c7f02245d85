// Flat-block interpolation of a pair of blocks in one 16-lane vector per row (AVX2): lanes 0..7
// are the left block, 8..15 the right block. Same multiply-high form as the SSSE3 kernels.
#include "video2/dsp_simd.h"
#include "video2/flat_block_neighbours.h"

#include <immintrin.h>

namespace vexo {
namespace {

inline __m256i Pair(int16_t left, int16_t right) { return _mm256_setr_m128i(_mm_set1_epi16(left), _mm_set1_epi16(right)); }

// One line across both blocks: bases, left and right values per block, round included.
inline __m256i Line(int16_t baseL, int16_t leftL, int16_t rightL, int16_t baseR, int16_t leftR, int16_t rightR) {
  const __m256i wl = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kFlatTowardLeft)));
  const __m256i wr = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kFlatTowardRight)));
  const __m256i dl = Pair(int16_t(leftL - baseL), int16_t(leftR - baseR));
  const __m256i dr = Pair(int16_t(rightL - baseL), int16_t(rightR - baseR));
  const __m256i sum = _mm256_add_epi16(_mm256_mulhi_epi16(wl, dl), _mm256_mulhi_epi16(wr, dr));
  return _mm256_add_epi16(sum, Pair(int16_t(baseL + 4), int16_t(baseR + 4)));
}

void InterpolateFlatBothAvx2(const uint16_t* above, const uint16_t* row, const uint16_t* below,
                             int32_t threshold, uint8_t* dst, ptrdiff_t pitch) {
  const FlatBlockDcs l = FlatNeighbours(above + 1, row + 1, below + 1, threshold);
  const FlatBlockDcs r = FlatNeighbours(above + 2, row + 2, below + 2, threshold);
  const __m256i ha = Line(l.a, l.al, l.ar, r.a, r.al, r.ar);
  const __m256i hc = Line(l.c, l.l, l.r, r.c, r.l, r.r);
  const __m256i hb = Line(l.b, l.bl, l.br, r.b, r.bl, r.br);
  const __m256i up = _mm256_sub_epi16(ha, hc), down = _mm256_sub_epi16(hb, hc);
  for (int y = 0; y < 8; ++y) {
    const __m256i sum = _mm256_add_epi16(_mm256_mulhi_epi16(_mm256_set1_epi16(kFlatTowardLeft[y]), up),
                                         _mm256_mulhi_epi16(_mm256_set1_epi16(kFlatTowardRight[y]), down));
    const __m256i v = _mm256_srai_epi16(_mm256_add_epi16(hc, sum), 3);
    const __m128i packed = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * pitch), packed);
  }
}

}  // namespace

void InitFlatBlockDspAvx2(FlatBlockDsp& dsp) { dsp.InterpolateFlat[3] = InterpolateFlatBothAvx2; }

}  // namespace vexo
