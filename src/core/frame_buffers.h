// Frame-buffer geometry and the GPU data sizes of a movie (the exported calls are in vexo.h).
#pragma once

#include <cstdint>

#include "core/movie.h"

namespace vexo {

// The 8x8 zig-zag scan order handed to the game's shaders with the GPU data buffers info.
extern const uint8_t kGpuScanTable[64];

// Luma and chroma plane sizes of a movie of the given revision and size.
struct FrameGeometry {
  uint32_t LumaWidth, LumaHeight, ChromaWidth, ChromaHeight;
};
FrameGeometry FrameBufferGeometry(uint32_t marker, uint32_t width, uint32_t height);

// Bytes of GPU coefficient data per 32x32 macroblock for a full-size plane and a chroma plane.
inline constexpr uint32_t kGpuLumaBytesPerMacroblock = 2184;
inline constexpr uint32_t kGpuChromaBytesPerMacroblock = 552;

}  // namespace vexo
