// Coefficient decoding and dequantisation of one 16x16 group (four 8x8 blocks).
#pragma once

#include <cstdint>

#include "video2/bit_reader.h"

namespace vexo {

// Scan position -> coefficient index (8u + v).
extern const uint8_t kZigzagScan[64];

// Dequantisation tables: row q mod 4, column = coefficient index.
extern const uint16_t kIntraLumaQuant[4][64];
extern const uint16_t kIntraChromaQuant[4][64];
extern const uint16_t kInterQuant[4][64];

// Decodes the coefficient group selected by the low nibble of `mask` (bits 16-31 non-zero select
// the second run code). group receives 4 x 64 coefficients (coefficient 0 of every block is set
// from dc; coefficients 1..63 are defined only for blocks whose last position is non-zero),
// info the four BlockInfo words. Returns the last positions, byte i for block i. q >= 0.
uint32_t DecodeBlockCoefficients(uint32_t mask, int16_t* group, BitReader& r, const uint8_t* scan,
                                 int32_t q, const uint16_t (*quant)[64], const int32_t* dc,
                                 uint16_t* info, uint16_t intraBit);

}  // namespace vexo
