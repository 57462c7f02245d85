// Run-code tables and the run form of the edge-flag vector.
#include "encoder/codes.h"

namespace vexo::enc {

// Codes in reading order, first-read bit in bit 0.
const RunCode kRunCodeA[14] = {{0x001, 1}, {0x000, 3}, {0x004, 4}, {0x02C, 9}, {0x06C, 9},
                               {0x00C, 7}, {0x04C, 7}, {0x0AC, 9}, {0x0EC, 8}, {0x12C, 9},
                               {0x16C, 9}, {0x1AC, 9}, {0x002, 2}, {0x01C, 5}};
const RunCode kRunCodeB[14] = {{0x001, 1}, {0x004, 3}, {0x000, 4}, {0x008, 4}, {0x002, 5},
                               {0x032, 7}, {0x00A, 5}, {0x012, 6}, {0x03A, 7}, {0x07A, 8},
                               {0x0FA, 8}, {0x072, 7}, {0x006, 3}, {0x01A, 6}};

namespace {

// Greedy run-form coder. The decoder keeps a current value e and a state d: after a run that
// is not of maximal length (d = 3) the next value is the opposite one and is not coded. A run
// is used whenever the bits ahead hold at least the minimum run of equal values; otherwise a
// literal group of up to five bits.
template <class W>
void RunForm(W& w, const uint8_t* bits, uint32_t length) {
  uint32_t i = 0, d = 0, e = 0;
  while (i < length) {
    const uint32_t a = length - i;
    uint32_t same = 1;
    while (i + same < length && bits[i + same] == bits[i]) ++same;
    const uint32_t width = a < 4 ? 2 : (a < 16 ? 4 : 5);
    const uint32_t minRun = d == 3 ? width + 1 : width + 2;
    const uint32_t maxField = (1u << width) - 1;
    if (same >= minRun || same == a) {
      // A run is possible when the whole remainder is one value or the run reaches minRun.
      uint32_t n = std::min(a, minRun);
      if (same < n) {
        // Only the case same == a < minRun: n = a, the run covers the rest exactly.
        n = a;
      }
      w.PutBits(1, 1);
      if (d == 3) {
        e = 1 - e;  // implied by the previous run's end
      } else {
        e = bits[i];
        w.PutBits(e, 1);
      }
      if (a > n) {
        const uint32_t r = std::min(same - n, maxField);
        w.PutBits(r, width);
        n += r;
        d = r == maxField ? 1 : 3;
      }
      i += n;
      continue;
    }
    w.PutBits(0, 1);
    if (d == 3) {
      e = 1 - e;
    } else {
      e = bits[i];
      w.PutBits(e, 1);
    }
    ++i;
    const uint32_t lit = std::min(4u, length - i);
    for (uint32_t k = 0; k < lit; ++k) w.PutBits(bits[i + k], 1);
    i += lit;
    d = 2;
  }
}

}  // namespace

uint32_t EdgeVectorRunBits(const uint8_t* bits, uint32_t length) {
  BitCounter c;
  RunForm(c, bits, length);
  return uint32_t(c.BitCount());
}

void PutEdgeVectorRun(BitWriter& w, const uint8_t* bits, uint32_t length) { RunForm(w, bits, length); }

}  // namespace vexo::enc
