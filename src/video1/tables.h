// Fixed tables of first-generation video: the coefficient scan shared by DCT and residue blocks,
// the sixteen scan orders of run blocks, and the dequantisation factors of intra and inter blocks.
#pragma once

#include <array>
#include <cstdint>

namespace vexo::video1 {

// Block position (row * 8 + column) of each scan index of DCT coefficients and residues.
extern const uint8_t kCoefficientScan[64];

// The sixteen scan orders of run blocks: kRunScans[order][i] is the block position of the i-th
// pixel filled.
extern const uint8_t kRunScans[16][64];

// Dequantisation factors, [quantiser 0..15][block position]: a coefficient c becomes
// (c * factor) >> 11 in wrapping 32-bit arithmetic.
using FactorTable = std::array<std::array<uint32_t, 64>, 16>;
extern const FactorTable kIntraFactors;
extern const FactorTable kInterFactors;

}  // namespace vexo::video1
