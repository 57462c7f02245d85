// State of one plane while its blocks are decoded (shared by the row loop and the block types).
#pragma once

#include <cstddef>
#include <cstdint>

#include "video1/bit_reader.h"
#include "video1/bundles.h"
#include "video1/dsp.h"

namespace vexo::video1 {

struct PlaneContext {
  WordReader r;
  PlaneBundles bundles;
  const Video1Dsp* dsp;
  uint8_t* dst;          // destination plane
  const uint8_t* ref;    // reference plane
  ptrdiff_t pitch, refPitch;
  uint32_t width, height;
  int64_t lastReference;  // offset of the last 8x8 block of the reference plane
  uint32_t skips;
  alignas(16) uint8_t runScratch[64];  // run blocks fill it, then copy it out; cleared per plane
};

// Decodes the block at (x, y) of the given type; returns the pixels it advances (8 or 16).
uint32_t DecodeFirstGenBlock(PlaneContext& c, uint32_t type, uint32_t x, uint32_t y);

}  // namespace vexo::video1
