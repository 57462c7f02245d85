// DCT coefficients and residues of first-generation blocks.
//
// Both walk the 64 scan positions (kCoefficientScan) with one list-based scheme that sends large
// values first, bit plane by bit plane (coefficient_walk.h). A DCT coefficient is sent whole when
// it becomes significant; a residue value gets its sign then, and one refinement bit per later
// plane.
#pragma once

#include <cstdint>

#include "video1/bit_reader.h"

namespace vexo::video1 {

// Reads coefficients 1..63 of a DCT block into coefficients[] (block position order); clears
// them first. Coefficient 0 (the DC) is left alone.
void ReadDctBlock(WordReader& r, int16_t* coefficients);

// Reads a residue block (64 signed bytes, block position order, wrapping) with at most
// maskCount + 1 operations.
void ReadResidue(WordReader& r, uint32_t maskCount, int8_t* residue);

}  // namespace vexo::video1
