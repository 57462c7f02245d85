// Inverse DCT in AVX2: one 32-bit lane per column (column pass), then per row after a transpose
// (row pass), and a transpose back to store rows. Lane arithmetic wraps at 32 bits and shifts
// arithmetically, exactly like the plain twin.
#include <immintrin.h>

#include "video1/dsp_simd.h"

namespace vexo::video1 {
namespace {

// Computes the inverse DCT of an 8x8 block with eight 1-D transforms running side by side. Pixels
// dequantises the coefficients and runs both passes, using Transpose8 to turn columns into rows
// between them. The three writers take its row vectors, narrow them with LowBytes and store them
// plain, doubled or added to a reference. InitVideo1DspAvx2 puts these writers into the kernel
// table; nothing is kept between calls.
inline __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
inline __m256i Sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
// Keeps the low 32 bits of the product before shifting, so overflow wraps as in the plain twin.
// The shift rounds down: with k = 2896, 100 gives 141 and -100 gives -142.
inline __m256i MulShift(int32_t k, __m256i v) { return _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_set1_epi32(k), v), 11); }

// Each vector holds one input index for all eight lanes, so the lanes never mix. There is no
// shortcut for columns without AC inputs as in the plain twin; the full transform gives the same
// values.
inline void Transform8(__m256i* x) {
  const __m256i a0 = Add(x[0], x[4]), a1 = Sub(x[0], x[4]), a2 = Add(x[2], x[6]);
  const __m256i a3 = MulShift(2896, Sub(x[2], x[6]));
  const __m256i a4 = Add(x[5], x[3]), a5 = Sub(x[5], x[3]), a6 = Add(x[1], x[7]), a7 = Sub(x[1], x[7]);
  const __m256i b0 = Add(a4, a6);
  const __m256i b1 = MulShift(3784, Add(a5, a7));
  const __m256i b2 = Add(Sub(MulShift(-5352, a5), b0), b1);
  const __m256i b3 = Sub(MulShift(2896, Sub(a6, a4)), b2);
  const __m256i b4 = Sub(Add(MulShift(2217, a7), b3), b1);
  x[0] = Add(Add(a0, a2), b0);
  x[1] = Add(Sub(Add(a1, a3), a2), b2);
  x[2] = Add(Add(Sub(a1, a3), a2), b3);
  x[3] = Sub(Sub(a0, a2), b4);
  x[4] = Add(Sub(a0, a2), b4);
  x[5] = Sub(Add(Sub(a1, a3), a2), b3);
  x[6] = Sub(Sub(Add(a1, a3), a2), b2);
  x[7] = Sub(Add(a0, a2), b0);
}

inline void Transpose8(__m256i* r) {
  // Unpacking works inside each 128-bit half, so after two rounds u0 holds column 0 of rows 0..3
  // in its low half and column 4 in its high half.
  const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  // 0x20 joins the low halves, giving columns 0..3; 0x31 below joins the high halves, giving
  // columns 4..7.
  r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// The 64 pixel values as 8 row vectors (lane = column).
inline void Pixels(const int16_t* coefficients, const uint32_t* factors, __m256i* v) {
  for (int row = 0; row < 8; ++row) {
    // Sign extension matters here, since coefficients may be negative. The low 32 bits of the
    // product are the same for signed and unsigned factors.
    const __m256i c = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * row)));
    const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(factors + 8 * row));
    v[row] = _mm256_srai_epi32(_mm256_mullo_epi32(c, f), 11);
  }
  Transform8(v);  // columns
  // After this, lane n belongs to row n, so the same Transform8 serves as the row pass.
  Transpose8(v);
  Transform8(v);  // rows (lane = row)
  // Adding 127 rather than 128 rounds an exact half down: 128 gives 0 and 129 gives 1.
  const __m256i round = _mm256_set1_epi32(127);
  for (int k = 0; k < 8; ++k) v[k] = _mm256_srai_epi32(Add(v[k], round), 8);
  // Back to one vector per pixel row, which is what the writers store.
  Transpose8(v);
}

// The low bytes of the eight 32-bit lanes.
inline __m128i LowBytes(__m256i v) {
  // The shuffle cannot cross 128-bit halves, so both use the same pattern; an index of -1 writes a
  // zero byte.
  const __m256i pick = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                        0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i b = _mm256_shuffle_epi8(v, pick);
  // Puts the four bytes of each half next to each other in the low 8 bytes. Nothing is clamped:
  // 300 becomes 44 and -1 becomes 255.
  return _mm_unpacklo_epi32(_mm256_castsi256_si128(b), _mm256_extracti128_si256(b, 1));
}

void IdctPutAvx2(uint8_t* dst, ptrdiff_t pitch, const int16_t* coefficients, const uint32_t* factors) {
  __m256i v[8];
  Pixels(coefficients, factors, v);
  for (int y = 0; y < 8; ++y) _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * pitch), LowBytes(v[y]));
}

void IdctPutScaledAvx2(uint8_t* dst, ptrdiff_t pitch, const int16_t* coefficients, const uint32_t* factors) {
  __m256i v[8];
  Pixels(coefficients, factors, v);
  for (int y = 0; y < 8; ++y) {
    const __m128i row = LowBytes(v[y]);
    // Pairs each byte with itself, so a, b becomes a, a, b, b and 8 pixels fill 16 bytes.
    const __m128i wide = _mm_unpacklo_epi8(row, row);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * y * pitch), wide);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + (2 * y + 1) * pitch), wide);
  }
}

void IdctAddAvx2(uint8_t* dst, ptrdiff_t pitch, const int16_t* coefficients, const uint32_t* factors,
                 const uint8_t* ref, ptrdiff_t refPitch) {
  __m256i v[8];
  Pixels(coefficients, factors, v);
  // All reference rows are read before the first store. Merging the two loops would break blocks
  // whose destination overlaps the reference.
  for (int y = 0; y < 8; ++y)
    v[y] = Add(v[y], _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ref + y * refPitch))));
  for (int y = 0; y < 8; ++y) _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * pitch), LowBytes(v[y]));
}

}  // namespace

void InitVideo1DspAvx2(Video1Dsp& dsp) {
  // Only the three IDCT slots change, so this must run after the plain twins are filled in, or
  // they would overwrite it.
  dsp.IdctPut = IdctPutAvx2;
  dsp.IdctPutScaled = IdctPutScaledAvx2;
  dsp.IdctAdd = IdctAddAvx2;
}

}  // namespace vexo::video1
