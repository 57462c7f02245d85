// Copy of the current frame into a caller-owned buffer of packed RGB pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/movie.h"
#include "pixels/pixel_format.h"

namespace vexo {

// The planes a copy reads, after the luma/alpha and chroma exchanges of the set-up.
struct CopyFrame {
  uint32_t Width;     // FrameWidth
  uint32_t Height;    // FrameHeight
  VexoPlane Luma;
  VexoPlane Alpha;    // Data null: alpha is 255
  VexoPlane Chroma[2];  // first and second chroma plane
};

// Converts the source rectangle (x0, y0, w, h), which must lie inside the frame, with `kernel`;
// source row y0 + r goes to dest + r * pitch.
void CopyFramePixels(const CopyFrame& frame, const CopySetup& setup, RowKernel kernel,
                     uint8_t* dest, ptrdiff_t pitch, uint32_t x0, uint32_t y0, uint32_t w,
                     uint32_t h);

// The whole copy call (VexoCopyToBufferRect): checks, catch-up gate, set-up and conversion.
// Returns 1 when the frame is being skipped for catch-up, else 0.
uint32_t CopyToBufferRect(Movie* movie, void* dest, int32_t dest_pitch, uint32_t dest_height,
                          uint32_t dest_x, uint32_t dest_y, uint32_t src_x, uint32_t src_y,
                          uint32_t src_width, uint32_t src_height, uint32_t flags);

}  // namespace vexo
