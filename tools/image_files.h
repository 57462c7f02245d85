// Writing decoded frames: PNG images (RGBA) and Y4M streams (native 4:2:0 planes).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "vexo.h"

namespace vexo_tool {

// Writes an 8-bit RGBA image; false on failure.
bool WritePng(const std::string& path, const uint8_t* rgba, uint32_t width, uint32_t height, size_t pitch);

// A Y4M stream of 4:2:0 frames.
class Y4mWriter {
 public:
  Y4mWriter(const std::string& path, uint32_t width, uint32_t height, uint32_t rate, uint32_t divisor);
  ~Y4mWriter();
  bool ok() const { return file_ != nullptr; }
  // Writes the Y, cB and cR planes of one frame (the buffer's planes in VEXO_PLANE_* order).
  bool WriteFrame(const VexoPlane* planes);

 private:
  FILE* file_ = nullptr;
  bool owns_ = false;
  uint32_t width_, height_;
};

}  // namespace vexo_tool
