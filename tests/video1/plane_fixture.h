// Test fixture: hand-written first-generation plane streams decoded into a small plane.
//
// PlaneStream writes a plane's bits the way the decoder reads them: code descriptions (code 0,
// the identity map, unless a test writes its own), then per block row the chunks of the bundles
// that are due, then the bits the blocks read. Symbols of code 0 are plain 4-bit fields.
#pragma once

#include <cstdint>
#include <vector>

#include "encoder/video1_bit_writer.h"
#include "runtime/cpu.h"
#include "video1/bundles.h"
#include "video1/decoder.h"

namespace vexo::video1::testing {

class PlaneStream {
 public:
  explicit PlaneStream(uint32_t width) : width_(width) {}

  // 23 descriptions of code 0 (block types, sub-types, 16 colour contexts, colour low nibble,
  // patterns, x offsets, y offsets, runs).
  PlaneStream& IdentityCodes() {
    for (int i = 0; i < 23; ++i) w.Field(0, 4);
    return *this;
  }
  PlaneStream& Count(BundleKind kind, uint32_t n, uint32_t key = 0) {
    w.Field(n ^ key, BundleCountWidth(kind, width_));
    return *this;
  }
  // Closes the listed bundles (count 0).
  PlaneStream& Close(std::initializer_list<BundleKind> kinds) {
    for (BundleKind k : kinds) Count(k, 0);
    return *this;
  }
  PlaneStream& Field(uint32_t v, uint32_t n) {
    w.Field(v, n);
    return *this;
  }
  PlaneStream& Bits(std::initializer_list<uint32_t> bits) {
    for (uint32_t b : bits) w.Bit(b);
    return *this;
  }
  // A symbol of code 0 (a 4-bit field).
  PlaneStream& Symbol(uint32_t s) {
    w.Leaf(0, s);
    return *this;
  }
  // A colour chunk entry with identity codes: high nibble, then low nibble.
  PlaneStream& Colour(uint32_t c) { return Symbol(c >> 4).Symbol(c & 15); }
  std::vector<uint8_t> Bytes() const { return w.Bytes(); }

  enc::PlaneBitWriter w;

 private:
  uint32_t width_;
};

class PlaneFixture {
 public:
  PlaneFixture(uint32_t width, uint32_t height, uint8_t dstFill = 0xEE, uint8_t refFill = 0x11)
      : width(width), height(height), dst(size_t(width) * height, dstFill), ref(size_t(width) * height, refFill) {
    scratch.resize(FirstGenStateScratchSize(width));
    SetUpFirstGenState(state, width, scratch.data());
    InitVideo1Dsp(dsp, CpuFlags());
  }

  FirstGenPlaneResult Decode(const std::vector<uint8_t>& data, uint32_t flags = 0, char revision = 'i') {
    bytes = data;
    FirstGenPlane p{dst.data(), ref.data(), width, width, width, height};
    return DecodeFirstGenPlane(p, bytes.data(), bytes.size(), 0, flags, FirstGenMarker(revision), state,
                               scratch.data(), dsp);
  }
  uint8_t At(uint32_t x, uint32_t y) const { return dst[size_t(y) * width + x]; }

  uint32_t width, height;
  std::vector<uint8_t> dst, ref, bytes;
  FirstGenState state{};
  std::vector<uint8_t> scratch;
  Video1Dsp dsp{};
};

}  // namespace vexo::video1::testing
