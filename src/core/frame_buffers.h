// Frame-buffer geometry and the GPU data sizes of a movie (the exported calls are in vexo.h).
#pragma once

#include <cstdint>

#include "core/movie.h"
#include "video2/gpu_data.h"

namespace vexo {

// The 8x8 zig-zag scan order handed to the game's shaders with the GPU data buffers info.
extern const uint8_t kGpuScanTable[64];

// Luma and chroma plane sizes of a movie of the given revision and size.
struct FrameGeometry {
  uint32_t LumaWidth, LumaHeight, ChromaWidth, ChromaHeight;
};
FrameGeometry FrameBufferGeometry(uint32_t marker, uint32_t width, uint32_t height);

// Geometry and coefficient-buffer sizes of the movie's GPU data, as the info call reports them and
// as the decode driver hands them to the decoder (never the sizes in the game's record): alpha and
// fifth-plane buffers only when the movie was opened with those planes.
GpuDataLayout MovieGpuLayout(const Movie* m);

}  // namespace vexo
