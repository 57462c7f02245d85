// Frame layer of the second-generation video decoder (stub while the decoder is built).
#include "video2/decoder.h"

namespace vexo {

uint32_t DecodeVideoFrame(VexoFrameBufferSet* set, const uint8_t* packet, uint32_t alpha,
                          uint32_t fifth, uint32_t key_frame, const uint8_t* packet_end,
                          const SliceTable* slices, uint32_t decode_flags, uint8_t* seam_buffer,
                          VexoGpuData* gpu) {
  (void)set; (void)packet; (void)alpha; (void)fifth; (void)key_frame; (void)packet_end;
  (void)slices; (void)decode_flags; (void)seam_buffer; (void)gpu;
  return 0;
}

void FilterSliceSeams(VexoFrameBufferSet* set, const SliceTable* slices, uint32_t alpha,
                      uint32_t fifth, uint32_t key_frame, uint8_t* seam_buffer) {
  (void)set; (void)slices; (void)alpha; (void)fifth; (void)key_frame; (void)seam_buffer;
}

}  // namespace vexo
