// The block types of first-generation planes: what each takes from the bundles and the bit
// stream, and what it writes.
#include <cstring>

#include "video1/coefficients.h"
#include "video1/plane_context.h"
#include "video1/tables.h"

namespace vexo::video1 {
namespace {

enum BlockType : uint32_t {
  kSkip = 0,
  kScaled = 1,
  kMotion = 2,
  kRun = 3,
  kResidue = 4,
  kIntra = 5,
  kFill = 6,
  kInter = 7,
  kPattern = 8,
  kRaw = 9,
};

inline uint8_t Colour(PlaneContext& c) { return c.bundles.TakeByte(kColours); }

// The motion reference of the block at (x, y): null when it lies outside the reference plane
// (the check is on the address: a reference may wrap across rows).
const uint8_t* MotionReference(PlaneContext& c, uint32_t x, uint32_t y) {
  int32_t dx, dy;
  c.bundles.TakeOffsets(dx, dy);
  const int64_t offset = (int64_t(y) + dy) * c.refPitch + int64_t(x) + dx;
  if (offset < 0 || offset > c.lastReference) return nullptr;
  return c.ref + offset;
}

// An intra DCT block (DC from the intra-DC bundle, coefficients, 4-bit quantiser).
inline const uint32_t* ReadIntra(PlaneContext& c, int16_t* coefficients) {
  coefficients[0] = c.bundles.TakeDc(kIntraDc);
  ReadDctBlock(c.r, coefficients);
  return kIntraFactors[ReadBits(c.r, 4)].data();
}

// Fills the run scratch block along a scan order; positions a run block leaves unfilled keep the
// scratch block's earlier values.
void ReadRuns(PlaneContext& c) {
  const uint8_t* scan = kRunScans[ReadBits(c.r, 4)];
  uint32_t left = 64, i = 0;
  while (left > 1) {
    const uint32_t n = c.bundles.TakeByte(kRuns) + 1u;
    if (n > left) break;
    if (ReadBit(c.r)) {
      const uint8_t colour = Colour(c);
      for (uint32_t k = 0; k < n; ++k) c.runScratch[scan[i++]] = colour;
    } else {
      for (uint32_t k = 0; k < n; ++k) c.runScratch[scan[i++]] = Colour(c);
    }
    left -= n;
  }
  if (i == 63) c.runScratch[scan[63]] = Colour(c);
}

void ReadPattern(PlaneContext& c, uint8_t& c0, uint8_t& c1, uint8_t* pattern) {
  c0 = Colour(c);
  c1 = Colour(c);
  for (int k = 0; k < 8; ++k) pattern[k] = c.bundles.TakeByte(kPatterns);
}

void ReadRaw(PlaneContext& c, uint8_t* colours) {
  for (int k = 0; k < 64; ++k) colours[k] = Colour(c);
}

// Type 1: a 16x16 block from a scaled 8x8 block of sub-type run, intra, fill, pattern or raw.
uint32_t DecodeScaled(PlaneContext& c, uint32_t x, uint32_t y) {
  if (c.width - x < 16) return 8;
  if (y & 8) return 16;  // the lower half of the scaled block of the row above
  if (c.bundles.b[kSubTypes].Empty()) return 16;
  const uint32_t sub = c.bundles.TakeByte(kSubTypes);
  if (sub != kRun && sub != kIntra && sub != kFill && sub != kPattern && sub != kRaw) return 16;
  if (c.height - y < 16) return 8;
  uint8_t* dst = c.dst + y * c.pitch + x;
  switch (sub) {
    case kRun:
      ReadRuns(c);
      c.dsp->Scale8x8(dst, c.pitch, c.runScratch);
      break;
    case kIntra: {
      alignas(16) int16_t coefficients[64];
      const uint32_t* factors = ReadIntra(c, coefficients);
      c.dsp->IdctPutScaled(dst, c.pitch, coefficients, factors);
      break;
    }
    case kFill:
      c.dsp->Fill16x16(dst, c.pitch, Colour(c));
      break;
    case kPattern: {
      uint8_t c0, c1, pattern[8];
      ReadPattern(c, c0, c1, pattern);
      c.dsp->Pattern16x16(dst, c.pitch, c0, c1, pattern);
      break;
    }
    default: {
      alignas(16) uint8_t colours[64];
      ReadRaw(c, colours);
      c.dsp->Scale8x8(dst, c.pitch, colours);
      break;
    }
  }
  return 16;
}

}  // namespace

uint32_t DecodeFirstGenBlock(PlaneContext& c, uint32_t type, uint32_t x, uint32_t y) {
  uint8_t* dst = c.dst + y * c.pitch + x;
  switch (type) {
    case kSkip:
      c.dsp->Copy8x8(dst, c.pitch, c.ref + y * c.refPitch + x, c.refPitch);
      ++c.skips;
      return 8;
    case kScaled:
      return DecodeScaled(c, x, y);
    case kMotion:
      if (const uint8_t* ref = MotionReference(c, x, y)) c.dsp->Copy8x8(dst, c.pitch, ref, c.refPitch);
      return 8;
    case kRun:
      ReadRuns(c);
      c.dsp->Copy8x8(dst, c.pitch, c.runScratch, 8);
      return 8;
    case kResidue:
      if (const uint8_t* ref = MotionReference(c, x, y)) {
        alignas(16) int8_t residue[64];
        ReadResidue(c.r, ReadBits(c.r, 7), residue);
        c.dsp->ResidueAdd(dst, c.pitch, residue, ref, c.refPitch);
      }
      return 8;
    case kIntra: {
      alignas(16) int16_t coefficients[64];
      const uint32_t* factors = ReadIntra(c, coefficients);
      c.dsp->IdctPut(dst, c.pitch, coefficients, factors);
      return 8;
    }
    case kFill:
      c.dsp->Fill8x8(dst, c.pitch, Colour(c));
      return 8;
    case kInter:
      if (const uint8_t* ref = MotionReference(c, x, y)) {
        alignas(16) int16_t coefficients[64];
        coefficients[0] = c.bundles.TakeDc(kInterDc);
        ReadDctBlock(c.r, coefficients);
        c.dsp->IdctAdd(dst, c.pitch, coefficients, kInterFactors[ReadBits(c.r, 4)].data(), ref, c.refPitch);
      }
      return 8;
    case kPattern: {
      uint8_t c0, c1, pattern[8];
      ReadPattern(c, c0, c1, pattern);
      c.dsp->Pattern8x8(dst, c.pitch, c0, c1, pattern);
      return 8;
    }
    case kRaw: {
      alignas(16) uint8_t colours[64];
      ReadRaw(c, colours);
      c.dsp->Copy8x8(dst, c.pitch, colours, 8);
      return 8;
    }
    default:  // types 10..15 write nothing
      return 8;
  }
}

}  // namespace vexo::video1
