// Test stream generator for second-generation video: a bit writer that inverts the decoder's
// reader and produces random valid video packets (key and P frames, several slices, every
// macroblock type, optional alpha and fifth planes).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "video2/bit_reader.h"
#include "video2/frame_flags.h"

namespace vexo::test {

class BitWriter {
 public:
  // The lowest bit goes out first: Put(5, 3) writes 1, 0, 1. A 32-bit word put at a byte boundary
  // is therefore stored in little-endian order.
  void Put(uint32_t value, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) PutBit((value >> i) & 1);
  }
  void PutBit(uint32_t b) {
    // A byte is added only when its first bit is written, so bytes_ has exactly BytePos() entries
    // and unused high bits are 0.
    if ((pos_ & 7) == 0) bytes_.push_back(0);
    if (b) bytes_[pos_ >> 3] |= uint8_t(1u << (pos_ & 7));
    ++pos_;
  }
  // The characters are written in reading order, unlike the bits of Put: "001" equals Put(4, 3).
  void PutString(const char* s) {
    for (; *s; ++s) PutBit(*s == '1');
  }
  void PutWord(uint32_t w) { Put(w, 32); }
  void AlignWord() {
    while (pos_ & 31) PutBit(0);
  }
  size_t BytePos() const { return (pos_ + 7) / 8; }
  std::vector<uint8_t>& Bytes() { return bytes_; }
  uint64_t BitPos() const { return pos_; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t pos_ = 0;
};

// The magnitude comes first and the sign, 1 for negative, only if it is not 0. For -4 the bits are
// 000, 1, 1 and the sign 1. The last form has 5 bits for e - 5, so 36 is the largest magnitude,
// just enough for quantizers from 0 to 36.
inline void WriteQuantDelta(BitWriter& w, int32_t delta) {
  const uint32_t e = uint32_t(delta < 0 ? -delta : delta);
  if (e <= 2) {
    for (uint32_t i = 0; i < e; ++i) w.PutBit(0);
    w.PutBit(1);
  } else if (e <= 4) {
    w.Put(0, 3);
    w.PutBit(1);
    w.PutBit(e - 3);
  } else {
    w.Put(0, 4);
    w.Put(e - 5, 5);
  }
  if (e != 0) w.PutBit(delta < 0);
}

// The number of leading zeros tells the reader which form follows: 1 to 8 for magnitudes below
// 256, 9 to 14 for those below 16383, and 16 for the long form.
inline void WriteMotionComponent(BitWriter& w, int32_t v) {
  if (v == 0) {
    w.PutBit(1);
    return;
  }
  const uint32_t a = uint32_t(v < 0 ? -v : v);
  if (a < 256) {
    uint32_t z = 1;
    while ((1u << z) <= a) ++z;  // 2^(z-1) <= a < 2^z
    // For v = -5 the loop stops at z = 3, so this writes 000, the 1, a 0 for the negative sign,
    // and then 5 - 4 = 1 in two bits.
    w.Put(0, z);
    w.PutBit(1);
    w.PutBit(v > 0);
    w.Put(a - (1u << (z - 1)), z - 1);
    return;
  }
  if (a < 16383) {
    // The sign is folded into the number: 256 becomes 512 and -256 becomes 511. Both fall in the
    // range of z = 9, which starts at 511, so the offsets written are 1 and 0.
    const uint32_t vv = v > 0 ? 2 * a : 2 * a - 1;  // v/2 for even, -(v+1)/2 for odd
    uint32_t z = 9;
    while (!((1u << z) - 1 <= vv && vv < (1u << (z + 1)) - 1)) ++z;
    w.Put(0, z);
    w.PutBit(1);
    w.Put(vv - ((1u << z) - 1), z);
    return;
  }
  w.Put(0, 16);
  // The long form has 15 bits for the magnitude above 32768, so it carries 32768 to 65535. For
  // 40000 it writes 7232 * 2 + 1 = 14465.
  w.Put(((a - 32768) << 1) | (v > 0 ? 1 : 0), 16);
}

// One DC delta magnitude a (0..513) and sign.
inline void WriteDcMagnitude(BitWriter& w, uint32_t a, bool negative) {
  if (a == 0) {
    w.PutBit(0);
    return;
  }
  uint32_t c;
  if (a <= 3) {
    c = a;
  } else {
    uint32_t k = 1;
    while (!((1u << k) + 2 <= a && a < (1u << (k + 1)) + 2)) ++k;
    // Class k covers 2^k + 2 up to 2^(k+1) + 1, so 4 and 5 have k = 1 and 258 to 513 have k = 8.
    // That makes c at most 11. For a = 7, k is 2 and c is 5: five ones, a 0, then 7 - 4 - 2 = 1 in
    // two bits.
    c = k + 3;
  }
  for (uint32_t i = 0; i < c; ++i) w.PutBit(1);
  w.PutBit(0);  // terminator (or the unexamined twelfth bit)
  if (c >= 4) w.Put(a - (1u << (c - 3)) - 2, c - 3);
  w.PutBit(negative);
}

// The list is shared state between writer and reader: each type used moves one place forward, so
// frequent types get shorter codes. From 2, 3, 1, 0, writing type 1 gives "000" and leaves 2, 1,
// 3, 0. The type must be in the list, or the search runs past its end.
inline void WriteMbType(BitWriter& w, uint8_t* list, uint32_t type) {
  uint32_t i = 0;
  while (list[i] != type) ++i;
  static const char* codes[4] = {"1", "01", "000", "001"};
  w.PutString(codes[i]);
  if (i == 1) std::swap(list[0], list[1]);
  if (i == 2) std::swap(list[1], list[2]);
  if (i == 3) std::swap(list[2], list[3]);
}

// Chroma pattern: low 4 bits p and the table-select bit x; returns the decoded value.
inline uint32_t WritePattern4(BitWriter& w, uint32_t previous, uint32_t p, bool x) {
  const uint32_t value = x ? p | (p << 16) : p;
  // The guess is a full pattern if at least two of the previous four blocks were coded, otherwise
  // an empty one, with the previous upper half kept. After a previous value of 3, writing 15
  // without the table bit costs a single bit.
  const uint32_t predicted = (__builtin_popcount(previous & 15) >= 2 ? 15u : 0u) | (previous & 0xF0000u);
  if (value == predicted) {
    w.PutBit(1);
    return value;
  }
  w.PutBit(0);
  w.Put(p, 4);
  w.PutBit(x);
  return value;
}

inline uint32_t WritePattern16(BitWriter& w, uint32_t previous, uint32_t pattern, bool x, uint32_t frameFlags) {
  const int p = __builtin_popcount(previous & 0xFFFF);
  // When at least half of the previous blocks were coded, the pattern is written inverted, so that
  // a full pattern after a full one becomes 0 and takes one bit.
  const uint32_t d = p >= 8 ? pattern ^ 0xFFFF : pattern;
  if (d == 0) {
    w.PutBit(1);
  } else {
    w.PutBit(0);
    // Near half full the bits are written raw. Near either extreme most groups of four tend to be
    // 0 and take one bit each: 0x0030 needs 1, then 0 and four bits, then 1 and 1.
    if (p >= 4 && p <= 12) {
      w.Put(d, 16);
    } else {
      for (int i = 0; i < 4; ++i) {
        const uint32_t n = (d >> (4 * i)) & 15;
        if (n == 0) {
          w.PutBit(1);
        } else {
          w.PutBit(0);
          w.Put(n, 4);
        }
      }
    }
  }
  // In this mode an empty pattern has no table bit at all. Writing one anyway would shift
  // everything after it for the reader.
  if ((frameFlags & kFrameWideInterDc) && pattern == 0) return 0;
  w.PutBit(x);
  return x ? pattern | (pattern << 16) : pattern;
}

// Run code strings per symbol (reading order).
inline const char* RunCodeString(bool b, uint32_t symbol) {
  static const char* a[14] = {"1",         "000",       "0010",     "001101000", "001101100",
                              "0011000",   "0011001",   "001101010", "00110111",  "001101001",
                              "001101101", "001101011", "01",        "00111"};
  static const char* bb[14] = {"1",       "001",      "0000",    "0001",     "01000",
                               "0100110", "01010",    "010010",  "0101110",  "01011110",
                               "01011111", "0100111", "011",     "010110"};
  return b ? bb[symbol] : a[symbol];
}

// m must be at least 1, since a zero is expressed by the run and not by a level. For m = 12, k is
// 3: five ones, a 0, then 12 - 8 - 2 = 2 in three bits. The sign comes last.
inline void WriteLevel(BitWriter& w, uint32_t m, bool negative) {
  if (m <= 3) {
    for (uint32_t i = 0; i + 1 < m; ++i) w.PutBit(1);
    w.PutBit(0);
  } else {
    uint32_t k = 1;
    while (!((1u << k) + 2 <= m && m < (1u << (k + 1)) + 2)) ++k;
    for (uint32_t i = 0; i < k + 2; ++i) w.PutBit(1);
    w.PutBit(0);
    w.Put(m - (1u << k) - 2, k);
  }
  w.PutBit(negative);
}

// Edge-flag vector, raw form or a greedy run form.
inline void WriteEdgeVector(BitWriter& w, const std::vector<uint8_t>& bits, bool runForm) {
  const uint32_t length = uint32_t(bits.size());
  if (!runForm) {
    w.PutBit(0);
    for (uint8_t b : bits) w.PutBit(b);
    return;
  }
  w.PutBit(1);
  // d remembers how the last piece ended: 1 after a run of the largest length, 2 after literal
  // bits, 3 after a run that ended earlier. In state 3 the next bit must be the opposite of the
  // run, so its value is not written.
  uint32_t i = 0, d = 0, e = 0;
  while (i < length) {
    const uint32_t a = length - i;
    uint32_t same = 0;
    while (i + same < length && bits[i + same] == bits[i]) ++same;
    // The width of the length field depends on the bits left. Twenty equal bits give width 5 and
    // minimum 7, so the run is written as 1, the value, and 20 - 7 = 13 in five bits.
    const uint32_t wdt = a < 4 ? 2 : (a < 16 ? 4 : 5);
    const uint32_t minimum = d == 3 ? wdt + 1 : wdt + 2;
    if (same >= minimum || same == a) {
      w.PutBit(1);
      if (d != 3) w.PutBit(bits[i]);
      e = bits[i];
      uint32_t n = std::min(a, minimum);
      if (a > n) {
        const uint32_t r = std::min(same - std::min(same, n), (1u << wdt) - 1);
        w.Put(r, wdt);
        n += r;
        // A length field at its largest value may have cut the run short, so the next piece has to
        // state its value again.
        d = r == (1u << wdt) - 1 ? 1 : 3;
        if (n < same && d == 3) return;  // cannot happen: a short run always takes the whole run
      }
      i += n;
    } else {
      w.PutBit(0);
      if (d != 3) w.PutBit(bits[i]);
      e = bits[i];
      ++i;
      // A literal piece covers its first bit and up to four more, fewer at the end of the vector.
      const uint32_t k = std::min(length - i, 4u);
      for (uint32_t j = 0; j < k; ++j) w.PutBit(bits[i + j]);
      i += k;
      d = 2;
    }
    (void)e;
  }
}

struct StreamSpec {
  uint32_t width = 64, height = 64;
  std::vector<uint32_t> sliceEnds;  // luma rows
  bool alpha = false, fifth = false;
  // Keep to what GPU data mode carries exactly: intra DC deltas within -4096..4095 and motion
  // vectors within 16 bits.
  bool gpuExact = false;
  // Mostly non-intra macroblocks with one vector each, vectors a few half samples apart: whole
  // neighbourhoods whose edges the motion rule leaves alone, bordered by ones it filters.
  bool calmMotion = false;
};

// Generates random valid frames of one movie.
class StreamGenerator {
 public:
  // All random choices come from this one generator, so a seed fixes the stream and one added draw
  // changes everything that follows it.
  StreamGenerator(const StreamSpec& shape, uint32_t seed) : s_(shape), rng_(seed) {}

  // A random video packet. frameFlagsOut receives word 0.
  std::vector<uint8_t> Frame(bool key, uint32_t frameFlags) {
    ff_ = frameFlags | kFrameDecodable;
    key_ = key;
    parseAlpha_ = s_.alpha && !(ff_ & kFrameConstantAlpha);
    BitWriter w;
    const uint32_t sc = uint32_t(s_.sliceEnds.size());
    // The header has at least two words even with a single slice, in which case the second stays
    // 0. Word 0 holds the flags, and the others are placeholders until the slice offsets are
    // known.
    const uint32_t tableWords = sc < 2 ? 2 : sc;
    for (uint32_t i = 0; i < tableWords; ++i) w.PutWord(i == 0 ? ff_ : 0);
    if (ff_ & kFrameEdgeBitmaps) {
      // A height of 64 has 7 boundaries between rows of 8 samples, hence the minus 1. The
      // horizontal vector comes before the vertical one.
      if (!(ff_ & kFrameNoHorizontalEdges)) WriteEdgeVector(w, RandomBits(s_.height / 8 - 1), Chance(0.5));
      if (!(ff_ & kFrameNoVerticalEdges)) WriteEdgeVector(w, RandomBits(s_.width / 8 - 1), Chance(0.5));
    }
    cols_ = s_.width / 32;
    std::vector<uint32_t> offsets(sc, 0);
    uint32_t y = 0;
    for (uint32_t k = 0; k < sc; ++k) {
      // The first slice follows the edge vectors directly and has no entry in the table. Later
      // ones start on a word boundary because the slice before was padded, so the byte offset is
      // exact.
      if (k > 0) offsets[k] = uint32_t(w.BytePos());
      bool firstRow = true;
      // With a height of 64 and ends of 32 and 64, each slice gets one macroblock row. The ends
      // have to rise and the last must reach the height, or the rows below it are not written.
      while (y < s_.sliceEnds[k] && y < s_.height) {
        Row(w, firstRow);
        firstRow = false;
        y += 32;
      }
      w.AlignWord();
    }
    std::vector<uint8_t> packet = w.Bytes();
    packet.resize(w.BytePos());
    for (uint32_t k = 1; k < sc; ++k) std::memcpy(packet.data() + 4 * k, &offsets[k], 4);
    return packet;
  }

  // Random FrameFlags of a decodable frame: strength, filter switches, coded bitmaps, the
  // alternative clamp, the wide DC range and (with alpha) constant alpha.
  uint32_t RandomFrameFlags(bool alpha) {
    const uint32_t strengths[] = {0, 1, 20, 100, 255};
    uint32_t ff = kFrameDecodable | strengths[Uniform(0, 4)];
    if (Chance(0.15)) ff |= kFrameNoVerticalEdges;
    if (Chance(0.15)) ff |= kFrameNoHorizontalEdges;
    if (Chance(0.6)) ff |= kFrameEdgeBitmaps;
    if (Chance(0.5)) ff |= kFrameAlternativeClamp;
    if (Chance(0.3)) ff |= kFrameWideInterDc;
    if (alpha && Chance(0.3)) ff |= kFrameConstantAlpha | (Uniform(0, 255) << kFrameConstantAlphaShift);
    return ff;
  }

  std::mt19937& Rng() { return rng_; }
  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  uint32_t Uniform(uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng_); }

 private:
  std::vector<uint8_t> RandomBits(uint32_t n) {
    std::vector<uint8_t> v(n);
    // Half of the vectors use independent bits and half use runs that flip with a chance of 0.2
    // per bit, so that both the literal and the run pieces of the edge vector occur.
    const double p = Chance(0.5) ? 0.1 : 0.5;
    bool runs = Chance(0.5);
    uint8_t current = 0;
    for (auto& b : v) {
      if (runs) {
        if (Chance(0.2)) current ^= 1;
        b = current;
      } else {
        b = Chance(p);
      }
    }
    return v;
  }

  void Row(BitWriter& w, bool firstOfSlice) {
    // The type list and the previous patterns start afresh in each row. Intra and inter patterns
    // are kept apart, so an inter macroblock in between does not change the guess for the next
    // intra one.
    uint8_t list[4] = {2, 3, 1, 0};
    uint32_t patIntra[5] = {}, patInter[5] = {};
    std::vector<std::array<uint8_t, 2>> cur(cols_);
    // The row written last becomes the row above. On the first call it is still empty and gets the
    // start value 16. The start of a slice ignores it, because slices must not depend on each
    // other.
    std::swap(quantAbove_, quantCurrent_);
    quantCurrent_.assign(cols_, {16, 16});
    if (quantAbove_.size() != cols_) quantAbove_.assign(cols_, {16, 16});
    std::array<uint8_t, 2> pred = firstOfSlice ? std::array<uint8_t, 2>{16, 16} : quantAbove_[0];
    for (uint32_t j = 0; j < cols_; ++j) {
      std::array<uint8_t, 2> q = pred;
      // Type 0 is intra, 2 has motion only, 3 has motion and coefficients, and 1 writes nothing
      // after its type. Key frames are all intra, so they carry no type code.
      const uint32_t type = key_ ? 0 : (s_.calmMotion && Chance(0.85)) ? 2 : Uniform(0, 3);
      if (!key_) WriteMbType(w, list, type);
      if (type == 0) {
        const uint8_t q0 = uint8_t(Chance(0.7) ? q[0] : Uniform(0, 36));
        WriteQuantDelta(w, int32_t(q0) - int32_t(q[0]));
        q[0] = q0;
        intraQ_ = q0;
        patIntra[0] = FullPlane(w, patIntra[0]);
        patIntra[1] = ChromaPlane(w, patIntra[1]);
        patIntra[2] = ChromaPlane(w, patIntra[2]);
        if (parseAlpha_) patIntra[3] = FullPlane(w, patIntra[3]);
        if (s_.fifth) patIntra[4] = FullPlane(w, patIntra[4]);
        intraQ_ = -1;
      } else if (type >= 2) {
        const bool one = Chance(s_.calmMotion ? 0.9 : 0.4);
        const uint32_t n = one ? 1 : 4;
        w.PutBit(one);
        // There are two components for each vector: 2 for one vector, 8 for four.
        for (uint32_t a = 0; a < 2 * n; ++a) WriteMotionComponent(w, MotionDelta());
        if (type == 3) {
          const uint8_t q1 = uint8_t(Chance(0.7) ? q[1] : Uniform(0, 36));
          WriteQuantDelta(w, int32_t(q1) - int32_t(q[1]));
          q[1] = q1;
          patInter[0] = FullPlane(w, patInter[0]);
          if (Chance(0.6)) {
            w.PutBit(1);
            patInter[1] = ChromaPlane(w, patInter[1]);
            patInter[2] = ChromaPlane(w, patInter[2]);
          } else {
            w.PutBit(0);
            // Without coded chroma the previous patterns count as empty, and the next guess in
            // this row starts from that.
            patInter[1] = patInter[2] = 0;
          }
          if (parseAlpha_) patInter[3] = FullPlane(w, patInter[3]);
          if (s_.fifth) patInter[4] = FullPlane(w, patInter[4]);
        }
      }
      // Macroblocks that write no quantizer still store the predicted pair, as the neighbours to
      // the right and below predict from it.
      quantCurrent_[j] = q;
      if (j + 1 < cols_) {
        if (firstOfSlice) {
          pred = q;
        } else {
          for (int i = 0; i < 2; ++i) {
            const int a = q[i], b = quantAbove_[j + 1][i], c = quantAbove_[j][i];
            // This is the median of left, above right and above: 10, 20 and 30 give max(10,
            // min(20, 30)) = 20. In the first row of a slice the left value is used alone.
            pred[i] = uint8_t(std::max(std::min(a, b), std::min(std::max(a, b), c)));
          }
        }
      }
    }
  }

  int32_t MotionDelta() {
    const uint32_t r = Uniform(0, 99);
    if (s_.calmMotion) return r < 70 ? 0 : int32_t(Uniform(0, 4)) - 2;
    if (s_.gpuExact && r >= 97) return int32_t(Uniform(0, 60)) - 30;
    if (r < 30) return 0;
    if (r < 85) return int32_t(Uniform(0, 16)) - 8;
    if (r < 97) return int32_t(Uniform(0, 400)) - 200;
    if (r < 99) return int32_t(Uniform(0, 20000)) - 10000;
    // These values need the long form of the motion code, while the ranges above reach the other
    // two. With gpuExact set, the 3 percent of large jumps is replaced by small ones.
    return Chance(0.5) ? 40000 : -40001;
  }

  uint32_t RandomPattern(uint32_t bitsCount) {
    const double p = Chance(0.3) ? 0.0 : (Chance(0.5) ? 0.15 : 0.6);
    uint32_t v = 0;
    for (uint32_t i = 0; i < bitsCount; ++i)
      if (Chance(p)) v |= 1u << i;
    return v;
  }

  void DcDeltas(BitWriter& w, uint32_t n) {
    if (Chance(0.4)) {
      w.PutBit(0);
      return;
    }
    w.PutBit(1);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t r = Uniform(0, 99);
      uint32_t a = r < 50 ? 0 : (r < 85 ? Uniform(1, 3) : (r < 98 ? Uniform(4, 40) : Uniform(41, 513)));
      if (s_.gpuExact && intraQ_ >= 0) {
        // Quantizers below 8 use the scale of 8. The loop lowers the magnitude until the scaled,
        // rounded delta is at most 4095; it ends at 0 at the latest, where the result is 0.
        const int32_t scale = kDcScale[intraQ_ < 8 ? 8 : intraQ_];
        while ((int32_t(a) * scale + 512) >> 10 > 4095) --a;
      }
      WriteDcMagnitude(w, a, Chance(0.5));
    }
  }

  void Block(BitWriter& w, bool codeB) {
    // p is the next free position. It starts at 1 because the value at position 0 is written by
    // DcDeltas.
    uint32_t p = 1;
    const uint32_t levels = Chance(0.2) ? 0 : Uniform(1, Chance(0.3) ? 20 : 5);
    for (uint32_t l = 0; l < levels && p <= 63; ++l) {
      if (Chance(0.08)) {  // seven levels at consecutive positions
        w.PutString(RunCodeString(codeB, 13));
        for (int i = 0; i < 7 && p <= 63; ++i, ++p) WriteLevel(w, Uniform(1, 6), Chance(0.5));
        continue;
      }
      uint32_t run = Chance(0.8) ? Uniform(0, 4) : Uniform(0, 30);
      if (p + run > 63) {
        // An escape that leaves the block ends it without a level.
        w.PutString(RunCodeString(codeB, 11));
        // A run of 64 - p lands on position 64, outside the block. At p = 60 that is 4. The reader
        // stops there, so neither a level nor an end code may follow.
        w.Put(64 - p, 6);
        return;
      }
      // Short runs take the escape one time in ten, so the reader also meets runs that have a code
      // of their own in the escaped form.
      if (run <= 10 && Chance(0.9)) {
        w.PutString(RunCodeString(codeB, run));
      } else {
        w.PutString(RunCodeString(codeB, 11));
        w.Put(run, 6);
      }
      p += run;
      const uint32_t m = Chance(0.9) ? Uniform(1, 12) : Uniform(13, 1025);
      WriteLevel(w, m, Chance(0.5));
      ++p;
    }
    // A level at position 63 fills the block and ends it without a code; an end code there would
    // be read as part of the next block.
    if (p <= 63) w.PutString(RunCodeString(codeB, 12));
  }

  void Group(BitWriter& w, uint32_t mask) {
    const bool codeB = (mask & 0xFFFF0000u) != 0;
    for (uint32_t i = 0; i < 4; ++i)
      if (mask & (1u << i)) Block(w, codeB);
  }

  uint32_t FullPlane(BitWriter& w, uint32_t previous) {
    const uint32_t value = WritePattern16(w, previous, RandomPattern(16), Chance(0.3), ff_);
    DcDeltas(w, 16);
    // The shift moves the four blocks of group k to the low bits. The copy in the upper half moves
    // along, so a group with coded blocks still sees it and picks the same run table.
    for (uint32_t k = 0; k < 4; ++k) Group(w, value >> (4 * k));
    return value;
  }

  uint32_t ChromaPlane(BitWriter& w, uint32_t previous) {
    const uint32_t value = WritePattern4(w, previous, RandomPattern(4), Chance(0.3));
    DcDeltas(w, 4);
    Group(w, value);
    return value;
  }

  StreamSpec s_;
  std::mt19937 rng_;
  uint32_t ff_ = 0;
  bool key_ = false, parseAlpha_ = false;
  uint32_t cols_ = 0;
  int32_t intraQ_ = -1;  // quantizer of the intra macroblock being written, -1 in inter data
  // One pair per macroblock column, intra quantizer first and inter second. The rows survive from
  // frame to frame, which does no harm because the first row of a slice does not read them.
  std::vector<std::array<uint8_t, 2>> quantAbove_, quantCurrent_;
};

}  // namespace vexo::test
