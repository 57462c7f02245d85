// Second-generation video decoder: the two entry points the frame decode driver calls.
//
// DecodeVideoFrame decodes one slice range of a frame's video packet into the frame buffer after
// the set's current one (using the current one as reference), or, when GPU data buffers are given,
// parses it into them (gpu_data.h); FilterSliceSeams finishes the rows where two separately
// decoded slice ranges meet, once all ranges of the frame are done.
#pragma once

#include <cstdint>

#include "vexo.h"
#include "video2/gpu_data.h"
#include "video2/slice_table.h"

namespace vexo {

// Everything one decode call needs to know about the frame and the slice range it decodes.
struct FrameDecodeParams {
  VexoFrameBufferSet* Set = nullptr;  // frame-buffer set to decode into (null: result 0)
  const uint8_t* Packet = nullptr;    // the frame's video packet [Packet, PacketEnd)
  const uint8_t* PacketEnd = nullptr;
  bool Alpha = false;                 // the file codes an alpha plane (header flag 0x100000)
  bool Fifth = false;                 // the file codes the fifth plane (header flag 0x4)
  bool KeyFrame = false;              // this frame is a key frame
  const SliceTable* Slices = nullptr; // the movie's slice table
  uint32_t Range = 0;                 // bits 0-3 first slice, bits 4-7 slice count (ClaimSlices)
  uint8_t* SeamBuffer = nullptr;      // SliceCount - 1 seam records, SeamStride bytes apart
  VexoGpuData* Gpu = nullptr;         // GPU data buffers: when set, the range is parsed into them
  GpuDataLayout GpuLayout{};          // with Gpu: the movie's GPU data geometry and buffer sizes
};

// Decodes the slice range of `params`: into the frame-buffer set, or with Gpu set into the GPU
// data buffers (DecodeGpuFrame; Set is not used then). Returns 1 when the range was decoded, 0
// when the packet was refused; a refused packet leaves the target buffer untouched. Reads nothing
// outside [Packet, PacketEnd).
uint32_t DecodeVideoFrame(const FrameDecodeParams& params);

// Filters every pending seam of the frame just decoded into buffer CurrentBuffer + 1 (so it
// runs before the driver advances CurrentBuffer) and clears the pending counts.
void FilterSliceSeams(VexoFrameBufferSet* set, const SliceTable* slices, uint8_t* seam_buffer);

}  // namespace vexo
