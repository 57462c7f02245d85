// GPU data buffers registered on a movie from the sizes its info call reports.
#include "gpu_movie.h"

#include "command.h"
#include "core/movie.h"

namespace vexo_tool {

GpuMovie::GpuMovie(const std::string& path, uint32_t flags) : movie_(path, flags | VEXO_OPEN_NO_FRAME_BUFFERS) {
  VexoGpuData info{};
  if (!VexoGetGPUDataBuffersInfo(movie_.get(), &info)) Fail(path + ": " + VexoGetError());
  buffers_ = std::make_unique<vexo::gpuref::GpuDataBuffers>(vexo::gpuref::LayoutFromInfo(info), info.ScanTable);
  VexoRegisterGPUDataBuffers(movie_.get(), buffers_->Record());
  sliceCount_ = vexo::ToMovie(movie_.get())->Slices.SliceCount;
}

}  // namespace vexo_tool
