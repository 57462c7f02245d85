// Plain block writers: residue add, copies, doubling, fills and two-colour patterns. Each reads its
// whole source before it writes, so a destination may overlap its source.
#include <cstring>

#include "video1/dsp.h"

namespace vexo::video1 {

// Writes 8x8 and 16x16 pixel blocks in plain C++, with the same signatures as the SSE2 set. Frame
// rows lie a pitch apart, while residues and the source of the doubling are packed 64-byte blocks
// with 8 bytes to a row. Patterns are eight bytes, one per row, with the lowest bit leftmost.
void ResidueAddPlain(uint8_t* dst, ptrdiff_t pitch, const int8_t* residue, const uint8_t* ref, ptrdiff_t refPitch) {
  uint8_t out[64];
  // The sum keeps its low 8 bits and is not clamped: 250 + 10 stores 4, and 3 - 5 stores 254.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) out[8 * y + x] = uint8_t(ref[y * refPitch + x] + residue[8 * y + x]);
  for (int y = 0; y < 8; ++y) std::memcpy(dst + y * pitch, out + 8 * y, 8);
}

void Copy8x8Plain(uint8_t* dst, ptrdiff_t pitch, const uint8_t* src, ptrdiff_t srcPitch) {
  uint8_t block[64];
  for (int y = 0; y < 8; ++y) std::memcpy(block + 8 * y, src + y * srcPitch, 8);
  for (int y = 0; y < 8; ++y) std::memcpy(dst + y * pitch, block + 8 * y, 8);
}

void Scale8x8Plain(uint8_t* dst, ptrdiff_t pitch, const uint8_t* src) {
  uint8_t block[64];
  std::memcpy(block, src, 64);
  // Halving both coordinates repeats each source pixel in a 2x2 square: output rows 6 and 7 both
  // come from source row 3.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) dst[y * pitch + x] = block[8 * (y >> 1) + (x >> 1)];
}

void Fill8x8Plain(uint8_t* dst, ptrdiff_t pitch, uint8_t value) {
  for (int y = 0; y < 8; ++y) std::memset(dst + y * pitch, value, 8);
}

void Fill16x16Plain(uint8_t* dst, ptrdiff_t pitch, uint8_t value) {
  for (int y = 0; y < 16; ++y) std::memset(dst + y * pitch, value, 16);
}

void Pattern8x8Plain(uint8_t* dst, ptrdiff_t pitch, uint8_t c0, uint8_t c1, const uint8_t* pattern) {
  uint8_t rows[8];
  std::memcpy(rows, pattern, 8);
  // A row byte of 0x03 gives two pixels of c1, then six of c0.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * pitch + x] = ((rows[y] >> x) & 1) ? c1 : c0;
}

void Pattern16x16Plain(uint8_t* dst, ptrdiff_t pitch, uint8_t c0, uint8_t c1, const uint8_t* pattern) {
  uint8_t rows[8];
  std::memcpy(rows, pattern, 8);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) dst[y * pitch + x] = ((rows[y >> 1] >> (x >> 1)) & 1) ? c1 : c0;
}

}  // namespace vexo::video1
