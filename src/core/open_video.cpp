// Open step: what the video decoders need from the open, once the record is in its block and
// the extra header block is at hand.
#include "core/open_context.h"
#include "video2/slice_table.h"

namespace vexo {

bool SetupVideoDecoder(OpenContext& ctx) {
  Movie* m = ctx.M;
  SetupColourMatrix(m);
  // Every movie gets its slice split; first-generation files get two slices and no seams.
  SplitSlices(RevisionSliceLayout(m->RevisionMarker), m->OpenFlagWord, m->FrameWidth, m->FrameHeight, &m->Slices);
  return true;
}

}  // namespace vexo
