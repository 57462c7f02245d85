// GPU data buffers sized from a layout.
#include "gpu_reference/gpu_buffers.h"

#include <algorithm>

namespace vexo::gpuref {

// Allocates the arrays that one GPU data record points at and counts what a frame's upload costs.
// LayoutFromInfo copies the frame size and the five coefficient sizes out of the info record; the
// constructor turns such a layout into zero-filled vectors and stores their addresses in record_.
// Those addresses hold only while the vectors keep their size, so the later methods overwrite or
// read elements and do not resize.
GpuDataLayout LayoutFromInfo(const VexoGpuData& info) {
  GpuDataLayout layout;
  layout.width = info.GpuWidth;
  layout.height = info.GpuHeight;
  for (uint32_t p = 0; p < 5; ++p) layout.dataSize[p] = info.DataSize[p];
  return layout;
}

GpuDataBuffers::GpuDataBuffers(const GpuDataLayout& layout, const uint8_t* scanTable, uint32_t maxSlices)
    : layout_(layout) {
  record_.ScanTable = scanTable;
  for (uint32_t p = 0; p < 5; ++p) {
    record_.DataSize[p] = layout.dataSize[p];
    if (layout.dataSize[p] == 0) continue;
    // InfoWordBytes counts bytes and the elements are 16-bit, hence the halving.
    info_[p].assign(layout.InfoWordBytes(p) / 2, 0);
    coeff_[p].assign(layout.dataSize[p], 0);
    // Each slice owns two entries, start then size, so 8 slices take 16 entries.
    ranges_[p].assign(size_t(2) * maxSlices, 0);
    record_.InfoWords[p] = info_[p].data();
    record_.CoeffData[p] = coeff_[p].data();
    record_.SliceRanges[p] = ranges_[p].data();
  }
  vectors_.assign(layout.MotionVectorBytes() / 2, 0);
  sliceStarts_.assign(layout.SliceStartBytes(), 0);
  columnFlags_.assign(layout.ColumnFlagBytes(), 0);
  rowFlags_.assign(layout.RowFlagBytes(), 0);
  record_.MotionVectors = vectors_.data();
  record_.SliceStarts = sliceStarts_.data();
  // A flag array of zero bytes is recorded as null, which GpuReconstructor reads as no flag set.
  record_.ColumnFlags = columnFlags_.empty() ? nullptr : columnFlags_.data();
  record_.RowFlags = rowFlags_.empty() ? nullptr : rowFlags_.data();
  record_.GpuWidth = layout.width;
  record_.GpuHeight = layout.height;
}

void GpuDataBuffers::Fill(uint8_t value) {
  for (uint32_t p = 0; p < 5; ++p) {
    std::fill(reinterpret_cast<uint8_t*>(info_[p].data()), reinterpret_cast<uint8_t*>(info_[p].data() + info_[p].size()),
              value);
    std::fill(coeff_[p].begin(), coeff_[p].end(), value);
    std::fill(reinterpret_cast<uint8_t*>(ranges_[p].data()),
              reinterpret_cast<uint8_t*>(ranges_[p].data() + ranges_[p].size()), value);
  }
  std::fill(reinterpret_cast<uint8_t*>(vectors_.data()), reinterpret_cast<uint8_t*>(vectors_.data() + vectors_.size()),
            value);
  std::fill(sliceStarts_.begin(), sliceStarts_.end(), value);
  std::fill(columnFlags_.begin(), columnFlags_.end(), value);
  std::fill(rowFlags_.begin(), rowFlags_.end(), value);
}

uint64_t GpuDataBuffers::UploadBytes(uint32_t sliceCount) const {
  uint64_t bytes = uint64_t(vectors_.size()) * 2 + sliceStarts_.size() + columnFlags_.size() + rowFlags_.size();
  for (uint32_t p = 0; p < 5; ++p) {
    if (layout_.dataSize[p] == 0) continue;
    bytes += uint64_t(info_[p].size()) * 2;
    // Sizes sit at odd indices: slice 0 at 1, slice 1 at 3. The second test ends the sum at the
    // array's end when sliceCount exceeds maxSlices.
    for (uint32_t k = 0; k < sliceCount && 2 * k + 1 < ranges_[p].size(); ++k) bytes += uint32_t(ranges_[p][2 * k + 1]);
  }
  return bytes;
}

}  // namespace vexo::gpuref
