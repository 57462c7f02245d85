// First-generation bit-level coding for the encoder: stream descriptions chosen from symbol
// counts, DCT coefficients and residues written with the decoder's own list walk, the run-length
// symbols of block-type chunks, and the group coding of DC chunks.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "encoder/video1_bit_writer.h"
#include "video1/codes.h"
#include "video1/coefficient_walk.h"
#include "video1/tables.h"

namespace vexo::enc::gen1 {

// Fixed-width fields in stream order (the bits blocks read themselves).
class FieldList {
 public:
  void Field(uint32_t value, uint32_t n) {
    if (n == 0) return;
    fields_.push_back(uint64_t(value) | uint64_t(n) << 32);
    bits_ += n;
  }
  void Bit(uint32_t bit) { Field(bit & 1, 1); }
  void Append(const FieldList& other) {
    fields_.insert(fields_.end(), other.fields_.begin(), other.fields_.end());
    bits_ += other.bits_;
  }
  void WriteTo(PlaneBitWriter& w) const {
    for (uint64_t f : fields_) w.Field(uint32_t(f), uint32_t(f >> 32));
  }
  uint64_t BitCount() const { return bits_; }
  void Clear() {
    fields_.clear();
    bits_ = 0;
  }

 private:
  std::vector<uint64_t> fields_;
  uint64_t bits_ = 0;
};

// Counts bits only (for pricing a candidate).
struct FieldCounter {
  uint64_t bits = 0;
  void Field(uint32_t, uint32_t n) { bits += n; }
  void Bit(uint32_t) { ++bits; }
};

// ---------------------------------------------------------------------------------------------
// Stream descriptions.
// ---------------------------------------------------------------------------------------------
struct ChosenCode {
  video1::CodeDescription description;
  uint8_t leafOf[16];        // the leaf that stands for each symbol
  std::vector<uint32_t> descriptionFields;  // (value | n << 24) fields of the description
  uint32_t descriptionBits = 0;
  uint8_t Length(uint32_t symbol) const { return video1::kCodeLengths[description.code][leafOf[symbol]]; }
};

// The code and symbol map that code these symbol counts in the fewest bits, description included.
ChosenCode ChooseCode(const uint64_t counts[16]);
// The identity map of code 0 (4 bits per symbol), for streams that carry no symbols.
ChosenCode PlainCode();
void WriteDescription(PlaneBitWriter& w, const ChosenCode& c);
inline void WriteSymbol(PlaneBitWriter& w, const ChosenCode& c, uint32_t symbol) {
  w.Leaf(c.description.code, c.leafOf[symbol]);
}

// ---------------------------------------------------------------------------------------------
// Block-type chunks: symbols below 12 are types; 12..15 repeat the last type 4, 8, 12 or 32
// times (the last type is 0 at the start of each chunk).
// ---------------------------------------------------------------------------------------------
void TypeSymbols(const uint8_t* types, uint32_t n, std::vector<uint8_t>& symbols);

// ---------------------------------------------------------------------------------------------
// DC chunks: the first value whole, the rest in groups of up to 8 sharing a delta width.
// ---------------------------------------------------------------------------------------------
template <typename Sink>
void WriteDcValues(Sink& w, const int16_t* values, uint32_t n, bool isSigned) {
  if (n == 0) return;
  if (isSigned) {
    const uint32_t magnitude = uint32_t(values[0] < 0 ? -values[0] : values[0]);
    w.Field(magnitude, 10);
    if (magnitude != 0) w.Bit(values[0] < 0);
  } else {
    w.Field(uint32_t(values[0]), 11);
  }
  for (uint32_t i = 1; i < n; i += 8) {
    const uint32_t group = n - i < 8 ? n - i : 8;
    uint32_t width = 0;
    for (uint32_t j = 0; j < group; ++j) {
      const int32_t d = int32_t(values[i + j]) - values[i + j - 1];
      width = std::max(width, uint32_t(std::bit_width(uint32_t(d < 0 ? -d : d))));
    }
    w.Field(width, 4);
    if (width == 0) continue;
    for (uint32_t j = 0; j < group; ++j) {
      const int32_t d = int32_t(values[i + j]) - values[i + j - 1];
      const uint32_t m = uint32_t(d < 0 ? -d : d);
      w.Field(m, width);
      if (m != 0) w.Bit(d < 0);
    }
  }
}

// The walk's significance bits for values of the given magnitudes (scan order) at one plane:
// an entry is selected when any position it covers reaches the mask, a quad position is deferred
// while it does not.
template <typename Sink>
struct SignificanceBits {
  Sink& w;
  const uint32_t* magnitude;
  uint32_t mask;
  bool Selected(uint32_t s, uint32_t mode) {
    bool any = false;
    for (uint32_t j = s; j < s + video1::kModeSpan[mode]; ++j) any |= magnitude[j] >= mask;
    w.Bit(any);
    return any;
  }
  bool Deferred(uint32_t j) {
    const bool later = magnitude[j] < mask;
    w.Bit(later);
    return later;
  }
};

// ---------------------------------------------------------------------------------------------
// DCT coefficients 1..63 (block position order; coefficient 0 goes to a DC bundle).
// ---------------------------------------------------------------------------------------------
template <typename Sink>
void WriteDctBlock(Sink& w, const int16_t* coefficients) {
  uint32_t magnitude[64] = {};
  uint32_t largest = 0;
  for (uint32_t s = 1; s < 64; ++s) {
    const int32_t c = coefficients[video1::kCoefficientScan[s]];
    magnitude[s] = uint32_t(c < 0 ? -c : c);
    largest = std::max(largest, magnitude[s]);
  }
  const uint32_t planes = uint32_t(std::bit_width(largest));
  w.Field(planes, 4);
  video1::WorkList list;
  video1::StartDctList(list);
  for (uint32_t k = planes; k-- > 0;) {
    const uint32_t mask = 1u << k;
    // A value: the bits below its top bit, then its sign.
    struct Policy : SignificanceBits<Sink> {
      const int16_t* c;
      uint32_t k;
      bool Value(uint32_t s) {
        if (k > 0) this->w.Field(this->magnitude[s] & (this->mask - 1), k);
        this->w.Bit(c[video1::kCoefficientScan[s]] < 0);
        return true;
      }
    } policy{{w, magnitude, mask}, coefficients, k};
    video1::WalkPlane(list, policy);
  }
}

// ---------------------------------------------------------------------------------------------
// Residues (64 signed bytes, block position order). Every set bit of a value's magnitude is one
// operation (its top bit when it becomes significant, the others as refinements); a block carries
// at most 128. Writes the 7-bit mask count and the residue; `decoded` receives what the decoder
// will rebuild (the values, or what an operation limit leaves of them).
// ---------------------------------------------------------------------------------------------
inline uint32_t ResidueOperations(const int8_t* residue) {
  uint32_t ops = 0;
  for (int i = 0; i < 64; ++i) ops += uint32_t(std::popcount(uint32_t(residue[i] < 0 ? -residue[i] : residue[i])));
  return ops;
}

template <typename Sink>
void WriteResidue(Sink& w, const int8_t* residue, int8_t* decoded) {
  const uint32_t total = ResidueOperations(residue);
  const uint32_t limit = total == 0 ? 1 : (total > 128 ? 128 : total);
  w.Field(limit - 1, 7);
  uint32_t magnitude[64];
  uint32_t largest = 0;
  for (uint32_t s = 0; s < 64; ++s) {
    const int32_t v = residue[video1::kCoefficientScan[s]];
    magnitude[s] = uint32_t(v < 0 ? -v : v);
    largest = std::max(largest, magnitude[s]);
  }
  for (int i = 0; i < 64; ++i) decoded[i] = 0;
  const uint32_t top = largest == 0 ? 0 : uint32_t(std::bit_width(largest)) - 1;
  w.Field(top, 3);
  video1::WorkList list;
  video1::StartResidueList(list);
  uint8_t nonzero[64];
  uint32_t nonzeroCount = 0, operations = 0;
  for (uint32_t k = top + 1; k-- > 0;) {
    const uint32_t mask = 1u << k;
    for (uint32_t i = 0; i < nonzeroCount; ++i) {
      const uint32_t s = nonzero[i];
      const bool one = (magnitude[s] & mask) != 0;
      w.Bit(one);
      if (!one) continue;
      int8_t& v = decoded[video1::kCoefficientScan[s]];
      v = int8_t(v >= 0 ? v + int32_t(mask) : v - int32_t(mask));
      if (++operations == limit) return;
    }
    // A value: its sign; it counts as an operation and is refined from the next plane on.
    struct Policy : SignificanceBits<Sink> {
      const int8_t* residue;
      int8_t* decoded;
      uint8_t* nonzero;
      uint32_t& nonzeroCount;
      uint32_t& operations;
      uint32_t limit;
      bool Value(uint32_t s) {
        const uint32_t position = video1::kCoefficientScan[s];
        const bool negative = residue[position] < 0;
        this->w.Bit(negative);
        decoded[position] = int8_t(negative ? -int32_t(this->mask) : int32_t(this->mask));
        nonzero[nonzeroCount++] = uint8_t(s);
        return ++operations != limit;
      }
    } policy{{w, magnitude, mask}, residue, decoded, nonzero, nonzeroCount, operations, limit};
    if (!video1::WalkPlane(list, policy)) return;
  }
}

}  // namespace vexo::enc::gen1
