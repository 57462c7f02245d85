// Open step: the requested audio tracks on the installed sound output.
#include "core/open_context.h"

namespace vexo {

bool OpenSoundTracks(OpenContext& ctx) {
  // No sound output can be installed in this build, so a movie with audio tracks plays without
  // sound (the track list still resets when the open ends).
  ctx.M->OpenedTrackCount = 0;
  ctx.M->SoundEnabled = 0;
  return true;
}

}  // namespace vexo
