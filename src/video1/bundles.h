// The nine bundles of a first-generation plane: per-row parameter streams that the blocks of each
// row take their values from.
//
// Every block row starts with a refill: each bundle whose chunk is used up reads a new chunk (an
// entry count, then its entries). A count of 0 or above the bundle's capacity, or data that ends
// inside a chunk, closes the bundle for the rest of the plane; a closed bundle has no entries and
// yields 0 for every later value taken from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "video1/bit_reader.h"
#include "video1/codes.h"
#include "video1/state.h"

namespace vexo::video1 {

enum BundleKind : uint32_t {
  kBlockTypes = 0,
  kSubTypes,
  kColours,
  kPatterns,
  kXOffsets,
  kYOffsets,
  kIntraDc,
  kInterDc,
  kRuns,
  kBundleCount
};
static_assert(kBundleCount == kBundleKinds);

// Revision k stores the entry counts of the block-type and sub-block-type bundles combined by
// exclusive or with this constant (the encoder applies the same).
inline constexpr uint32_t kRevisionKCountKey = 0x5A;

// Block-type symbols 12..15 repeat the last type 4, 8, 12 or 32 times.
inline constexpr uint32_t kRepeatCounts[4] = {4, 8, 12, 32};

// Bits of a chunk's entry count and the largest count accepted, for a plane `width` pixels wide.
uint32_t BundleCountWidth(BundleKind kind, uint32_t width);
uint32_t BundleCapacity(BundleKind kind, uint32_t width);

// Byte sizes of the nine bundle buffers for planes up to `lumaWidth` pixels wide (the width is
// rounded up to a multiple of 16 first).
void FirstGenBundleSizes(uint32_t lumaWidth, uint32_t sizes[kBundleCount]);
// Bytes of scratch one decode call needs for its bundle buffers (16-byte aligned inside).
size_t FirstGenScratchSize(uint32_t lumaWidth);

struct Bundle {
  uint8_t* bytes = nullptr;  // entries: bytes, or int16 for the DC bundles
  uint32_t read = 0, end = 0;
  uint32_t capacity = 0, countWidth = 0;
  bool closed = false;
  bool Empty() const { return read >= end; }
};

struct PlaneBundles {
  Bundle b[kBundleCount];
  CodeDescription blockTypes, subTypes, colourHigh[16], colourLow, patterns, xOffsets, yOffsets, runs;
  uint32_t colourContext = 0;  // last high nibble decoded, carried from chunk to chunk
  bool oldColours = false;     // older colour coding (whole-frame revisions)
  bool revisionK = false;

  // Places the buffers of the given sizes (FirstGenBundleSizes) in scratch (FirstGenScratchSize
  // bytes for the same width), sets the capacities for a plane `width` pixels wide and empties
  // every bundle. The block-type, sub-type and x-offset buffers are cleared, so an incomplete or
  // mismatched chunk never exposes stale entries.
  void Start(uint8_t* scratch, const uint32_t* sizes, uint32_t width, bool old_colours, bool revision_k);
  // Reads the plane's code descriptions, in the order of the stream.
  void ReadDescriptions(WordReader& r);
  // The refill at the start of a block row.
  void Refill(WordReader& r);

  uint8_t TakeByte(BundleKind k) {
    Bundle& x = b[k];
    return x.read < x.end ? x.bytes[x.read++] : 0;
  }
  int16_t TakeDc(BundleKind k) {
    Bundle& x = b[k];
    return x.read < x.end ? reinterpret_cast<const int16_t*>(x.bytes)[x.read++] : 0;
  }
  // dx and dy: the two offset bundles are read in step, the y-offset bundle alone telling
  // whether an entry is left; dx is the x-offset entry at the same index.
  void TakeOffsets(int32_t& dx, int32_t& dy) {
    Bundle& x = b[kXOffsets];
    Bundle& y = b[kYOffsets];
    if (y.read < y.end) {
      dx = int8_t(x.bytes[y.read]);
      dy = int8_t(y.bytes[y.read]);
      ++y.read;
    } else {
      dx = dy = 0;
    }
    ++x.read;
  }
};

}  // namespace vexo::video1
