// Second-generation video decoder: the two entry points the frame decode driver calls.
//
// DecodeVideoFrame decodes one slice range of a frame's video packet into the frame buffer after
// the set's current one (using the current one as reference); FilterSliceSeams finishes the rows
// where two separately decoded slice ranges meet, once all ranges of the frame are done.
#pragma once

#include <cstdint>

#include "core/movie.h"
#include "vexo.h"

namespace vexo {

// Decodes the slice range given by `decode_flags` (bits 0-3 first slice, bits 4-7 slice count;
// higher bits are ignored) of the video packet [packet, packet_end).
//   set        frame-buffer set to decode into (null: nothing to do, result 0)
//   alpha      1 when the file codes an alpha plane (header flag 0x100000)
//   fifth      1 when the file codes the fifth plane (header flag 0x4)
//   key_frame  1 when this frame is a key frame
//   slices     the movie's slice table
//   seam_buffer  SliceCount - 1 seam records, SeamStride bytes apart (may be null for one slice)
//   gpu        GPU data buffers; GPU data mode is not supported here yet (result 0)
// Returns 1 when the range was decoded, 0 when the packet was refused; a refused packet leaves
// the target buffer untouched. Reads nothing outside [packet, packet_end).
uint32_t DecodeVideoFrame(VexoFrameBufferSet* set, const uint8_t* packet, uint32_t alpha,
                          uint32_t fifth, uint32_t key_frame, const uint8_t* packet_end,
                          const SliceTable* slices, uint32_t decode_flags, uint8_t* seam_buffer,
                          VexoGpuData* gpu);

// Filters every pending seam of the frame just decoded into buffer CurrentBuffer + 1 (so it
// runs before the driver advances CurrentBuffer) and clears the pending counts. The three flags
// are accepted and not used.
void FilterSliceSeams(VexoFrameBufferSet* set, const SliceTable* slices, uint32_t alpha,
                      uint32_t fifth, uint32_t key_frame, uint8_t* seam_buffer);

}  // namespace vexo
