// Bit writer of first-generation planes: the inverse of video1's word reader, which also mirrors
// the reader's word loads. The decoder loads a word only when a read needs more bits than it
// holds (a field of n bits needs n, a symbol the longest leaf of its code), and where a plane's
// data ends is the word after the last word loaded; so the writer tracks the same loads and pads
// the plane to exactly that many words.
#pragma once

#include <cstdint>
#include <vector>

#include "encoder/bit_writer.h"
#include "video1/codes.h"

namespace vexo::enc {

class PlaneBitWriter {
 public:
  // An n-bit field (n <= 32), least significant bit first.
  void Field(uint32_t value, uint32_t n) {
    Need(n);
    bits_.PutBits(value, n);
    held_ -= n;
  }
  void Bit(uint32_t bit) { Field(bit & 1, 1); }
  // One leaf of prefix code `code`.
  void Leaf(uint32_t code, uint32_t leaf) {
    Need(video1::kCodeMaxLength[code]);
    const uint32_t n = video1::kCodeLengths[code][leaf];
    bits_.PutBits(video1::kCodeWords[code][leaf], n);
    held_ -= n;
  }
  // Words the decoder will have loaded after reading everything written so far.
  uint64_t Words() const { return words_; }
  uint64_t BitCount() const { return bits_.BitCount(); }
  // The plane's bytes: every word the decoder loads, the unwritten rest zero.
  std::vector<uint8_t> Bytes() const {
    BitWriter copy = bits_;
    copy.AlignToWord();
    std::vector<uint8_t> out;
    copy.AppendBytes(out);
    out.resize(size_t(words_) * 4, 0);
    return out;
  }

 private:
  void Need(uint32_t n) {
    if (held_ < n) {
      held_ += 32;
      ++words_;
    }
  }
  BitWriter bits_;
  uint32_t held_ = 0;
  uint64_t words_ = 0;
};

}  // namespace vexo::enc
