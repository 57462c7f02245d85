// Coefficient decoding and dequantisation of one 16x16 group (four 8x8 blocks).
//
// The run/level syntax of a coded block is parsed by ParseBlockLevels, which hands every level to
// a consumer (a "sink") in stream order; DecodeBlockCoefficients is the consumer that dequantises
// into dense 8x8 blocks for the pixel decoder. Another consumer (sparse records of dequantised
// values) uses the same parser and DequantiseLevel.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "video2/bit_reader.h"

#if defined(__GNUC__)
#define VEXO_COEFF_INLINE inline __attribute__((always_inline))
#else
#define VEXO_COEFF_INLINE inline
#endif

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

// ---------------------------------------------------------------------------------------------
// The run/level parser.
// ---------------------------------------------------------------------------------------------

// Dequantised value of a level at coefficient index i: ((level * quant) << shift) + 64, shifted
// right by 7, in wrapping 32-bit arithmetic, kept to 16 bits. shift = (q >> 2) & 31.
VEXO_COEFF_INLINE int16_t DequantiseLevel(int32_t level, uint32_t quant, uint32_t shift) {
  const uint32_t scaled = (uint32_t(level) * quant << shift) + 64u;
  return int16_t(int32_t(scaled) >> 7);
}

namespace coeff {

// Lookup tables of the parser (coefficients.cpp). Index: the next kPeekBits stream bits, the
// first-read bit in bit 0.
inline constexpr uint32_t kPeekBits = 11;
inline constexpr uint32_t kPeekMask = (1u << kPeekBits) - 1;

// Run entry: one run symbol and, when they fit in the peek, its level and sign.
//   bits 0-4   bits taken by the whole entry (run code, level and sign) when kComplete,
//              by the code alone when kEnd
//   bits 5-8   bits of the run code alone
//   bits 9-12  the run (0..10)
//   bit 13     kComplete: run, level and sign resolved
//   bit 14     kEnd: end of block
//   bits 16-31 the signed level (kComplete)
// An entry with neither flag (escape, seven levels, long codes or levels) goes the slow way.
inline constexpr uint32_t kComplete = 1u << 13;
inline constexpr uint32_t kEnd = 1u << 14;
using PeekTable = std::array<uint32_t, (1u << kPeekBits)>;
extern const PeekTable kRunLevelA;
extern const PeekTable kRunLevelB;

// Level entry: bits 0-4 bits taken (level and sign; 0 = too long for the peek), bits 16-31 the
// signed level.
extern const PeekTable kLevelOnly;

// Run symbol tables (symbol in bits 0-3, code length in bits 4-7): 9-bit peek for code A,
// 8-bit for code B.
extern const std::array<uint8_t, 512> kRunSymbolA;
extern const std::array<uint8_t, 256> kRunSymbolB;

// Longest run code, escape, level and sign together.
inline constexpr uint32_t kMaxLevelBits = 37;

// Keeps at least kMaxLevelBits bits in the cache; refills only when fewer are left, so several
// short levels share one refill.
VEXO_COEFF_INLINE void RefillForLevel(BitReader& r) {
  if (r.bits < kMaxLevelBits) Refill(r);
}

// Bits of the cache, valid after a refill.
VEXO_COEFF_INLINE uint32_t Peek(const BitReader& r, uint32_t n) { return uint32_t(r.cache & ((uint64_t(1) << n) - 1)); }

// One signed level (magnitude code and sign) from an already refilled reader.
VEXO_COEFF_INLINE int32_t ReadLevel(BitReader& r) {
  const uint32_t e = kLevelOnly[Peek(r, kPeekBits)];
  if (e & 31) {
    SkipBits(r, e & 31);
    return int32_t(e) >> 16;
  }
  uint32_t n = uint32_t(std::countr_one(Peek(r, 11)));
  if (n > 11) n = 11;
  SkipBits(r, n + 1);
  uint32_t magnitude = n + 1;
  if (n > 2) {
    const uint32_t k = n - 2;
    magnitude = (1u << k) + 2 + Peek(r, k);
    SkipBits(r, k);
  }
  const uint32_t sign = Peek(r, 1);
  SkipBits(r, 1);
  return sign ? -int32_t(magnitude) : int32_t(magnitude);
}

}  // namespace coeff

struct BlockLevels {
  uint32_t count;  // levels decoded
  uint32_t last;   // scan position of the last level, 0 when none
};

// Parses the run/level stream of one coded block from r and calls sink(p, level) for every level
// in stream order, p the scan position 1..63. CodeB selects the second run code. Every sequence
// of bits ends the block (positions never pass 63). The cache is topped up before each level
// only when it holds fewer bits than the longest level can take, so short levels share a refill.
template <bool CodeB, class Sink>
VEXO_COEFF_INLINE BlockLevels ParseBlockLevels(BitReader& r, Sink&& sink) {
  const uint32_t* table = CodeB ? coeff::kRunLevelB.data() : coeff::kRunLevelA.data();
  uint32_t p = 1, count = 0, last = 0;
  while (p <= 63) {
    coeff::RefillForLevel(r);
    const uint32_t e = table[coeff::Peek(r, coeff::kPeekBits)];
    if (e & coeff::kComplete) {
      p += (e >> 9) & 15;
      if (p > 63) {  // the run leaves the block: its level is not part of it
        SkipBits(r, (e >> 5) & 15);
        break;
      }
      SkipBits(r, e & 31);
      sink(p, int32_t(e) >> 16);
      last = p++;
      ++count;
      continue;
    }
    if (e & coeff::kEnd) {
      SkipBits(r, e & 31);
      break;
    }
    // Slow path: escape runs, the seven-level symbol and long codes or levels.
    const uint32_t s = CodeB ? coeff::kRunSymbolB[coeff::Peek(r, 8)] : coeff::kRunSymbolA[coeff::Peek(r, 9)];
    SkipBits(r, s >> 4);
    const uint32_t symbol = s & 15;
    if (symbol == 12) break;
    uint32_t levels = 1;
    if (symbol <= 10) {
      p += symbol;
    } else if (symbol == 11) {
      p += coeff::Peek(r, 6);
      SkipBits(r, 6);
    } else {
      levels = 7;
    }
    for (; levels > 0 && p <= 63; --levels) {
      coeff::RefillForLevel(r);
      sink(p, coeff::ReadLevel(r));
      last = p++;
      ++count;
    }
  }
  return {count, last};
}

}  // namespace vexo
