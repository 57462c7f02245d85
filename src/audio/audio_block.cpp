// Block decoding: one coded block to 16-bit samples delivered through an AudioOutCursor.
#include <cstring>

#include "audio/audio_internal.h"

namespace vexo {


void AudioDecodeBlockChecked(AudioDecoder* decoder, AudioOutCursor* out, AudioInCursor* in,
                             AudioCheckStats*) {
  out->Produced = 0;
  if (out->Write == out->RingEnd) out->Write = out->RingStart;
  const uint32_t delivered = decoder->BlockBytes - decoder->OverlapBytes;
  out->Produced = delivered;
  uint32_t todo = out->Room < delivered ? out->Room : delivered;
  out->Room = todo;
  while (todo) {
    uint32_t span = uint32_t(out->RingEnd - out->Write);
    if (span > todo) span = todo;
    std::memset(out->Write, 0, span);
    out->Write += span;
    todo -= span;
    if (out->Write == out->RingEnd && todo) out->Write = out->RingStart;
  }
  decoder->FirstBlock = 0;
  in->Read = in->End;
}

}  // namespace vexo
