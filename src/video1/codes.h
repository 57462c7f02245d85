// The sixteen prefix codes of first-generation bundles and the symbol maps that give their leaves
// meaning.
//
// Code 0 is a plain 4-bit field (leaf = the value, least significant bit first). Code 1 is a fixed
// irregular code. Codes 2 to 15 are canonical prefix codes of fixed leaf lengths: leaves 0..15 in
// order, shorter codes first, each code the previous one plus 1 (shifted left when the length
// grows), the first bit read being the code's most significant bit.
//
// A coded stream of a plane has a description: a code number and a permutation of the sixteen
// symbols (SymbolMap); a decoded leaf k stands for symbol map[k].
#pragma once

#include <array>
#include <cstdint>

namespace vexo::video1 {

inline constexpr uint32_t kCodeCount = 16;

// Length in bits of each leaf of each code.
extern const uint8_t kCodeLengths[kCodeCount][16];
// Longest leaf of each code: the decoder makes this many bits available before each symbol.
extern const uint8_t kCodeMaxLength[kCodeCount];
// Each leaf's bits in reading order: bit i of the word is the i-th bit read.
extern const std::array<std::array<uint16_t, 16>, kCodeCount> kCodeWords;
// Decoding tables: index = the next kCodeMaxLength[c] bits (first bit read at bit 0), entry =
// leaf | (length << 4). Entries past 2^kCodeMaxLength[c] are not used.
extern const std::array<std::array<uint8_t, 128>, kCodeCount> kCodeLookup;

struct SymbolMap {
  uint8_t symbols[16];
};

// The map of a pairs-and-merges description: pair i is (2i + 1, 2i) when swap(i), else
// (2i, 2i + 1); then `depth` levels merge neighbouring lists two by two, left to right, taking the
// next element of the right list while takeRight(left, right) says so, until one list is used up,
// then the rest of the other.
template <typename Swap, typename TakeRight>
void MergedMap(uint32_t depth, Swap swap, TakeRight takeRight, uint8_t* map) {
  uint8_t a[16], b[16];
  for (uint32_t i = 0; i < 8; ++i) {
    const bool s = swap(i);
    a[2 * i] = uint8_t(s ? 2 * i + 1 : 2 * i);
    a[2 * i + 1] = uint8_t(s ? 2 * i : 2 * i + 1);
  }
  uint8_t* from = a;
  uint8_t* to = b;
  for (uint32_t level = 0, size = 2; level < depth; ++level, size *= 2) {
    for (uint32_t start = 0; start < 16; start += 2 * size) {
      const uint8_t* left = from + start;
      const uint8_t* right = from + start + size;
      uint32_t i = 0, j = 0, k = start;
      while (i < size && j < size) to[k++] = takeRight(left[i], right[j]) ? right[j++] : left[i++];
      while (i < size) to[k++] = left[i++];
      while (j < size) to[k++] = right[j++];
    }
    uint8_t* t = from;
    from = to;
    to = t;
  }
  for (uint32_t k = 0; k < 16; ++k) map[k] = from[k];
}

struct CodeDescription {
  uint32_t code = 0;  // 0..15
  SymbolMap map{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
};

}  // namespace vexo::video1
