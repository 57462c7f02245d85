// Writers of the second-generation video codes: every code the decoder reads with its bit
// reader (quantizer deltas, motion components, DC deltas, macroblock types with the move-to-front
// list, coded-block patterns, edge-flag vectors, run symbols and levels). Templates over the
// sink so that the same writer either emits bits (BitWriter) or only counts them (BitCounter).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "encoder/bit_writer.h"

namespace vexo::enc {

// ----- quantizer delta ------------------------------------------------------------------------
// Codes new = previous + delta; |delta| <= 36.
template <class W>
void PutQuantDelta(W& w, int delta) {
  const uint32_t e = uint32_t(std::abs(delta));
  if (e == 0) {
    w.PutBits(1, 1);
    return;
  }
  if (e <= 2) w.PutBits(1u << e, e + 1);           // 01 -> 1, 001 -> 2 (reading order)
  else if (e <= 4) w.PutBits(8u | ((e - 3) << 4), 5);
  else w.PutBits((e - 5) << 4, 9);                 // magnitudes 5..36
  w.PutBit(delta < 0 ? 1 : 0);
}

// ----- motion component -----------------------------------------------------------------------
// Any value in -65535..65535 (escapes beyond +-255).
template <class W>
void PutMotionComponent(W& w, int v) {
  if (v == 0) {
    w.PutBits(1, 1);
    return;
  }
  const uint32_t a = uint32_t(std::abs(v));
  if (a < 256) {
    const uint32_t z = uint32_t(std::bit_width(a));  // 2^(z-1) <= a < 2^z, z = 1..8
    const uint32_t m = a - (1u << (z - 1));
    const uint32_t code = (1u << z) | ((v > 0 ? 1u : 0u) << (z + 1)) | (m << (z + 2));
    w.PutBits(code, 2 * z + 1);
    return;
  }
  const uint32_t vv = v > 0 ? 2 * a : 2 * a - 1;   // even for positive, odd for negative
  if (vv + 1 < (1u << 16)) {
    // z = 9..15: v' = 2^z - 1 + r with r < 2^z.
    const uint32_t z = uint32_t(std::bit_width(vv + 1)) - 1;
    const uint32_t r = vv - ((1u << z) - 1);
    w.PutBits(1u << z, z + 1);
    w.PutBits(r, z);
    return;
  }
  // 16 zeros then 16 bits u: +-(32768 + (u >> 1)), positive when bit 0 of u is 1.
  const uint32_t u = ((a - 32768) << 1) | (v > 0 ? 1u : 0u);
  w.PutBits(0, 16);
  w.PutBits(u, 16);
}

// ----- DC deltas ------------------------------------------------------------------------------
// Delta of magnitude code a (0..513) with sign; the decoded value is +-((a * scale + 512) >> 10).
template <class W>
void PutDcMagnitude(W& w, uint32_t a, bool negative) {
  if (a == 0) {
    w.PutBits(0, 1);
    return;
  }
  if (a <= 3) {
    w.PutBits((1u << a) - 1, a + 1);  // a ones then a zero
  } else {
    // c = 4..11, k = c - 3, a = r + 2^k + 2 with r < 2^k.
    const uint32_t k = uint32_t(std::bit_width(a - 2)) - 1;
    const uint32_t c = k + 3;
    const uint32_t r = a - 2 - (1u << k);
    w.PutBits((1u << c) - 1, c + 1);  // c ones then a zero (the twelfth bit when c = 11)
    w.PutBits(r, k);
  }
  w.PutBit(negative ? 1 : 0);
}

// Bits of a DC magnitude code (with its sign bit).
inline uint32_t DcMagnitudeBits(uint32_t a) {
  if (a == 0) return 1;
  if (a <= 3) return a + 2;
  const uint32_t k = uint32_t(std::bit_width(a - 2)) - 1;
  return 2 * k + 5;
}

// Decoded delta of magnitude code a with a DC scale.
inline int32_t DcDeltaValue(uint32_t a, bool negative, uint32_t scale) {
  const int32_t v = int32_t((int64_t(a) * scale + 512) >> 10);
  return negative ? -v : v;
}

// ----- macroblock type ------------------------------------------------------------------------
// `list` is the row's move-to-front list (element 0 first); it is updated as the decoder does.
template <class W>
void PutMbType(W& w, uint8_t list[4], uint32_t type) {
  uint32_t i = 0;
  while (i < 3 && list[i] != type) ++i;
  switch (i) {
    case 0: w.PutBits(1, 1); break;
    case 1: w.PutBits(2, 2); std::swap(list[0], list[1]); break;
    case 2: w.PutBits(0, 3); std::swap(list[1], list[2]); break;
    default: w.PutBits(4, 3); std::swap(list[2], list[3]); break;
  }
}

// ----- coded-block patterns -------------------------------------------------------------------
// Four-bit pattern (chroma). `blocks` = bits 0-3, `tableB` selects the second run code. Returns
// the value the decoder stores as the new predictor (and uses as the group mask).
template <class W>
uint32_t PutPattern4(W& w, uint32_t previous, uint32_t blocks, bool tableB) {
  const uint32_t pred = std::popcount(previous & 15u) >= 2 ? 15u : 0u;
  const uint32_t predicted = pred | (previous & 0xF0000u);
  const uint32_t wanted = blocks | (tableB ? blocks << 16 : 0u);
  // The predicted form is taken whenever it gives the same blocks and the same run code.
  if (pred == blocks && (blocks == 0 || ((predicted >> 16) != 0) == ((wanted >> 16) != 0))) {
    w.PutBits(1, 1);
    return predicted;
  }
  w.PutBits(0, 1);
  w.PutBits(blocks, 4);
  w.PutBit(tableB ? 1 : 0);
  return wanted;
}

// Sixteen-bit pattern (full-resolution planes). `wideDc` is FrameFlags bit 18. Returns the
// stored pattern value.
template <class W>
uint32_t PutPattern16(W& w, uint32_t previous, uint32_t blocks, bool tableB, bool wideDc) {
  const uint32_t p = uint32_t(std::popcount(previous & 0xFFFFu));
  const uint32_t d = p >= 8 ? (blocks ^ 0xFFFFu) : blocks;
  if (d == 0) {
    w.PutBits(1, 1);
  } else {
    w.PutBits(0, 1);
    if (p >= 4 && p <= 12) {
      w.PutBits(d, 16);
    } else {
      for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t nib = (d >> (4 * i)) & 15u;
        if (nib == 0) {
          w.PutBits(1, 1);
        } else {
          w.PutBits(0, 1);
          w.PutBits(nib, 4);
        }
      }
    }
  }
  if (wideDc && blocks == 0) return 0;
  w.PutBit(tableB ? 1 : 0);
  return blocks | (tableB ? blocks << 16 : 0u);
}

// ----- run symbols and levels -----------------------------------------------------------------
struct RunCode {
  uint16_t bits;  // first-read bit in bit 0
  uint8_t length;
};
// Indexed by symbol 0..13 (0..10 runs, 11 escape, 12 end of block, 13 seven levels).
extern const RunCode kRunCodeA[14];
extern const RunCode kRunCodeB[14];

template <class W>
void PutRunSymbol(W& w, bool tableB, uint32_t symbol) {
  const RunCode& c = (tableB ? kRunCodeB : kRunCodeA)[symbol];
  w.PutBits(c.bits, c.length);
}

// Level magnitude 1..1025 and sign.
template <class W>
void PutLevel(W& w, int level) {
  const uint32_t m = uint32_t(std::abs(level));
  if (m <= 3) {
    w.PutBits((1u << (m - 1)) - 1, m);  // n = m - 1 ones then a zero
  } else {
    // n >= 3: k = n - 2, magnitude = 2^k + 2 + x, x < 2^k.
    const uint32_t k = uint32_t(std::bit_width(m - 2)) - 1;
    const uint32_t n = k + 2;
    w.PutBits((1u << n) - 1, n + 1);  // n ones then a zero (the twelfth bit when n = 11)
    w.PutBits(m - 2 - (1u << k), k);
  }
  w.PutBit(level < 0 ? 1 : 0);
}

inline constexpr int kMaxLevel = 1025;

// Writes the AC levels of one coded block. `levels` is indexed by scan position (1..63; entry
// 0 is ignored). The block must hold at least one level.
template <class W>
void PutBlockLevels(W& w, bool tableB, const int16_t levels[64]) {
  const RunCode* table = tableB ? kRunCodeB : kRunCodeA;
  int last = 63;
  while (last > 0 && levels[last] == 0) --last;
  int p = 1;
  while (p <= last) {
    // Seven levels at consecutive positions (or up to 63) in one symbol when that is cheaper.
    const int span = std::min(7, 64 - p);
    bool allSet = true;
    for (int i = 0; i < span && allSet; ++i) allSet = levels[p + i] != 0;
    if (allSet && (p + span - 1 == last || span == 7)) {
      uint32_t plain = uint32_t(span) * table[0].length;
      if (p + span > 63) plain += table[12].length;  // the plain form still needs its end
      if (table[13].length < plain) {
        PutRunSymbol(w, tableB, 13);
        for (int i = 0; i < span; ++i) PutLevel(w, levels[p + i]);
        p += span;
        continue;
      }
    }
    int q = p;
    while (levels[q] == 0) ++q;
    const int run = q - p;
    if (run <= 10) {
      PutRunSymbol(w, tableB, uint32_t(run));
    } else {
      PutRunSymbol(w, tableB, 11);
      w.PutBits(uint32_t(run), 6);
    }
    PutLevel(w, levels[q]);
    p = q + 1;
  }
  if (p <= 63) PutRunSymbol(w, tableB, 12);
}

// ----- edge-flag bit vector -------------------------------------------------------------------
// Writes `length` bits (bits[i] for i < length) in the cheaper of the raw and the run form, or
// in the form forced by `force` (0 = cheaper, 1 = raw, 2 = run). Returns 1 for the run form.
template <class W>
uint32_t PutEdgeVector(W& w, const uint8_t* bits, uint32_t length, uint32_t force = 0);

// Bits of the run form alone (without the form bit), with the same greedy choices as the
// writer.
uint32_t EdgeVectorRunBits(const uint8_t* bits, uint32_t length);
void PutEdgeVectorRun(BitWriter& w, const uint8_t* bits, uint32_t length);

template <class W>
uint32_t PutEdgeVector(W& w, const uint8_t* bits, uint32_t length, uint32_t force) {
  const uint32_t runBits = EdgeVectorRunBits(bits, length);
  const bool run = force == 2 || (force == 0 && runBits < length);
  w.PutBit(run ? 1 : 0);
  if (!run) {
    for (uint32_t i = 0; i < length; ++i) w.PutBit(bits[i]);
    return 0;
  }
  if constexpr (std::is_same_v<W, BitWriter>) {
    PutEdgeVectorRun(w, bits, length);
  } else {
    w.PutBits(0, runBits);
  }
  return 1;
}

}  // namespace vexo::enc
