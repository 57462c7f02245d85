// Bit reader and the bitstream codes of second-generation video.
//
// A slice's macroblock data is one bit stream read least significant bit first from little-endian
// 32-bit words; that is the same as reading bytes in order, each from its bit 0 up. The reader keeps
// a 64-bit cache and is bounded by the packet end: bytes at or past the end read as zero, so no
// byte sequence makes it read outside [start, end). Word alignment (AlignToWord) is measured from
// the position where the reader was started, which is always the start of a 32-bit word of the
// stream.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "runtime/load_le.h"
#include "video2/frame_flags.h"

namespace vexo {

struct BitReader {
  const uint8_t* base = nullptr;  // first byte of the stream (word 0)
  size_t size = 0;                // readable bytes from base (to the packet end)
  size_t pos = 0;                 // next byte to load into the cache
  uint64_t cache = 0;             // unread bits, next bit at bit 0 (bits above `bits` may hold
                                  // the following stream bytes already)
  uint32_t bits = 0;              // number of valid unread bits in cache
};

inline void StartBitReader(BitReader& r, const uint8_t* start, const uint8_t* end) {
  r.base = start;
  r.size = end > start ? size_t(end - start) : 0;
  r.pos = 0;
  r.cache = 0;
  r.bits = 0;
}

// Makes at least 57 bits valid (zeros past the end of the stream).
inline void Refill(BitReader& r) {
  if (r.bits > 56) return;
  if (r.pos + 8 <= r.size) {
    r.cache |= LoadLe64(r.base + r.pos) << r.bits;
    const uint32_t n = (63 - r.bits) >> 3;
    r.pos += n;
    r.bits += n * 8;
    return;
  }
  while (r.bits <= 56) {
    const uint64_t b = r.pos < r.size ? r.base[r.pos] : 0;
    r.cache |= b << r.bits;
    ++r.pos;
    r.bits += 8;
  }
}

// The next n bits (n <= 32) without consuming them.
inline uint32_t PeekBits(BitReader& r, uint32_t n) {
  Refill(r);
  return uint32_t(r.cache & ((uint64_t(1) << n) - 1));
}

// Drops n bits (n <= 32) that a peek has made valid.
inline void SkipBits(BitReader& r, uint32_t n) {
  r.cache >>= n;
  r.bits -= n;
}

inline uint32_t ReadBits(BitReader& r, uint32_t n) {
  const uint32_t v = PeekBits(r, n);
  SkipBits(r, n);
  return v;
}

inline uint32_t ReadBit(BitReader& r) { return ReadBits(r, 1); }

// Number of bits consumed since the reader was started.
inline uint64_t BitPosition(const BitReader& r) { return uint64_t(r.pos) * 8 - r.bits; }

// Drops the unread rest of the current 32-bit word.
inline void AlignToWord(BitReader& r) {
  const uint32_t used = uint32_t(BitPosition(r) & 31);
  if (used != 0) {
    Refill(r);
    SkipBits(r, 32 - used);
  }
}

// ---------------------------------------------------------------------------------------------
// Codes.
// ---------------------------------------------------------------------------------------------

// Quantizer delta: returns previous + delta (no clamp here).
inline int32_t ReadQuantDelta(BitReader& r, int32_t previous) {
  const uint32_t t = PeekBits(r, 9);
  uint32_t e;
  if (t & 7) {
    e = uint32_t(std::countr_zero(t));
    SkipBits(r, e + 1);
  } else if (t & 8) {
    e = 3 + ((t >> 4) & 1);
    SkipBits(r, 5);
  } else {
    e = 5 + ((t >> 4) & 31);
    SkipBits(r, 9);
  }
  if (e == 0) return previous;
  return ReadBit(r) ? previous - int32_t(e) : previous + int32_t(e);
}

// Motion-vector component delta.
inline int32_t ReadMotionComponent(BitReader& r) {
  const uint32_t t = PeekBits(r, 16);
  if (t == 0) {
    SkipBits(r, 16);
    const uint32_t u = ReadBits(r, 16);
    const int32_t m = 32768 + int32_t(u >> 1);
    return (u & 1) ? m : -m;
  }
  const uint32_t z = uint32_t(std::countr_zero(t));
  if (z == 0) {
    SkipBits(r, 1);
    return 0;
  }
  SkipBits(r, z + 1);
  if (z <= 8) {
    const uint32_t s = ReadBit(r);
    const uint32_t m = z > 1 ? ReadBits(r, z - 1) : 0;
    const int32_t v = int32_t((1u << (z - 1)) + m);
    return s ? v : -v;
  }
  const uint32_t rr = ReadBits(r, z);
  const int32_t v = int32_t((1u << z) - 1 + rr);
  return (v & 1) ? -((v + 1) / 2) : v / 2;
}

// DC scale per quantizer (deltas use entry max(q, 8)).
inline constexpr int32_t kDcScale[37] = {
    1024,   1218,   1448,   1722,   2048,   2435,   2896,   3444,   4096,   4871,
    5793,   6889,   8192,   9742,   11585,  13777,  16384,  19484,  23170,  27555,
    32768,  38968,  46341,  55109,  65536,  77936,  92682,  110218, 131072, 155872,
    185364, 220436, 262144, 311744, 370728, 440872, 524288};

// Reads n (16 or 4) dequantised DC deltas for quantizer q (0..36) into out.
inline void ReadDcDeltas(BitReader& r, uint32_t n, int32_t q, int32_t* out) {
  if (!ReadBit(r)) {
    for (uint32_t i = 0; i < n; ++i) out[i] = 0;
    return;
  }
  const int32_t s = kDcScale[q < 8 ? 8 : q];
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t t = PeekBits(r, 11);
    uint32_t c = uint32_t(std::countr_one(t));
    if (c > 11) c = 11;
    SkipBits(r, c + 1);
    if (c == 0) {
      out[i] = 0;
      continue;
    }
    int32_t a;
    if (c <= 3) {
      a = int32_t(c);
    } else {
      const uint32_t k = c - 3;
      a = int32_t(ReadBits(r, k) + (1u << k) + 2);
    }
    const int32_t v = (a * s + 512) >> 10;
    out[i] = ReadBit(r) ? -v : v;
  }
}

// Macroblock type through the move-to-front list.
inline uint32_t ReadMbType(BitReader& r, uint8_t* list) {
  const uint32_t t = PeekBits(r, 3);
  if (t & 1) {
    SkipBits(r, 1);
    return list[0];
  }
  if (t & 2) {
    SkipBits(r, 2);
    const uint8_t v = list[1];
    list[1] = list[0];
    list[0] = v;
    return v;
  }
  SkipBits(r, 3);
  if (t == 0) {
    const uint8_t v = list[2];
    list[2] = list[1];
    list[1] = v;
    return v;
  }
  const uint8_t v = list[3];
  list[3] = list[2];
  list[2] = v;
  return v;
}

// Four-bit coded-block pattern (chroma).
inline uint32_t ReadPattern4(BitReader& r, uint32_t previous) {
  if (ReadBit(r)) {
    const uint32_t prediction = std::popcount(previous & 15u) >= 2 ? 15u : 0u;
    return prediction | (previous & 0xF0000u);
  }
  const uint32_t d = ReadBits(r, 4);
  return ReadBit(r) ? d | (d << 16) : d;
}

// Sixteen-bit coded-block pattern (full-resolution planes).
inline uint32_t ReadPattern16(BitReader& r, uint32_t previous, uint32_t frameFlags) {
  const int p = std::popcount(previous & 0xFFFFu);
  uint32_t d = 0;
  if (!ReadBit(r)) {
    if (p >= 4 && p <= 12) {
      d = ReadBits(r, 16);
    } else {
      for (uint32_t i = 0; i < 4; ++i)
        if (!ReadBit(r)) d |= ReadBits(r, 4) << (4 * i);
    }
  }
  const uint32_t pattern = p >= 8 ? d ^ 0xFFFFu : d;
  if ((frameFlags & kFrameWideInterDc) && pattern == 0) return 0;
  return ReadBit(r) ? pattern | (pattern << 16) : pattern;
}

// Edge-flag bit vector: `length` bits stored from bit `first` of out (least significant first).
// out must hold first + length bits and be zeroed by the caller. A run longer than the bits that
// remain is cut at the end of the vector.
inline void ReadEdgeVector(BitReader& r, uint8_t* out, uint32_t first, uint32_t length) {
  uint32_t at = first;
  auto emit = [&](uint32_t bit, uint32_t count) {
    if (bit)
      for (uint32_t i = 0; i < count; ++i, ++at) out[at >> 3] |= uint8_t(1u << (at & 7));
    else
      at += count;
  };
  if (!ReadBit(r)) {
    for (uint32_t a = length; a > 0;) {
      const uint32_t k = a < 16 ? a : 16;
      const uint32_t v = ReadBits(r, k);
      for (uint32_t i = 0; i < k; ++i) emit((v >> i) & 1, 1);
      a -= k;
    }
    return;
  }
  uint32_t e = 0, d = 0, a = length;
  while (a > 0) {
    if (ReadBit(r)) {
      const uint32_t w = a < 4 ? 2 : (a < 16 ? 4 : 5);
      uint32_t minimum;
      if (d == 3) {
        e = 1 - e;
        minimum = w + 1;
      } else {
        e = ReadBit(r);
        minimum = w + 2;
      }
      uint32_t n = a < minimum ? a : minimum;
      if (a > n) {
        const uint32_t extra = ReadBits(r, w);
        n += extra;
        d = extra == (1u << w) - 1 ? 1 : 3;
        if (n > a) n = a;  // damaged stream: never write past the vector
      }
      emit(e, n);
      a -= n;
    } else {
      if (d == 3)
        e = 1 - e;
      else
        e = ReadBit(r);
      emit(e, 1);
      --a;
      const uint32_t k = a < 4 ? a : 4;
      if (k > 0) {
        const uint32_t v = ReadBits(r, k);
        for (uint32_t i = 0; i < k; ++i) emit((v >> i) & 1, 1);
        a -= k;
      }
      d = 2;
    }
  }
}

}  // namespace vexo
