// The subtitle calls of a movie: loading a subtitle file into the movie's subtitle buffer and
// finding the cues due at the current frame.
#include "core/globals.h"
#include "core/movie.h"
#include "core/skip_decision.h"
#include "subtitles/subtitle_load.h"
#include "subtitles/subtitle_table.h"

using namespace vexo;

extern "C" {

VEXO_API uint32_t VexoLoadSubtitles(HVEXO handle, const char* name, uint32_t reserved0, uint32_t reserved1) {
  (void)reserved0;
  (void)reserved1;
  Movie* m = ToMovie(handle);
  if (!m) return 0;
  uint64_t allocated = 0;
  const SubtitleLoadResult result = LoadSubtitleFile(&m->Subtitles, name, &allocated);
  AtomicAdd(&m->MemoryTotal, int64_t(allocated));
  if (const char* text = SubtitleLoadErrorText(result)) SetErrorText(text);
  return result == SubtitleLoadResult::kLoaded ? 1 : 0;
}

VEXO_API const char* VexoCurrentSubtitle(HVEXO handle, int32_t* skip, uint32_t* start, uint32_t* end) {
  const Movie* m = ToMovie(handle);
  // Without a frame rate the current frame has no time.
  if (!m || !m->Subtitles.Table || m->RateNumerator == 0) return nullptr;
  // The current frame's due offset: unsigned 64-bit arithmetic, low 32 bits of the quotient,
  // scaled by the playback speed (16.16).
  const uint32_t unscaled =
      uint32_t(uint64_t(m->CurrentFrame) * m->RateDenominator * 1000u / m->RateNumerator);
  const uint32_t time = uint32_t((uint64_t(unscaled) * PlaybackSpeed(m)) >> 16);
  return FindCurrentSubtitle(m->Subtitles.Table, time, skip, start, end);
}

VEXO_API const char* VexoGetSubtitleByIndex(HVEXO handle, uint32_t index, int32_t* start, int32_t* end) {
  const Movie* m = ToMovie(handle);
  if (!m) return nullptr;
  return SubtitleByIndex(m->Subtitles.Table, index, start, end);
}

}  // extern "C"
