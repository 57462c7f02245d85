// Bit reader of first-generation planes.
//
// A plane's data is read as 32-bit little-endian words, least significant bit first. The reader
// loads the next word only when a read needs more bits than it holds: a field of n bits needs n,
// a prefix-coded symbol needs the longest leaf of its code. Where a plane ends, whether the data
// end has been reached and where the next plane starts are all told by the address of the next
// word to load, so the order of loads is part of the format and the encoder mirrors it.
//
// Positions are byte offsets from the packet start. Planes may start at any byte offset. Bytes at
// or past the packet end read as zero, so no input makes the reader touch memory outside the
// packet, while the data end that decoding checks against lies 4 bytes past the packet end.
#pragma once

#include <cstdint>

#include "runtime/load_le.h"
#include "video1/codes.h"

namespace vexo::video1 {

struct WordReader {
  const uint8_t* packet = nullptr;  // packet start
  uint64_t size = 0;                // packet bytes
  uint64_t next = 0;                // offset of the next word to load
  uint64_t buffer = 0;              // unread bits, next bit at bit 0
  uint32_t count = 0;               // unread bits held
};

inline uint32_t LoadWordLe(const uint8_t* packet, uint64_t size, uint64_t offset) {
  if (offset + 4 <= size) return LoadLe32(packet + offset);
  uint32_t v = 0;
  for (uint32_t i = 0; i < 4; ++i)
    if (offset + i < size) v |= uint32_t(packet[offset + i]) << (8 * i);
  return v;
}

inline void StartReader(WordReader& r, const uint8_t* packet, uint64_t size, uint64_t start) {
  r.packet = packet;
  r.size = size;
  r.next = start;
  r.buffer = 0;
  r.count = 0;
}

// Makes n <= 32 bits available, loading one word if fewer are held.
inline void Need(WordReader& r, uint32_t n) {
  if (r.count < n) {
    r.buffer |= uint64_t(LoadWordLe(r.packet, r.size, r.next)) << r.count;
    r.next += 4;
    r.count += 32;
  }
}

inline void Consume(WordReader& r, uint32_t n) {
  r.buffer >>= n;
  r.count -= n;
}

// Reads an n-bit field (n <= 32), first bit read = least significant bit.
inline uint32_t ReadBits(WordReader& r, uint32_t n) {
  Need(r, n);
  const uint32_t v = uint32_t(r.buffer & ((uint64_t(1) << n) - 1));
  Consume(r, n);
  return v;
}

inline uint32_t ReadBit(WordReader& r) { return ReadBits(r, 1); }

// Whether the next word to load lies at or past the data end (packet end + 4).
inline bool PastDataEnd(const WordReader& r) { return r.next >= r.size + 4; }

// Whether decoding a symbol of code `code` would have to load at or past the data end: the check
// that closes a bundle whose chunk runs out of data.
inline bool SymbolPastDataEnd(const WordReader& r, uint32_t code) {
  return r.count < kCodeMaxLength[code] && PastDataEnd(r);
}

// Decodes one leaf of prefix code `code`.
inline uint32_t ReadLeaf(WordReader& r, uint32_t code) {
  const uint32_t n = kCodeMaxLength[code];
  Need(r, n);
  const uint32_t e = kCodeLookup[code][uint32_t(r.buffer) & ((1u << n) - 1)];
  Consume(r, e >> 4);
  return e & 15;
}

inline uint32_t ReadSymbol(WordReader& r, const CodeDescription& d) { return d.map.symbols[ReadLeaf(r, d.code)]; }

// Reads a stream description: a 4-bit code number and, for codes other than 0, a permutation of
// the sixteen symbols, either as an explicit list of its first 1..8 symbols (the rest ascending)
// or as pairs merged 0..3 levels deep.
void ReadCodeDescription(WordReader& r, CodeDescription& d);

}  // namespace vexo::video1
