// Queries on an open movie's frame index and track table.
#include "core/container.h"

using namespace vexo;

extern "C" {

VEXO_API uint32_t VexoGetKeyFrame(HVEXO handle, uint32_t frame, uint32_t flags) {
  if (handle == nullptr) return 0;
  const Movie* m = ToMovie(handle);
  if (m->FrameOffsets == nullptr) return 0;  // a load-only record has no index
  return FindKeyFrame(m->FrameOffsets, m->FrameCount, frame, flags);
}

// The track table is read only for indexes inside it: a bad index gives 0 rather than a read
// outside the table.
VEXO_API uint32_t VexoGetTrackType(HVEXO handle, uint32_t index) {
  if (handle == nullptr) return 0;
  const Movie* m = ToMovie(handle);
  if (index >= m->TrackCount || m->TrackFormats == nullptr) return 0;
  return m->TrackFormats[index];
}

VEXO_API uint32_t VexoGetTrackID(HVEXO handle, uint32_t index) {
  if (handle == nullptr) return 0;
  const Movie* m = ToMovie(handle);
  if (index >= m->TrackCount || m->TrackIds == nullptr) return 0;
  return m->TrackIds[index];
}

VEXO_API uint32_t VexoGetTrackMaxSize(HVEXO handle, uint32_t index) {
  if (handle == nullptr) return 0;
  const Movie* m = ToMovie(handle);
  if (index >= m->TrackCount || m->TrackMaxSizes == nullptr) return 0;
  return m->TrackMaxSizes[index] + 512;
}

}  // extern "C"
