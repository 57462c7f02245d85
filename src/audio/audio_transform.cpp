// Inverse cosine transform of one channel's coefficients: pre-twiddle, inverse real FFT built on
// a half-size conjugate-pair complex FFT, and an output stage that reorders, scales, rounds to
// even and saturates. Tables are built once, on first use.
#include <atomic>
#include <cmath>
#include <numbers>

#include "audio/audio_internal.h"
#include "runtime/cpu.h"

namespace vexo {
namespace {

constexpr uint32_t kScheduleSize = 256;  // complex points covered by the combination schedule
// A 256-point FFT needs 42 butterfly passes: sizes 8, 16, 32, 64 and 128 take 1, 2, 5, 10 and 21,
// and 256 takes 21 + 2 * 10 + 1. A larger kScheduleSize needs this bound rechecked, since
// BuildSchedule appends without testing it.
constexpr uint32_t kMaxScheduleEntries = 64;

struct SchedulePair {
  uint16_t Offset;
  uint16_t Quarter;
};
// AudioCombineSchedule hands the pairs out as uint16_t[2] arrays, so the struct must have no
// padding.
static_assert(sizeof(SchedulePair) == 2 * sizeof(uint16_t));

// Read-only once constructed, so threads share it without locks. The start arrays are indexed by
// the base-2 logarithm of the size: TwiddleStart[10] is 1023, the sum of the sizes 1 to 512.
struct TransformTables {
  // Twiddles of every power of two s = 1..2048: s entries up to 512, s/2 entries above.
  Complex32 Twiddle[1023 + 512 + 1024];
  uint32_t TwiddleStart[12];
  // Permutations of every power of two m = 1..512.
  uint16_t Permutation[1023];
  uint32_t PermutationStart[10];
  // Post-order of the butterfly passes of a 256-point FFT.
  SchedulePair Schedule[kMaxScheduleEntries];
  uint32_t ScheduleLength;

  TransformTables() {
    uint32_t at = 0;
    for (uint32_t bit = 0; bit < 12; ++bit) {
      const uint32_t s = 1u << bit;
      // The sizes above 512 serve only the pre-twiddle, which reads k < n/2. The merge and the
      // butterfly passes need all s entries, but ask for s = n/4 or smaller.
      const uint32_t count = s <= 512 ? s : s / 2;
      TwiddleStart[bit] = at;
      for (uint32_t k = 0; k < count; ++k) {
        const double angle = std::numbers::pi * double(k) / (2.0 * double(s));
        Twiddle[at + k] = {float(std::cos(angle)), float(-std::sin(angle))};
      }
      at += count;
    }
    // Conjugate-pair input order: pi_m = 2 pi_{m/2}, 4 pi_{m/4} + 1, (4 pi_{m/4} - 1) mod m.
    uint16_t order[10][512];
    at = 0;
    for (uint32_t bit = 0; bit < 10; ++bit) {
      const uint32_t m = 1u << bit;
      // Sizes 1 and 2 are set by hand because the recurrence reaches back two sizes.
      if (m == 1) {
        order[0][0] = 0;
      } else if (m == 2) {
        order[1][0] = 0;
        order[1][1] = 1;
      } else {
        uint32_t t = 0;
        for (uint32_t i = 0; i < m / 2; ++i) order[bit][t++] = uint16_t(2 * order[bit - 1][i]);
        for (uint32_t i = 0; i < m / 4; ++i) order[bit][t++] = uint16_t(4 * order[bit - 2][i] + 1);
        // Adding m before the subtraction keeps the unsigned value from wrapping at order 0, which
        // becomes m - 1. For m = 8 the three parts give 0 4 2 6, 1 5, 7 3.
        for (uint32_t i = 0; i < m / 4; ++i)
          order[bit][t++] = uint16_t((4 * order[bit - 2][i] + m - 1) % m);
      }
      PermutationStart[bit] = at;
      // Stores the inverse mapping, from input index to output place. The factor 4 is there
      // because each input group fills four consecutive outputs; for m = 8, index 2 stands at
      // position 2 and so maps to 8.
      for (uint32_t pos = 0; pos < m; ++pos) Permutation[at + order[bit][pos]] = uint16_t(4 * pos);
      at += m;
    }
    ScheduleLength = 0;
    BuildSchedule(0, kScheduleSize);
  }

  // Post-order: the half and both quarters are listed before the pass that joins them. Visiting
  // the half at the same offset first makes the schedule of each smaller size a prefix of the
  // larger one, which Combine relies on. Sizes up to 4 need no pass, as the input passes finish
  // them.
  void BuildSchedule(uint32_t o, uint32_t s) {
    if (s <= 4) return;
    BuildSchedule(o, s / 2);
    BuildSchedule(o + s / 2, s / 4);
    BuildSchedule(o + 3 * s / 4, s / 4);
    Schedule[ScheduleLength++] = {uint16_t(o), uint16_t(s / 4)};
  }
};

// The constructor must not call AudioTwiddles or AudioPermutation: they come back here and would
// re-enter the static's initialization.
const TransformTables& Tables() {
  static const TransformTables tables;
  return tables;
}

// ---- plain kernels ---------------------------------------------------------------------------

inline Complex32 Add(Complex32 a, Complex32 b) { return {a.re + b.re, a.im + b.im}; }
inline Complex32 Sub(Complex32 a, Complex32 b) { return {a.re - b.re, a.im - b.im}; }
inline Complex32 Mul(Complex32 a, Complex32 b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline Complex32 Conj(Complex32 a) { return {a.re, -a.im}; }
inline Complex32 TimesI(Complex32 a) { return {-a.im, a.re}; }

void PreTwiddlePlain(Complex32* z, const float* x, uint32_t n, const Complex32* tw) {
  const uint32_t m = n / 2;
  // Bins 0 and m are both real, so they share z[0]. The second is the general formula at k = m,
  // where cos and sin are both sqrt(1/2) and a equals b, giving sqrt(2) * x[m].
  z[0] = {2.0f * x[0], 1.4142135f * x[m]};
  for (uint32_t k = 1; k < m; ++k) {
    const float c = tw[k].re, s = -tw[k].im;  // cos and sin of pi k / (2n)
    const float a = x[k], b = x[n - k];
    // This is (a + ib) * tw[k] written out. x is only read, so z must be a separate buffer.
    z[k] = {a * c + b * s, b * c - a * s};
  }
}

void RealMergePlain(Complex32* z, uint32_t m, const Complex32* tw) {
  // Each step rewrites both k and m - k, so the loop stops before m/2. That bin pairs with itself,
  // and with tw = -i the formula would return it unchanged.
  for (uint32_t k = 1; k < m / 2; ++k) {
    const Complex32 a = z[k], b = Conj(z[m - k]);
    const Complex32 e = {(a.re + b.re) * 0.5f, (a.im + b.im) * 0.5f};
    const Complex32 o = {(a.re - b.re) * 0.5f, (a.im - b.im) * 0.5f};
    const Complex32 iow = TimesI(Mul(o, tw[k]));
    z[k] = Add(e, iow);
    z[m - k] = Conj(Sub(e, iow));
  }
}

inline void Dft4(Complex32 a, Complex32 b, Complex32 c, Complex32 d, Complex32* f) {
  const Complex32 ac = Add(a, c), amc = Sub(a, c), bd = Add(b, d), bmd = Sub(b, d);
  f[0] = Add(ac, bd);
  f[1] = Sub(amc, TimesI(bmd));
  f[2] = Sub(ac, bd);
  f[3] = Add(amc, TimesI(bmd));
}

void InputPass4Plain(const Complex32* z, Complex32* f, uint32_t m, uint32_t first, uint32_t end,
                     const uint16_t* perm, bool rotate) {
  const uint32_t q = m / 4;
  for (uint32_t j = first; j < end; ++j) {
    const Complex32 a = z[j], b = z[j + q], c = z[j + 2 * q], d = z[j + 3 * q];
    // A rotated group starts a quarter turn earlier, at j - m/4, which wraps round to j + 3m/4.
    // This is where the "- 1" branch of the conjugate-pair order leads.
    if (rotate)
      Dft4(d, a, b, c, f + perm[j]);
    else
      Dft4(a, b, c, d, f + perm[j]);
  }
}

void InputPass2Plain(const Complex32* z, Complex32* f, uint32_t m, uint32_t first, uint32_t end,
                     const uint16_t* perm) {
  const uint32_t q = m / 4;
  for (uint32_t j = first; j < end; ++j) {
    const Complex32 a = z[j], b = z[j + q], c = z[j + 2 * q], d = z[j + 3 * q];
    Complex32* out = f + perm[j];
    out[0] = Add(a, c);
    out[1] = Sub(a, c);
    // The second pair is the subsequence starting at j - m/4, so d, its wrapped first element,
    // comes before b.
    out[2] = Add(d, b);
    out[3] = Sub(d, b);
  }
}

// Expects a finished 2q-point transform in p[0..2q) and two finished q-point ones behind it. The
// last quarter comes from inputs 4i - 1 rather than 4i + 3, so the conjugate of the same twiddle
// serves it. Each k touches only its own four slots, which lets the pass work in place.
void CombinePassPlain(Complex32* f, uint32_t o, uint32_t q, const Complex32* tw) {
  Complex32* p = f + o;
  for (uint32_t k = 0; k < q; ++k) {
    const Complex32 w = tw[k];
    const Complex32 u = p[k], v = p[q + k];
    const Complex32 wy = Mul(w, p[2 * q + k]), wy2 = Mul(Conj(w), p[3 * q + k]);
    const Complex32 s = Add(wy, wy2), d = Sub(wy, wy2);
    p[k] = Add(u, s);
    p[2 * q + k] = Sub(u, s);
    p[q + k] = Sub(v, TimesI(d));
    p[3 * q + k] = Add(v, TimesI(d));
  }
}

// Nearest integer, ties to even (the default floating-point rounding), saturated to 16 bits.
inline int16_t RoundSaturate(float v) {
  // The limits lie outside the 16-bit range, so they change no result, yet keep the sum below
  // within 2^23..2^24, where floats are exactly 1 apart. NaN ends up as -32768.
  v = std::fmax(v, -40000.0f);  // also turns NaN into a finite value
  v = std::fmin(v, 40000.0f);
  // 1.5 * 2^23: the sum has no fraction bits left, so the addition itself rounds to even.
  float r = (v + 12582912.0f) - 12582912.0f;
  // Clamped while still a float, because converting an out-of-range float to int16_t is undefined.
  r = std::fmin(std::fmax(r, -32768.0f), 32767.0f);
  return int16_t(r);
}

// Even outputs come from the front of r and odd ones from the back: for n = 8 the order is r0 r7
// r1 r6 r2 r5 r3 r4.
void OutputMonoPlain(int16_t* dst, const float* r, uint32_t n, float scale) {
  for (uint32_t j = 0; j < n / 2; ++j) {
    dst[2 * j] = RoundSaturate(scale * r[j]);
    dst[2 * j + 1] = RoundSaturate(scale * r[n - 1 - j]);
  }
}

void OutputInterleavePlain(int16_t* dst, const int16_t* first, const float* r, uint32_t n,
                           float scale) {
  for (uint32_t j = 0; j < n / 2; ++j) {
    // Both samples are read before any write because `first` may be dst + n. With n = 8 the last
    // step reads dst[14] and dst[15] and then writes dst[12..15]; earlier steps never overwrite
    // samples still to be read.
    const int16_t f0 = first[2 * j], f1 = first[2 * j + 1];
    const int16_t s0 = RoundSaturate(scale * r[j]);
    const int16_t s1 = RoundSaturate(scale * r[n - 1 - j]);
    dst[4 * j] = f0;
    dst[4 * j + 1] = s0;
    dst[4 * j + 2] = f1;
    dst[4 * j + 3] = s1;
  }
}

const AudioKernels kPlain = {RealMergePlain,  CombinePassPlain, InputPass4Plain,
                             InputPass2Plain, OutputMonoPlain,  OutputInterleavePlain,
                             PreTwiddlePlain};

// Null until the first selection; afterwards it points to a table with static lifetime, so nobody
// frees it.
std::atomic<const AudioKernels*> g_active{nullptr};

// Combination passes of an m-point FFT at offset o: the schedule below 256 points, the
// recursion above.
void Combine(const AudioKernels& k, Complex32* f, uint32_t o, uint32_t s) {
  const TransformTables& t = Tables();
  if (s <= kScheduleSize) {
    for (uint32_t i = 0; i < t.ScheduleLength; ++i) {
      const SchedulePair p = t.Schedule[i];
      k.CombinePass(f, o + p.Offset, p.Quarter, AudioTwiddles(p.Quarter));
      // The first pass of size s closes the prefix belonging to s; for s = 64 that is the tenth
      // entry, with quarter 16. s must be at least 8, the smallest size that has a pass.
      if (p.Quarter * 4 == s) break;
    }
    return;
  }
  Combine(k, f, o, s / 2);
  Combine(k, f, o + s / 2, s / 4);
  Combine(k, f, o + 3 * s / 4, s / 4);
  k.CombinePass(f, o, s / 4, AudioTwiddles(s / 4));
}

// Inverse real FFT of n points from the pre-twiddled half spectrum z (m = n/2 complex values)
// into f (m complex values, read as n reals).
void RealInverse(const AudioKernels& k, Complex32* z, Complex32* f, uint32_t n) {
  const uint32_t m = n / 2;
  const Complex32 bin0 = z[0];
  // Unpacks the two real bins from z[0]: half their sum is the even part and half their difference
  // the odd part. RealMerge starts at k = 1 and leaves this to the caller.
  z[0] = {(bin0.re + bin0.im) * 0.5f, (bin0.re - bin0.im) * 0.5f};
  k.RealMerge(z, m, AudioTwiddles(n / 4));
  const uint32_t q4 = m / 4;
  // The three ranges cover 0..m/4-1 without gap or overlap, so each output group is written once.
  // For m = 1024 they are 0..85, 86..170 and 171..255.
  const uint32_t c1 = m / 12 + 1;
  const uint32_t c2 = m / 4 - m / 12;
  const uint16_t* perm = AudioPermutation(q4);
  k.InputPass4(z, f, m, 0, c1, perm, false);
  k.InputPass2(z, f, m, c1, c2, perm);
  k.InputPass4(z, f, m, c2, q4, perm, true);
  Combine(k, f, 0, m);
}

}  // namespace

// s must be a power of two: Log2 rounds down, so another value would silently select a smaller
// table.
const Complex32* AudioTwiddles(uint32_t s) {
  return Tables().Twiddle + Tables().TwiddleStart[Log2(s)];
}

const uint16_t* AudioPermutation(uint32_t m) {
  return Tables().Permutation + Tables().PermutationStart[Log2(m)];
}

const uint16_t (*AudioCombineSchedule(uint32_t* count))[2] {
  const TransformTables& t = Tables();
  if (count) *count = t.ScheduleLength;
  return reinterpret_cast<const uint16_t(*)[2]>(t.Schedule);
}

const AudioKernels& AudioKernelsPlain() { return kPlain; }

void AudioSelectKernels() {
  // The choice depends only on the processor, so racing first calls store the same value.
  if (!g_active.load(std::memory_order_acquire)) {
    (void)Tables();
    const AudioKernels* k = &kPlain;
    if ((CpuFlags() & kCpuSse2) && AudioKernelsSse2()) k = AudioKernelsSse2();
    // The release pairs with the acquire loads, so a thread that sees the pointer also sees the
    // filled tables behind it.
    g_active.store(k, std::memory_order_release);
  }
}

const AudioKernels& AudioKernelsActive() {
  const AudioKernels* k = g_active.load(std::memory_order_acquire);
  if (!k) {
    AudioSelectKernels();
    k = g_active.load(std::memory_order_acquire);
  }
  return *k;
}

void AudioInverseTransformWith(const AudioKernels& k, int16_t* dst, float scale, float* work,
                               float* x, uint32_t n) {
  // z lives in `work` while f aliases x. The pre-twiddle has consumed all of x before the input
  // passes overwrite it, and the output stage then reads the result from x as n reals.
  Complex32* z = reinterpret_cast<Complex32*>(work);
  Complex32* f = reinterpret_cast<Complex32*>(x);
  k.PreTwiddle(z, x, n, AudioTwiddles(n));
  RealInverse(k, z, f, n);
  k.OutputMono(dst, x, n, scale);
}

void AudioInverseTransform(int16_t* dst, float scale, float* work, float* x, uint32_t n) {
  AudioInverseTransformWith(AudioKernelsActive(), dst, scale, work, x, n);
}

void AudioInverseTransformPair(int16_t* dst, const int16_t* first, float scale, float* work,
                               float* x, uint32_t n) {
  AudioInverseTransformPairWith(AudioKernelsActive(), dst, first, scale, work, x, n);
}

// Differs from the mono path only in the output stage, so `first` must already hold the first
// channel's n finished samples.
void AudioInverseTransformPairWith(const AudioKernels& k, int16_t* dst, const int16_t* first,
                                   float scale, float* work, float* x, uint32_t n) {
  Complex32* z = reinterpret_cast<Complex32*>(work);
  Complex32* f = reinterpret_cast<Complex32*>(x);
  k.PreTwiddle(z, x, n, AudioTwiddles(n));
  RealInverse(k, z, f, n);
  k.OutputInterleave(dst, first, x, n, scale);
}

}  // namespace vexo
