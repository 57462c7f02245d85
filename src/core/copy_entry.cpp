// VexoCopyToBuffer / VexoCopyToBufferRect: the movie's current frame (or a rectangle of it) into
// a caller-owned buffer of packed RGB pixels, behind the frame-rate catch-up gate. The pixels
// themselves are made by pixels/ from the frame's planes.
#include <algorithm>

#include "core/movie.h"
#include "core/skip_decision.h"
#include "pixels/copy.h"
#include "pixels/pixel_format.h"
#include "runtime/clock.h"

namespace vexo {

namespace {

// The catch-up gate: a movie with sound that has fallen behind may drop this copy. Returns 1
// when the copy is to be dropped, 2 when it goes ahead but the frame counts as late, else 0.
uint32_t CatchUpGate(Movie* movie, uint32_t flags) {
  if (movie->OpenedTrackCount == 0 || movie->RateNumerator == 0 || movie->PauseState != 0 ||
      movie->SoundEnabled == 0 || movie->SkipDecision != kSkipUndecided) {
    return 0;
  }
  uint32_t result = 0;
  if ((flags & VEXO_COPY_NEVER_SKIP) || (movie->OpenFlagWord & VEXO_COPY_NEVER_SKIP) ||
      movie->CurrentFrame >= movie->FrameCount) {
    result = ReportSkipDecision(movie) ? 2 : 0;
  } else if (RunSkipDecision(movie) == 1) {
    return 1;
  }
  movie->FrameDone = 0;
  return result;
}

bool PlaneHolds(const VexoPlane& plane, uint32_t width) { return plane.Data != nullptr && plane.Pitch >= width; }

// The planes of the set's current buffer, when the set holds a picture of the frame's size: a
// registered set is the game's, so its counts, sizes and pitches are checked before a byte is
// read (as the decoder checks them). An alpha plane that cannot hold a row is left out.
bool CurrentPlanes(const VexoFrameBufferSet* set, uint32_t width, uint32_t height, VexoPlane planes[5]) {
  if (set->BufferCount < 1 || set->BufferCount > 3 || set->CurrentBuffer >= set->BufferCount) return false;
  const uint32_t chroma_width = (width + 1) / 2, chroma_height = (height + 1) / 2;
  if (set->LumaWidth < width || set->LumaHeight < height || set->ChromaWidth < chroma_width ||
      set->ChromaHeight < chroma_height) {
    return false;
  }
  const VexoPlane* current = set->Buffers[set->CurrentBuffer];
  if (!PlaneHolds(current[VEXO_PLANE_Y], width) || !PlaneHolds(current[VEXO_PLANE_CR], chroma_width) ||
      !PlaneHolds(current[VEXO_PLANE_CB], chroma_width)) {
    return false;  // no decoded picture to read
  }
  for (uint32_t p = 0; p < 5; ++p) planes[p] = current[p];
  if (!PlaneHolds(planes[VEXO_PLANE_ALPHA], width)) planes[VEXO_PLANE_ALPHA] = VexoPlane{};
  return true;
}

uint32_t CopyToBufferRect(Movie* movie, void* dest, int32_t dest_pitch, uint32_t dest_height,
                          uint32_t dest_x, uint32_t dest_y, uint32_t src_x, uint32_t src_y,
                          uint32_t src_width, uint32_t src_height, uint32_t flags) {
  if (movie == nullptr || dest == nullptr) return 0;
  const VexoFrameBufferSet* set = movie->FrameBufferSet;
  if (set == nullptr || (movie->OpenFlagWord & VEXO_OPEN_FIFTH_PLANE)) return 0;
  const uint32_t fw = movie->FrameWidth;
  const uint32_t fh = movie->FrameHeight;
  VexoPlane planes[5];
  if (!CurrentPlanes(set, fw, fh, planes)) return 0;

  src_x = std::min(src_x, fw);
  src_y = std::min(src_y, fh);
  src_width = std::min(src_width, fw - src_x);
  src_height = std::min(src_height, fh - src_y);
  if (src_width == 0 || src_height == 0) return movie->SkipDecision == kSkipYes ? 1 : 0;
  if (movie->SkipDecision == kSkipYes) return 1;
  if (movie->CopyStart == kCopyNotStarted) movie->CopyStart = Now32();

  flags |= movie->OpenFlagWord & (VEXO_COPY_LUMA_ALPHA_EXCHANGE | VEXO_COPY_GREYSCALE);
  const uint32_t gate = CatchUpGate(movie, flags);
  if (gate == 1) return 1;

  CopyRequest request;
  request.Planes = planes;
  request.Width = fw;
  request.Height = fh;
  request.Matrix = movie->ColourMatrix;
  request.Flags = flags;
  request.Dest = static_cast<uint8_t*>(dest);
  request.DestPitch = dest_pitch;
  request.DestHeight = dest_height;
  request.DestX = dest_x;
  request.DestY = dest_y;
  request.SrcX = src_x;
  request.SrcY = src_y;
  request.SrcWidth = src_width;
  request.SrcHeight = src_height;
  CopyPlanesToBuffer(request);
  return gate == 2 ? 1 : 0;
}

}  // namespace

}  // namespace vexo

extern "C" {

VEXO_API uint32_t VexoCopyToBufferRect(HVEXO movie, void* dest, int32_t dest_pitch,
                                       uint32_t dest_height, uint32_t dest_x, uint32_t dest_y,
                                       uint32_t src_x, uint32_t src_y, uint32_t src_width,
                                       uint32_t src_height, uint32_t flags) {
  return vexo::CopyToBufferRect(vexo::ToMovie(movie), dest, dest_pitch, dest_height, dest_x,
                                dest_y, src_x, src_y, src_width, src_height, flags);
}

VEXO_API uint32_t VexoCopyToBuffer(HVEXO movie, void* dest, int32_t dest_pitch,
                                   uint32_t dest_height, uint32_t dest_x, uint32_t dest_y,
                                   uint32_t flags) {
  if (movie == nullptr) return 0;
  return VexoCopyToBufferRect(movie, dest, dest_pitch, dest_height, dest_x, dest_y, 0, 0,
                              movie->FrameWidth, movie->FrameHeight, flags);
}

}  // extern "C"
