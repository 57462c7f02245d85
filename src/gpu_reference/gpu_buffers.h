// GPU data buffers as a game allocates them: every array of the GPU data record, sized from the
// layout the info call reports, owned here and pointed at by one VexoGpuData record.
#pragma once

#include <cstdint>
#include <vector>

#include "video2/gpu_data.h"
#include "vexo.h"

namespace vexo::gpuref {

// The layout a game learns from the info call (VexoGetGPUDataBuffersInfo): frame size and the
// coefficient-buffer sizes.
GpuDataLayout LayoutFromInfo(const VexoGpuData& info);

class GpuDataBuffers {
 public:
  // Arrays for `layout` and up to `maxSlices` slices; planes whose size is 0 get no arrays.
  // `scanTable` goes into the record as the info call would put it there.
  GpuDataBuffers(const GpuDataLayout& layout, const uint8_t* scanTable, uint32_t maxSlices = 8);
  GpuDataBuffers(const GpuDataBuffers&) = delete;
  GpuDataBuffers& operator=(const GpuDataBuffers&) = delete;

  VexoGpuData* Record() { return &record_; }
  const VexoGpuData& Record() const { return record_; }
  const GpuDataLayout& Layout() const { return layout_; }

  // Fills every array with `value` (to show which bytes a decode call writes).
  void Fill(uint8_t value);
  // Bytes a game uploads for a frame of `sliceCount` slices: per stored plane the info words and
  // the slice ranges of the coefficient buffer, plus the motion vectors and the bit arrays.
  uint64_t UploadBytes(uint32_t sliceCount) const;

 private:
  GpuDataLayout layout_;
  VexoGpuData record_{};
  std::vector<uint16_t> info_[5];
  std::vector<uint8_t> coeff_[5];
  std::vector<int32_t> ranges_[5];
  std::vector<int16_t> vectors_;
  std::vector<uint8_t> sliceStarts_, columnFlags_, rowFlags_;
};

}  // namespace vexo::gpuref
