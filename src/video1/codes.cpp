// Prefix code tables, built at compile time from the leaf lengths (and code 1's fixed words).
#include "video1/codes.h"

#include <array>

namespace vexo::video1 {

constexpr uint8_t kCodeLengths[kCodeCount][16] = {
    {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {1, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
    {2, 2, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
    {2, 3, 3, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
    {3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5},
    {3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5},
    {2, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5},
    {1, 3, 3, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6},
    {1, 2, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6},
    {1, 3, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6},
    {2, 2, 3, 4, 4, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6},
    {1, 4, 4, 4, 4, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6},
    {2, 2, 2, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6},
    {1, 3, 3, 3, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7},
    {1, 3, 3, 3, 5, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7},
    {2, 2, 3, 3, 3, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7},
};

constexpr uint8_t kCodeMaxLength[kCodeCount] = {4, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 7, 7, 7};

namespace {

using WordTable = std::array<std::array<uint16_t, 16>, kCodeCount>;
using LookupTable = std::array<std::array<uint8_t, 128>, kCodeCount>;

// Code 1 in reading order, first bit first.
constexpr const char* kCode1[16] = {"0",     "1000",  "11000", "10100", "11100", "10010", "11010", "10110",
                                    "11110", "11001", "10101", "11101", "10011", "11011", "10111", "11111"};

constexpr uint16_t Reverse(uint32_t v, uint32_t n) {
  uint32_t r = 0;
  for (uint32_t i = 0; i < n; ++i) r |= ((v >> i) & 1u) << (n - 1 - i);
  return uint16_t(r);
}

constexpr WordTable BuildWords() {
  WordTable t{};
  for (uint32_t leaf = 0; leaf < 16; ++leaf) t[0][leaf] = uint16_t(leaf);
  for (uint32_t leaf = 0; leaf < 16; ++leaf) {
    uint32_t w = 0;
    for (uint32_t i = 0; kCode1[leaf][i] != 0; ++i) w |= uint32_t(kCode1[leaf][i] - '0') << i;
    t[1][leaf] = uint16_t(w);
  }
  for (uint32_t c = 2; c < kCodeCount; ++c) {
    uint32_t code = 0, length = kCodeLengths[c][0];
    for (uint32_t leaf = 0; leaf < 16; ++leaf) {
      if (leaf > 0) {
        ++code;
        code <<= kCodeLengths[c][leaf] - length;
        length = kCodeLengths[c][leaf];
      }
      t[c][leaf] = Reverse(code, length);
    }
  }
  return t;
}


constexpr LookupTable BuildLookup() {
  LookupTable t{};
  const WordTable words = BuildWords();
  for (uint32_t c = 0; c < kCodeCount; ++c)
    for (uint32_t leaf = 0; leaf < 16; ++leaf) {
      const uint32_t n = kCodeLengths[c][leaf];
      for (uint32_t rest = 0; rest < (1u << (kCodeMaxLength[c] - n)); ++rest)
        t[c][words[c][leaf] | (rest << n)] = uint8_t(leaf | (n << 4));
    }
  return t;
}

// Every code is complete: each index of its lookup range decodes to some leaf, exactly once per
// leaf's share (Kraft sum 1).
constexpr bool Complete() {
  for (uint32_t c = 0; c < kCodeCount; ++c) {
    uint32_t sum = 0;
    for (uint32_t leaf = 0; leaf < 16; ++leaf) sum += 1u << (kCodeMaxLength[c] - kCodeLengths[c][leaf]);
    if (sum != (1u << kCodeMaxLength[c])) return false;
  }
  return true;
}
static_assert(Complete());

}  // namespace

constexpr WordTable kCodeWords = BuildWords();
constexpr LookupTable kCodeLookup = BuildLookup();

}  // namespace vexo::video1


#include "video1/bit_reader.h"

namespace vexo::video1 {

void ReadCodeDescription(WordReader& r, CodeDescription& d) {
  d.code = ReadBits(r, 4);
  uint8_t* map = d.map.symbols;
  if (d.code == 0) {
    for (uint32_t k = 0; k < 16; ++k) map[k] = uint8_t(k);
    return;
  }
  if (ReadBit(r)) {
    // An explicit list of the first n + 1 symbols, then every unlisted symbol in ascending
    // order. A list that repeats a symbol leaves the map's tail short; it is completed with the
    // remaining unlisted symbols so that every entry holds a symbol.
    const uint32_t n = ReadBits(r, 3) + 1;
    bool listed[16] = {};
    for (uint32_t k = 0; k < n; ++k) {
      map[k] = uint8_t(ReadBits(r, 4));
      listed[map[k]] = true;
    }
    uint32_t k = n;
    for (uint32_t s = 0; s < 16 && k < 16; ++s)
      if (!listed[s]) map[k++] = uint8_t(s);
    for (; k < 16; ++k) map[k] = 0;
    return;
  }
  // Pairs, then `depth` levels of merging neighbouring lists (2 -> 4 -> 8 -> 16 long).
  const uint32_t depth = ReadBits(r, 2);
  MergedMap(
      depth, [&](uint32_t) { return ReadBit(r) != 0; }, [&](uint8_t, uint8_t) { return ReadBit(r) != 0; }, map);
}

}  // namespace vexo::video1
