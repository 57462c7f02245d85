// Runs the reference compute shaders of shaders/ on frames of GPU data through OpenGL 4.3 in a
// headless EGL context (no window system; Mesa's software rasteriser does), and reads the
// reconstructed planes back. The context and the shaders are made once per process and used from
// the thread that made them. Used by `vexo gpu-check` and the shader tests to compare the shaders
// with pixel-mode decoding.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "video2/gpu_data.h"
#include "vexo.h"

namespace vexo::gpuref {

class ShaderRunner {
 public:
  // Opens the context and builds the shaders for frames of `layout` (alpha and fifth: the movie
  // has these planes). Ok() is false when no OpenGL 4.3 device is found or a shader does not
  // build; Error() then says why.
  ShaderRunner(const GpuDataLayout& layout, bool alpha, bool fifth);
  ~ShaderRunner();
  ShaderRunner(const ShaderRunner&) = delete;
  ShaderRunner& operator=(const ShaderRunner&) = delete;

  bool Ok() const;
  const std::string& Error() const;
  // The device, e.g. "llvmpipe (LLVM 15.0.6, 256 bits) | 4.5 (Core Profile) Mesa 22.3.6".
  const std::string& Device() const;

  // Uploads one frame's GPU data as a game would (per stored plane the info words and the
  // slice ranges of the coefficient buffer, the motion vectors, the bit arrays, the frame fields)
  // and runs the passes; the frame before is the reference. False on a GL error.
  bool Reconstruct(const VexoGpuData& gpu, uint32_t sliceCount);

  // The last frame's plane p (pitch = plane width), picture rows only; empty for a plane the
  // movie does not have.
  std::vector<uint8_t> ReadPlane(uint32_t p);

  // Bytes of GPU data the last Reconstruct uploaded.
  uint64_t UploadedBytes() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace vexo::gpuref
