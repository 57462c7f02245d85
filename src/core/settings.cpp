// The error text and the one-shot settings that the next VexoOpen consumes.
#include <algorithm>

#include "core/globals.h"
#include "vexo.h"

using namespace vexo;

extern "C" {

VEXO_API const char* VexoGetError(void) { return G().Error; }

VEXO_API void VexoSetError(const char* text) { SetErrorText(text ? text : "Vexo Error"); }

VEXO_API void VexoSetFileOffset(uint64_t offset) { G().Settings.FileOffset = offset; }

VEXO_API void VexoSetIOSize(uint64_t bytes) { G().Settings.IoSize = bytes; }

VEXO_API void VexoSetFrameRate(uint32_t rate, uint32_t divisor) {
  G().Settings.FrameRate = rate;
  G().Settings.FrameRateDivisor = divisor;
}

VEXO_API void VexoSetSimulate(uint32_t bytes_per_second) { G().Settings.Simulate = bytes_per_second; }

VEXO_API void VexoSetIO(VexoIOOpenFunction* open) { G().Settings.IoOpen = open; }

VEXO_API void VexoSetSoundTrack(uint32_t count, const uint32_t* ids) {
  PreOpenSettings& s = G().Settings;
  s.TrackCount = std::min(count, kMaxSoundTrackIds);
  for (uint32_t i = 0; i < s.TrackCount; ++i) s.TrackIds[i] = ids ? ids[i] : 0;
}

}  // extern "C"
