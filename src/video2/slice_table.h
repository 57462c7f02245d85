// How a second-generation frame is cut into horizontal slices, and how decode calls claim them.
#pragma once

#include <cstdint>

#include "core/movie.h"

namespace vexo {

// Slices per slice-count code (bits 0-1 of the header flags).
inline constexpr uint32_t kSliceCountTable[4] = {2, 3, 4, 8};

// Fills SliceCount, SeamStride and SliceEnd of `table` for a movie of the given revision, slice
// count code (only bits 0-1 are used), width and height. NextSlice is left alone. First-
// generation movies (and any unknown marker) get two slices and no seam records.
void SplitSlices(uint32_t marker, uint32_t slice_code, uint32_t width, uint32_t height, SliceTable* table);

// Claims numerator/denominator of the frame's slices (at least one) with an atomic add on
// NextSlice. Returns decode flags: first slice in bits 0-3, slice count in bits 4-7; 0 when
// every slice has already been handed out. Safe to call from several threads at once.
uint32_t ClaimSlices(SliceTable* table, uint32_t numerator, uint32_t denominator);

}  // namespace vexo
