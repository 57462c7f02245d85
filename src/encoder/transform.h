// Forward 8x8 transform paired with the decoder's inverse transform, and quantisation with the
// three dequantisation tables.
#pragma once

#include <cstdint>

#include "video2/bit_reader.h"
#include "video2/coefficients.h"

namespace vexo::enc {

// Forward transform of an 8x8 block of samples (or residuals), src[y * stride + x], into
// coefficients out[8u + v] (u horizontal, v vertical frequency), scaled so that the decoder's
// inverse transform of `out` gives back the block: coefficient 0 is 64 x the mean.
void ForwardTransform8x8(const int16_t* src, int stride, double out[64]);

// The decoder's tables: the three dequantisation tables [q mod 4][coefficient index], the DC
// scale per quantizer 0..36 (the deltas use entry max(q, 8)) and scan position -> coefficient.
using vexo::kDcScale;
using vexo::kInterQuant;
using vexo::kIntraChromaQuant;
using vexo::kIntraLumaQuant;
using vexo::kZigzagScan;

// Exactly the decoder's dequantisation of a level at coefficient index i (16-bit result).
inline int16_t Dequantise(int level, const uint16_t table[4][64], int q, int i) {
  const uint32_t prod = uint32_t(int32_t(level) * int32_t(table[q & 3][i]));
  const int32_t v = int32_t((prod << ((q >> 2) & 31)) + 64u) >> 7;
  return int16_t(uint16_t(uint32_t(v)));
}

// Quantises the AC coefficients of a block into levels by scan position (levels[0] = 0).
// `rounding` is the dead-zone offset in units of the step (0.5 = plain rounding). Returns the
// number of non-zero levels.
// Largest level magnitude the level code can carry.
inline constexpr int kMaxCodedLevel = 1025;

int QuantiseBlock(const double coefficients[64], const uint16_t table[4][64], int q, double rounding,
                  int16_t levels[64]);

// Rate-distortion quantisation: dead-zone rounding as QuantiseBlock, then levels lowered (or zeroed, which also moves
// the end of the block) where the bits saved, weighted by lambda (squared pixel error per bit),
// outweigh the added squared error. Same level range and result convention as QuantiseBlock.
int QuantiseBlockRd(const double coefficients[64], const uint16_t table[4][64], int q, double rounding,
                    double lambda, int16_t levels[64]);

// Rebuilds the coefficient block the decoder sees: levels dequantised, coefficient 0 from DC.
void DequantiseBlock(const int16_t levels[64], const uint16_t table[4][64], int q, int32_t dc,
                     int16_t coefficients[64]);

}  // namespace vexo::enc
