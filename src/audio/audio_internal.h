// Pieces of the audio decoder shared between its files, the tests and the encoder: the kernel
// table of the inverse transform, the coefficient decoders and the checked block decode.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "audio/audio_decoder.h"

namespace vexo {

// The base-2 logarithm rounded down (0 for 0 and 1): transform sizes to table positions.
inline uint32_t Log2(uint32_t v) { return v > 1 ? uint32_t(std::bit_width(v)) - 1 : 0; }

// ---- inverse transform --------------------------------------------------------------------

struct Complex32 {
  float re, im;
};

// Steps of the inverse transform, in slot order. All work on single-precision complex arrays.
struct AudioKernels {
  // Real-spectrum merge: for k = 1..m/2-1 combine z[k] and z[m-k] with twiddles tw[k].
  void (*RealMerge)(Complex32* z, uint32_t m, const Complex32* tw);
  // One L-shaped butterfly pass of size 4q at f + o.
  void (*CombinePass)(Complex32* f, uint32_t o, uint32_t q, const Complex32* tw);
  // Input pass groups: 4-point DFTs of stride-m/4 subsequences (rotated when `rotate`).
  void (*InputPass4)(const Complex32* z, Complex32* f, uint32_t m, uint32_t first, uint32_t end,
                     const uint16_t* perm, bool rotate);
  // Input pass groups: two 2-point DFTs each.
  void (*InputPass2)(const Complex32* z, Complex32* f, uint32_t m, uint32_t first, uint32_t end,
                     const uint16_t* perm);
  // Reorder, scale, round to even, saturate: n samples from n reals.
  void (*OutputMono)(int16_t* dst, const float* r, uint32_t n, float scale);
  // Same, interleaved after the first channel's samples `first` (may lie in dst's upper half).
  void (*OutputInterleave)(int16_t* dst, const int16_t* first, const float* r, uint32_t n,
                           float scale);
  // Packs n real coefficients into m = n/2 complex values with the pre-twiddle.
  void (*PreTwiddle)(Complex32* z, const float* x, uint32_t n, const Complex32* tw);
};

// The plain C++ kernels (the reference for any faster table).
const AudioKernels& AudioKernelsPlain();
// The SSE2 table (null where it is not built); it matches the plain table exactly.
const AudioKernels* AudioKernelsSse2();
// The table in use; set once by AudioSelectKernels.
const AudioKernels& AudioKernelsActive();
void AudioSelectKernels();

// Twiddles w_s[k] = exp(-i*pi*k/(2s)) for a power of two s up to 2048.
const Complex32* AudioTwiddles(uint32_t s);
// Conjugate-pair input permutation for a power of two m up to 512 (entries are 4 * position).
const uint16_t* AudioPermutation(uint32_t m);
// The butterfly passes of a 256-point FFT in the order the recursion produces them, as
// (offset, quarter) pairs; *count receives the number of pairs.
const uint16_t (*AudioCombineSchedule(uint32_t* count))[2];

// n samples of the inverse cosine transform of x[0..n-1] (x is overwritten as scratch; it and
// `work` hold n floats, 64-byte aligned, x with 8 floats of room after it).
void AudioInverseTransform(int16_t* dst, float scale, float* work, float* x, uint32_t n);
// The second channel's transform interleaved with the first channel's samples `first`
// (dst holds 2n samples; `first` may be dst + n).
void AudioInverseTransformPair(int16_t* dst, const int16_t* first, float scale, float* work,
                               float* x, uint32_t n);
// Same with an explicit kernel table (tests compare tables).
void AudioInverseTransformWith(const AudioKernels& k, int16_t* dst, float scale, float* work,
                               float* x, uint32_t n);
void AudioInverseTransformPairWith(const AudioKernels& k, int16_t* dst, const int16_t* first,
                                   float scale, float* work, float* x, uint32_t n);

// ---- coefficient decoding -------------------------------------------------------------------

// Bounded bit reader: bits are taken least significant first from little-endian 64-bit words
// starting at `Base`. No byte at or after `Limit` is ever read; such bytes read as zero.
struct AudioBitReader {
  const uint8_t* Base;
  size_t LimitOffset;  // reading limit - Base: the checks and the loads stop there
  size_t Pos;          // bit position from Base
  size_t ReadableOffset = SIZE_MAX;  // loads also stop here when the input ends earlier
};

// Scale of band-scale index i (0..95): 10^(0.0664 i).
float AudioBandScale(uint32_t index);
// Run lengths (in units of 8 coefficients) for the 4-bit run index.
extern const uint8_t kAudioRunUnits[16];

// What the reading-limit checks saw: the smallest margin (limit minus estimated end, in bytes)
// of the checks up to the first failure, and the number of failed checks. Start with
// {INT64_MAX, 0}.
struct AudioCheckStats {
  int64_t WorstMargin;
  uint32_t Failures;
};
// Fill x[0..h-1] from one coefficient set and advance the reader; false when a reading-limit
// check zeroed coefficients. `stats` may be null.
bool DecodeCoefficientsA(float* x, uint32_t h, uint32_t bands, const uint32_t* edges,
                         AudioBitReader& br, AudioCheckStats* stats);
bool DecodeCoefficientsB(float* x, uint32_t h, uint32_t bands, const uint32_t* edges,
                         AudioBitReader& br, AudioCheckStats* stats);

// AudioDecodeBlock with the reading-limit checks' statistics (stats may be null).
void AudioDecodeBlockChecked(AudioDecoder* decoder, AudioOutCursor* out, AudioInCursor* in,
                             AudioCheckStats* stats = nullptr,
                             const uint8_t* readable_end = nullptr);

// Crossfade of the first `count` samples with the previous block's tail (nothing for shift 0):
// y[j] = (y[j] * j + tail[j] * (count - j)) >> shift, saturated.
void AudioCrossfade(int16_t* samples, const int16_t* tail, uint32_t count, uint32_t shift);

}  // namespace vexo
