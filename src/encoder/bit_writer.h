// Bit writer of the second-generation video stream: the exact inverse of the decoder's reader.
// Bits are written least significant first into 32-bit words that are stored little-endian; the
// first bit written is bit 0 of the first word.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace vexo::enc {

class BitWriter {
 public:
  // Appends the low `n` bits of `value` (0 <= n <= 32), bit 0 first.
  void PutBits(uint32_t value, uint32_t n) {
    if (n == 0) return;
    if (n < 32) value &= (1u << n) - 1;
    acc_ |= uint64_t(value) << count_;
    count_ += n;
    bits_ += n;
    if (count_ >= 32) {
      words_.push_back(uint32_t(acc_));
      acc_ >>= 32;
      count_ -= 32;
    }
  }
  void PutBit(uint32_t bit) { PutBits(bit & 1, 1); }

  // Completes the current word with zero bits (the reader drops them at a slice end).
  void AlignToWord() {
    if (count_ != 0) {
      words_.push_back(uint32_t(acc_));
      bits_ += 32 - count_;
      acc_ = 0;
      count_ = 0;
    }
  }

  // Appends every bit written to `other` (including its partial word).
  void Append(const BitWriter& other) {
    for (uint32_t w : other.words_) PutBits(w, 32);
    PutBits(uint32_t(other.acc_), other.count_);
  }

  // Bits written so far (including alignment padding).
  uint64_t BitCount() const { return bits_; }

  // Whole words written so far; call AlignToWord first to include a partial word.
  const std::vector<uint32_t>& Words() const { return words_; }

  // Appends the aligned words as little-endian bytes.
  void AppendBytes(std::vector<uint8_t>& out) const {
    for (uint32_t w : words_) {
      const uint8_t b[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
      out.insert(out.end(), b, b + 4);
    }
  }

  void Clear() {
    words_.clear();
    acc_ = 0;
    count_ = 0;
    bits_ = 0;
  }

 private:
  std::vector<uint32_t> words_;
  uint64_t acc_ = 0;
  uint32_t count_ = 0;
  uint64_t bits_ = 0;
};

// Counts bits without storing them; same interface as BitWriter for the code writers, so a
// mode decision can price a candidate without producing it.
class BitCounter {
 public:
  void PutBits(uint32_t, uint32_t n) { bits_ += n; }
  void PutBit(uint32_t) { bits_ += 1; }
  uint64_t BitCount() const { return bits_; }
  void Clear() { bits_ = 0; }

 private:
  uint64_t bits_ = 0;
};

}  // namespace vexo::enc
