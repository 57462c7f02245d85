// SSE2 twins of the transform kernels that dominate the time: the L-shaped butterfly pass and
// the two output stages. Each gives exactly the plain kernel's results (the same single-
// precision operations in the same order); the other slots keep the plain kernels.
#include "audio/audio_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace vexo {
namespace {

// Four complex values at p as separate real and imaginary vectors, and back.
inline void LoadSplit(const Complex32* p, __m128& re, __m128& im) {
  const __m128 a = _mm_loadu_ps(&p[0].re), b = _mm_loadu_ps(&p[2].re);
  re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
  im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}
inline void StoreJoined(Complex32* p, __m128 re, __m128 im) {
  _mm_storeu_ps(&p[0].re, _mm_unpacklo_ps(re, im));
  _mm_storeu_ps(&p[2].re, _mm_unpackhi_ps(re, im));
}

void CombinePassSse2(Complex32* f, uint32_t o, uint32_t q, const Complex32* tw) {
  const AudioKernels& plain = AudioKernelsPlain();
  if (q % 4) {
    plain.CombinePass(f, o, q, tw);
    return;
  }
  Complex32* p = f + o;
  for (uint32_t k = 0; k < q; k += 4) {
    __m128 wr, wi, ur, ui, vr, vi, yr, yi, zr, zi;
    LoadSplit(tw + k, wr, wi);
    LoadSplit(p + k, ur, ui);
    LoadSplit(p + q + k, vr, vi);
    LoadSplit(p + 2 * q + k, yr, yi);
    LoadSplit(p + 3 * q + k, zr, zi);
    // w * Y and conj(w) * Y', as the plain complex product computes them.
    const __m128 ayr = _mm_sub_ps(_mm_mul_ps(wr, yr), _mm_mul_ps(wi, yi));
    const __m128 ayi = _mm_add_ps(_mm_mul_ps(wr, yi), _mm_mul_ps(wi, yr));
    const __m128 nwi = _mm_sub_ps(_mm_setzero_ps(), wi);
    const __m128 bzr = _mm_sub_ps(_mm_mul_ps(wr, zr), _mm_mul_ps(nwi, zi));
    const __m128 bzi = _mm_add_ps(_mm_mul_ps(wr, zi), _mm_mul_ps(nwi, zr));
    const __m128 sr = _mm_add_ps(ayr, bzr), si = _mm_add_ps(ayi, bzi);
    const __m128 dr = _mm_sub_ps(ayr, bzr), di = _mm_sub_ps(ayi, bzi);
    StoreJoined(p + k, _mm_add_ps(ur, sr), _mm_add_ps(ui, si));
    StoreJoined(p + 2 * q + k, _mm_sub_ps(ur, sr), _mm_sub_ps(ui, si));
    // V - i d = (vr + di, vi - dr); V + i d = (vr - di, vi + dr).
    StoreJoined(p + q + k, _mm_add_ps(vr, di), _mm_sub_ps(vi, dr));
    StoreJoined(p + 3 * q + k, _mm_sub_ps(vr, di), _mm_add_ps(vi, dr));
  }
}

// Scale, round to even (the conversion's default rounding), saturate: 8 samples in the order
// r[j], r[n-1-j], r[j+1], r[n-2-j], ..., r[j+3], r[n-4-j].
inline __m128i OutputEight(const float* r, uint32_t n, uint32_t j, __m128 scale) {
  const __m128 fwd = _mm_loadu_ps(r + j);
  const __m128 back = _mm_loadu_ps(r + n - 4 - j);
  const __m128 rev = _mm_shuffle_ps(back, back, _MM_SHUFFLE(0, 1, 2, 3));
  const __m128 lo_limit = _mm_set1_ps(-40000.0f), hi_limit = _mm_set1_ps(40000.0f);
  __m128 a = _mm_mul_ps(scale, _mm_unpacklo_ps(fwd, rev));
  __m128 b = _mm_mul_ps(scale, _mm_unpackhi_ps(fwd, rev));
  a = _mm_min_ps(_mm_max_ps(a, lo_limit), hi_limit);  // max gives the limit for NaN
  b = _mm_min_ps(_mm_max_ps(b, lo_limit), hi_limit);
  return _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
}

void OutputMonoSse2(int16_t* dst, const float* r, uint32_t n, float scale) {
  const __m128 s = _mm_set1_ps(scale);
  for (uint32_t j = 0; j < n / 2; j += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * j), OutputEight(r, n, j, s));
}

void OutputInterleaveSse2(int16_t* dst, const int16_t* first, const float* r, uint32_t n,
                          float scale) {
  const __m128 s = _mm_set1_ps(scale);
  for (uint32_t j = 0; j < n / 2; j += 4) {
    // Read the first channel's 8 samples before writing 16 (they may lie in dst's upper half).
    const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 2 * j));
    const __m128i second = OutputEight(r, n, j, s);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * j), _mm_unpacklo_epi16(f, second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * j + 8), _mm_unpackhi_epi16(f, second));
  }
}

AudioKernels MakeSse2() {
  AudioKernels k = AudioKernelsPlain();
  k.CombinePass = CombinePassSse2;
  k.OutputMono = OutputMonoSse2;
  k.OutputInterleave = OutputInterleaveSse2;
  return k;
}

}  // namespace

const AudioKernels* AudioKernelsSse2() {
  static const AudioKernels table = MakeSse2();
  return &table;
}

}  // namespace vexo

#else

namespace vexo {
const AudioKernels* AudioKernelsSse2() { return nullptr; }
}  // namespace vexo

#endif
