// Open step: what the video decoders need from the open, once the record is in its block and
// the extra header block is at hand.
#include <algorithm>

#include "core/frame_buffers.h"
#include "core/open_context.h"
#include "video1/state.h"
#include "video2/slice_table.h"

namespace vexo {

void CollectVideoDecoderBuffers(OpenContext& ctx) {
  Movie* m = ctx.M;
  auto* block = ctx.Block.get();
  if (IsSecondGeneration(ctx.Header.Magic)) {
    SliceTable slices{};
    SplitSlices(RevisionSliceLayout(ctx.Header.Magic), ctx.Effective, m->FrameWidth, m->FrameHeight, &slices);
    uint32_t n = std::max(kSliceCountTable[ctx.Effective & 3], slices.SliceCount);
    if (n > 1) BlockAdd(block, &m->SeamBuffer, uint64_t(n - 1) * slices.SeamStride);
  } else {
    // Bundle buffers for the luma width, which no plane of the frame-buffer set exceeds.
    BlockAdd(block, &m->FirstGen.Scratch, video1::FirstGenStateScratchSize(FrameBufferGeometry(ctx.Header.Magic, m->FrameWidth, m->FrameHeight).LumaWidth));
  }
}

bool SetupVideoDecoder(OpenContext& ctx) {
  Movie* m = ctx.M;
  SetupColourMatrix(m);
  // Every movie gets its slice split; first-generation files get two slices and no seams.
  SplitSlices(RevisionSliceLayout(m->RevisionMarker), m->OpenFlagWord, m->FrameWidth, m->FrameHeight, &m->Slices);
  if (IsFirstGeneration(m->RevisionMarker)) {
    const uint32_t luma = FrameBufferGeometry(m->RevisionMarker, m->FrameWidth, m->FrameHeight).LumaWidth;
    video1::SetUpFirstGenState(m->FirstGen, luma, m->FirstGen.Scratch);
  }
  return true;
}

}  // namespace vexo
