// How a second-generation frame is cut into horizontal slices, and how decode calls claim them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexo {

inline constexpr uint32_t kMaxSlices = 8;

// How one second-generation frame is cut into horizontal slices (filled once by the open).
struct SliceTable {
  uint32_t NextSlice;   // next slice to hand to a decode call (atomic add by the driver)
  uint32_t SliceCount;  // 1..8
  uint32_t SeamStride;  // bytes of one seam record: 4 * (macroblock columns + 1)
  uint32_t SliceEnd[kMaxSlices];  // luma row just below each slice
};

// Slices per slice-count code (bits 0-1 of the header flags).
inline constexpr uint32_t kSliceCountTable[4] = {2, 3, 4, 8};

// The ways a movie's revision cuts its frames.
enum class SliceLayout : uint32_t {
  kNone,            // first generation (or unknown): two slices, no seam records, no ends
  kTwoUnrounded,    // the oldest layout: two slices on the unrounded height, the second may be empty
  kTwoHalves,       // two halves of the height rounded to 32 (one slice below 128 rows)
  kCounted,         // the slice-count code chooses 2, 3, 4 or 8 slices (one below 128 rows)
};

// Fills SliceCount, SeamStride and SliceEnd of `table` for the layout, slice count code (only
// bits 0-1 are used), width and height. NextSlice is left alone.
void SplitSlices(SliceLayout layout, uint32_t slice_code, uint32_t width, uint32_t height, SliceTable* table);

// Claims numerator/denominator of the frame's slices (at least one) with an atomic add on
// NextSlice. Returns decode flags: first slice in bits 0-3, slice count in bits 4-7; 0 when
// every slice has already been handed out. Safe to call from several threads at once.
uint32_t ClaimSlices(SliceTable* table, uint32_t numerator, uint32_t denominator);

// Slice ends of `table` checked against a frame of luma height `height` (a multiple of 16) into
// ends: non-decreasing, inside the frame rounded up to 32, whole macroblock rows except the last.
// An entry below its predecessor is an empty slice and takes its predecessor's end. False for a
// null table, a slice count outside 1..kMaxSlices, or a slice that ends inside a macroblock row.
bool CheckSliceEnds(const SliceTable* table, uint32_t height, uint32_t* ends);

// Reads the slice offset table at the start of a video packet of `size` bytes for `count` slices
// (1..kMaxSlices): word k (k >= 1) is the byte offset of slice k's data; slice 0's data follows the
// table of max(count, 2) words. Fills offsets[0..count) and returns the table size in bytes, or 0
// when the packet is too short for the table or an offset points into the table or past the end.
uint32_t ReadSliceOffsets(const uint8_t* packet, size_t size, uint32_t count, uint32_t* offsets);

}  // namespace vexo
