// A movie decoding into GPU data buffers as a game sets it up: the info call, buffers of the
// sizes it reports, registration.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gpu_reference/gpu_buffers.h"
#include "movie_file.h"
#include "vexo.h"

namespace vexo_tool {

class GpuMovie {
 public:
  // Opens `path` with `flags` (plus VEXO_OPEN_NO_FRAME_BUFFERS) and registers GPU data buffers;
  // Fail()s with the library's error text when the movie cannot use GPU data mode.
  GpuMovie(const std::string& path, uint32_t flags);

  HVEXO get() const { return movie_.get(); }
  const vexo::GpuDataLayout& Layout() const { return buffers_->Layout(); }
  vexo::gpuref::GpuDataBuffers& Buffers() { return *buffers_; }
  VexoGpuData& Record() { return *buffers_->Record(); }
  uint32_t SliceCount() const { return sliceCount_; }
  bool Alpha() const { return Layout().dataSize[3] != 0; }
  bool Fifth() const { return Layout().dataSize[4] != 0; }

 private:
  OpenMovie movie_;
  std::unique_ptr<vexo::gpuref::GpuDataBuffers> buffers_;
  uint32_t sliceCount_ = 0;
};

}  // namespace vexo_tool
