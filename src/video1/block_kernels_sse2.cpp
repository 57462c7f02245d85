// Block writers in SSE2: 8-byte rows in the low half of a register.
#include <emmintrin.h>

#include "video1/dsp_simd.h"

namespace vexo::video1 {
namespace {

// Provides SSE2 block writers and installs them in a Video1Dsp table through InitVideo1DspSse2.
// Residue add, copy and doubling load all eight source rows before the first store, so their
// source may overlap the destination. The pattern writers instead fetch each pattern byte just
// before storing its rows, so the pattern must not lie in the block being written.
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

void ResidueAddSse2(uint8_t* dst, ptrdiff_t pitch, const int8_t* residue, const uint8_t* ref, ptrdiff_t refPitch) {
  __m128i rows[8];
  // The byte add wraps modulo 256, matching the plain version; a saturating add would give
  // different pixels.
  for (int y = 0; y < 8; ++y)
    rows[y] = _mm_add_epi8(Load8(ref + y * refPitch), Load8(reinterpret_cast<const uint8_t*>(residue) + 8 * y));
  for (int y = 0; y < 8; ++y) Store8(dst + y * pitch, rows[y]);
}

void Copy8x8Sse2(uint8_t* dst, ptrdiff_t pitch, const uint8_t* src, ptrdiff_t srcPitch) {
  __m128i rows[8];
  for (int y = 0; y < 8; ++y) rows[y] = Load8(src + y * srcPitch);
  for (int y = 0; y < 8; ++y) Store8(dst + y * pitch, rows[y]);
}

void Scale8x8Sse2(uint8_t* dst, ptrdiff_t pitch, const uint8_t* src) {
  __m128i rows[8];
  for (int y = 0; y < 8; ++y) rows[y] = Load8(src + 8 * y);
  for (int y = 0; y < 8; ++y) {
    // Interleaving a row with itself doubles each pixel, so a b c becomes a a b b c c; storing the
    // result on two rows doubles the height.
    const __m128i wide = _mm_unpacklo_epi8(rows[y], rows[y]);
    Store16(dst + 2 * y * pitch, wide);
    Store16(dst + (2 * y + 1) * pitch, wide);
  }
}

void Fill8x8Sse2(uint8_t* dst, ptrdiff_t pitch, uint8_t value) {
  const __m128i v = _mm_set1_epi8(char(value));
  for (int y = 0; y < 8; ++y) Store8(dst + y * pitch, v);
}

void Fill16x16Sse2(uint8_t* dst, ptrdiff_t pitch, uint8_t value) {
  const __m128i v = _mm_set1_epi8(char(value));
  for (int y = 0; y < 16; ++y) Store16(dst + y * pitch, v);
}

// Byte x of the result is 0xFF when bit x of the pattern byte is set (bytes 0..7 for one pattern
// row, each byte's bit selected by its own mask).
inline __m128i ExpandBits(uint8_t bits, __m128i select) {
  // The mask leaves each byte only its own bit, and comparing with the mask, not with zero, makes
  // set bits 0xFF directly. For bits 0x05, bytes 0 and 2 become 0xFF.
  const __m128i b = _mm_and_si128(_mm_set1_epi8(char(bits)), select);
  return _mm_cmpeq_epi8(b, select);
}

void Pattern8x8Sse2(uint8_t* dst, ptrdiff_t pitch, uint8_t c0, uint8_t c1, const uint8_t* pattern) {
  // -128 is the signed spelling of 0x80, the mask for bit 7. The upper eight masks have no effect,
  // since Store8 writes only the low 8 bytes.
  const __m128i select = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m128i v0 = _mm_set1_epi8(char(c0)), v1 = _mm_set1_epi8(char(c1));
  for (int y = 0; y < 8; ++y) {
    const __m128i m = ExpandBits(pattern[y], select);
    // A blend without branches: c1 survives where m is 0xFF and c0 where it is 0.
    Store8(dst + y * pitch, _mm_or_si128(_mm_and_si128(m, v1), _mm_andnot_si128(m, v0)));
  }
}

void Pattern16x16Sse2(uint8_t* dst, ptrdiff_t pitch, uint8_t c0, uint8_t c1, const uint8_t* pattern) {
  // Bit x of the pattern byte selects output bytes 2x and 2x + 1.
  const __m128i select = _mm_setr_epi8(1, 1, 2, 2, 4, 4, 8, 8, 16, 16, 32, 32, 64, 64, -128, -128);
  const __m128i v0 = _mm_set1_epi8(char(c0)), v1 = _mm_set1_epi8(char(c1));
  for (int y = 0; y < 8; ++y) {
    const __m128i m = ExpandBits(pattern[y], select);
    const __m128i row = _mm_or_si128(_mm_and_si128(m, v1), _mm_andnot_si128(m, v0));
    Store16(dst + 2 * y * pitch, row);
    Store16(dst + (2 * y + 1) * pitch, row);
  }
}

}  // namespace

// Replaces just these seven entries and leaves the rest of the table as it was. The processor must
// support SSE2 before they are called.
void InitVideo1DspSse2(Video1Dsp& dsp) {
  dsp.ResidueAdd = ResidueAddSse2;
  dsp.Copy8x8 = Copy8x8Sse2;
  dsp.Scale8x8 = Scale8x8Sse2;
  dsp.Fill8x8 = Fill8x8Sse2;
  dsp.Fill16x16 = Fill16x16Sse2;
  dsp.Pattern8x8 = Pattern8x8Sse2;
  dsp.Pattern16x16 = Pattern16x16Sse2;
}

}  // namespace vexo::video1
