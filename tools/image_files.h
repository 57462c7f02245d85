// Writing decoded frames: PNG images (RGBA) and Y4M streams (native 4:2:0 planes).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "vexo.h"

namespace vexo_tool {

// Writes an 8-bit RGBA image; false on failure.
bool WritePng(const std::string& path, const uint8_t* rgba, uint32_t width, uint32_t height, size_t pitch);

// A Y4M stream of 4:2:0 frames on a file the caller opened (and closes).
class Y4mWriter {
 public:
  // Writes the stream header; ok() tells whether it could.
  Y4mWriter(FILE* file, uint32_t width, uint32_t height, uint32_t rate, uint32_t divisor);
  bool ok() const { return ok_; }
  // Writes the Y, cB and cR planes of one frame (the buffer's planes in VEXO_PLANE_* order).
  bool WriteFrame(const VexoPlane* planes);
  // Bytes of one frame in the stream (the header adds less than 100).
  static uint64_t FrameBytes(uint32_t width, uint32_t height);

 private:
  FILE* file_;
  bool ok_;
  uint32_t width_, height_;
};

}  // namespace vexo_tool
