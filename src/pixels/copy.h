// Conversion of a frame's planes into a caller-owned buffer of packed RGB pixels. Knows planes,
// colour matrices and pixel layouts, nothing of movies: the copy calls live with the movie.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixels/pixel_format.h"
#include "vexo.h"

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

// One copy: the planes of a decoded frame, the destination buffer and the source rectangle.
struct CopyRequest {
  const VexoPlane* Planes;  // the frame's five planes (VEXO_PLANE_*); alpha may have no data
  uint32_t Width;           // visible frame size
  uint32_t Height;
  const float* Matrix;      // 16 colour coefficients (cR, cB, constants, Y; four each)
  uint32_t Flags;           // copy flags: format code and the exchange and greyscale bits
  uint8_t* Dest;            // dest_height rows of |DestPitch| bytes; a negative pitch is bottom-up
  int32_t DestPitch;
  uint32_t DestHeight;
  uint32_t DestX, DestY;    // where the rectangle lands, in pixels and rows of the destination
  uint32_t SrcX, SrcY;      // the rectangle, already inside the frame
  uint32_t SrcWidth, SrcHeight;
};

// Converts the rectangle, cut to what fits the destination. Nothing for an unsupported format
// code, an empty rectangle or a destination position outside the buffer.
void CopyPlanesToBuffer(const CopyRequest& request);

}  // namespace vexo
