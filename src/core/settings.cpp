// The error text and the one-shot settings that the next VexoOpen consumes.
#include <algorithm>

#include "core/globals.h"
#include "vexo.h"

using namespace vexo;

extern "C" {

// Keeps the error text and stores open settings in the record that ThreadSettings() returns. The
// setters do not open anything and report no failure, so they must run before the open they are
// meant for.
VEXO_API const char* VexoGetError(void) { return ThreadErrorText(); }

VEXO_API void VexoSetError(const char* text) { SetErrorText(text ? text : "Vexo Error"); }

VEXO_API void VexoSetFileOffset(uint64_t offset) { ThreadSettings().FileOffset = offset; }

VEXO_API void VexoSetIOSize(uint64_t bytes) { ThreadSettings().IoSize = bytes; }

VEXO_API void VexoSetFrameRate(uint32_t rate, uint32_t divisor) {
  ThreadSettings().FrameRate = rate;
  ThreadSettings().FrameRateDivisor = divisor;
}

VEXO_API void VexoSetSimulate(uint32_t bytes_per_second) { ThreadSettings().Simulate = bytes_per_second; }

VEXO_API void VexoSetIO(VexoIOOpenFunction* open) { ThreadSettings().IoOpen = open; }

VEXO_API void VexoSetSoundTrack(uint32_t count, const uint32_t* ids) {
  PreOpenSettings& s = ThreadSettings();
  // The cap keeps the loop inside TrackIds; surplus IDs are dropped silently.
  s.TrackCount = std::min(count, kMaxSoundTrackIds);
  // IDs are copied, so the caller's array may go afterwards. Null ids with a count of 2 stores two
  // zeros.
  for (uint32_t i = 0; i < s.TrackCount; ++i) s.TrackIds[i] = ids ? ids[i] : 0;
}

}  // extern "C"
