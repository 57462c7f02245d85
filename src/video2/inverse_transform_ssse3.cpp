// Inverse transform in 16-bit lanes (SSSE3): the first pass runs T8 on the eight coefficient rows
// at once (lane = vertical frequency), one transpose, the second pass runs T8 on the transposed
// rows (lane = column) and yields the output rows directly.
#include "video2/dsp_simd.h"

#include <tmmintrin.h>

namespace vexo {
namespace {

// Lane sums must wrap modulo 2^16 like W() in the plain transform; a saturating add would give
// other samples once an intermediate overflows.
inline __m128i Add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
inline __m128i Sub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
// Arithmetic shift that keeps the sign and rounds towards minus infinity, so -1 stays -1, as >>
// does in the plain version.
template <int K>
inline __m128i Sra(__m128i a) { return _mm_srai_epi16(a, K); }

// T8 on eight lanes; x[4..7] are known to be zero when Low is set.
template <bool Low>
inline void T8(const __m128i x[8], __m128i y[8]) {
  const __m128i z = _mm_setzero_si128();
  const __m128i x4 = Low ? z : x[4], x5 = Low ? z : x[5], x6 = Low ? z : x[6], x7 = Low ? z : x[7];
  const __m128i a0 = Add(x[0], x4), a1 = Sub(x[0], x4);
  // Even part. With x[2] = 64 and x[6] = 32, c is 64 + 16 + 16 = 96 and s is 32 - (32 + 8) = -8.
  const __m128i c = Add(Add(x[2], Sra<2>(x[2])), Sra<1>(x6));
  const __m128i s = Sub(Sra<1>(x[2]), Add(x6, Sra<2>(x6)));
  const __m128i e0 = Add(a0, c), e3 = Sub(a0, c), e1 = Add(a1, s), e2 = Sub(a1, s);
  const __m128i x35 = Add(x[3], x5);
  const __m128i m = Add(x[1], x35), n = Sub(x[1], x35);
  const __m128i d35 = Sub(x[3], x5);
  const __m128i l = Add(d35, x7), g = Sub(d35, x7);
  // Because additions wrap, their grouping is free, but each shift must act on a whole 16-bit
  // intermediate: shifting m + l together would round differently from the plain transform.
  const __m128i r = Add(Sub(Add(m, Sra<2>(m)), Sra<4>(m)), Sra<2>(l));
  const __m128i o = Sub(Sra<2>(m), Sub(Add(l, Sra<2>(l)), Sra<4>(l)));
  const __m128i b = Add(n, Sub(Sub(g, Sra<2>(g)), Sra<4>(g)));
  const __m128i d = Sub(Sub(Sub(n, Sra<2>(n)), Sra<4>(n)), g);
  // Outputs k and 7 - k share the even term and take the odd term with opposite signs.
  y[0] = Add(e0, r);
  y[7] = Sub(e0, r);
  y[1] = Add(e1, b);
  y[6] = Sub(e1, b);
  y[2] = Add(e2, d);
  y[5] = Sub(e2, d);
  y[3] = Add(e3, o);
  y[4] = Sub(e3, o);
}

// Lane c of out[r] becomes lane r of in[c]. The 16-bit step pairs rows, the 32-bit step gathers
// four rows (b0 holds lanes 0 and 1 of in[0..3]), and the 64-bit step joins the two halves.
inline void Transpose8x8(const __m128i in[8], __m128i out[8]) {
  const __m128i a0 = _mm_unpacklo_epi16(in[0], in[1]), a1 = _mm_unpackhi_epi16(in[0], in[1]);
  const __m128i a2 = _mm_unpacklo_epi16(in[2], in[3]), a3 = _mm_unpackhi_epi16(in[2], in[3]);
  const __m128i a4 = _mm_unpacklo_epi16(in[4], in[5]), a5 = _mm_unpackhi_epi16(in[4], in[5]);
  const __m128i a6 = _mm_unpacklo_epi16(in[6], in[7]), a7 = _mm_unpackhi_epi16(in[6], in[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  out[0] = _mm_unpacklo_epi64(b0, b4);
  out[1] = _mm_unpackhi_epi64(b0, b4);
  out[2] = _mm_unpacklo_epi64(b1, b5);
  out[3] = _mm_unpackhi_epi64(b1, b5);
  out[4] = _mm_unpacklo_epi64(b2, b6);
  out[5] = _mm_unpackhi_epi64(b2, b6);
  out[6] = _mm_unpacklo_epi64(b3, b7);
  out[7] = _mm_unpackhi_epi64(b3, b7);
}

template <bool Low>
void Transform(const int16_t* coefficients, int16_t* out, ptrdiff_t stride) {
  __m128i rows[8], t[8], cols[8], res[8];
  for (int u = 0; u < 8; ++u) {
    if (Low) {  // only v = 0..3 of rows u = 0..3 take part
      // The 8-byte load clears lanes 4..7. They stay zero through the first pass, so cols[4..7]
      // are zero too and the second pass may also use T8<Low>.
      rows[u] = u < 4 ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coefficients + 8 * u)) : _mm_setzero_si128();
    } else {
      rows[u] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * u));
    }
  }
  T8<Low>(rows, t);  // t[x] lane v = t[x][v]
  Transpose8x8(t, cols);  // cols[v] lane x = t[x][v]
  T8<Low>(cols, res);     // res[y] lane x = output (x, y)
  for (int y = 0; y < 8; ++y)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + y * stride), _mm_srai_epi16(res[y], 6));
}

void InverseTransform8x8Ssse3(const int16_t* coefficients, int16_t* out, ptrdiff_t stride) {
  Transform<false>(coefficients, out, stride);
}

void InverseTransform8x8LowSsse3(const int16_t* coefficients, int16_t* out, ptrdiff_t stride) {
  Transform<true>(coefficients, out, stride);
}

void InverseTransformDcSsse3(const int16_t* coefficients, int16_t* out, ptrdiff_t stride) {
  // A lone DC passes through both passes unchanged, so this equals the full transform: 640 gives
  // 10 in every sample.
  const __m128i v = _mm_set1_epi16(int16_t(coefficients[0] >> 6));
  for (int y = 0; y < 8; ++y) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + y * stride), v);
}

// Byte i of lastPositions selects the transform of block i, and the blocks land in a 2 x 2
// arrangement. For 0x003F0900, blocks 0 and 3 take the DC path, block 1 (9) the reduced one and
// block 2 (63) the full one. The shortcuts ignore coefficients outside the part they read, so a
// position that is too low loses data.
void InverseTransformGroupSsse3(uint32_t lastPositions, const int16_t* group, int16_t* out, ptrdiff_t stride) {
  for (int i = 0; i < 4; ++i) {
    const uint32_t p = (lastPositions >> (8 * i)) & 0xFF;
    const int16_t* block = group + 64 * i;
    int16_t* dst = out + (i & 1) * 8 + (i >> 1) * 8 * stride;
    if (p == 0)
      InverseTransformDcSsse3(block, dst, stride);
    else if (p <= 9)
      Transform<true>(block, dst, stride);
    else
      Transform<false>(block, dst, stride);
  }
}

}  // namespace

// Sets these four entries and leaves the rest of dsp alone; InverseTransformGroup dispatches
// through Group.
void InitTransformDspSsse3(TransformDsp& dsp) {
  dsp.InverseTransform8x8 = InverseTransform8x8Ssse3;
  dsp.InverseTransform8x8Low = InverseTransform8x8LowSsse3;
  dsp.InverseTransformDc = InverseTransformDcSsse3;
  dsp.Group = InverseTransformGroupSsse3;
}

}  // namespace vexo
