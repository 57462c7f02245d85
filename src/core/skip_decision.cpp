// The playback clock's timing sums and its frame-skip decision (see skip_decision.h).
#include "core/skip_decision.h"

#include "runtime/clock.h"

namespace vexo {

uint32_t PlaybackSpeed(const Movie* movie) {
  uint32_t speed = movie->SoundTracks ? movie->SoundTracks[0].Speed : 0x10000u;
  return speed ? speed : 0x10000u;
}

void StartClock(Movie* movie, uint32_t now) {
  if (movie->ClockBase != 0) return;
  movie->ClockBase = now;
  movie->PauseOffset = 0;
  // The frame after the last one played is due one frame time from now. Before the first frame
  // nothing is on screen yet: frame 1 is due at once (otherwise it would stay up for two frame
  // times and the picture would trail the sound by a frame for the whole movie).
  movie->ClockFrame = movie->FramesPlayed ? movie->FramesPlayed - 1 : 0;
}

void StartClock(Movie* movie) { StartClock(movie, Now32()); }

uint32_t DueOffset(const Movie* movie) {
  if (movie->RateNumerator == 0) return 0;
  const uint64_t k = uint32_t(movie->FramesPlayed - movie->ClockFrame);
  // Unsigned 64-bit arithmetic throughout; only the low 32 bits of the quotient are kept.
  const uint32_t unscaled =
      uint32_t((k * movie->RateDenominator * 1000u) / movie->RateNumerator);
  return uint32_t((uint64_t(unscaled) * PlaybackSpeed(movie)) >> 16);
}

int32_t Lateness(const Movie* movie, uint32_t now) {
  return int32_t(now - DueOffset(movie) - movie->ClockBase);
}

namespace {

// The shared test of both forms. Returns true when the deciding form would skip; applies the
// effects both forms share (sound restart wanted, the reset after four skips in a row).
bool WouldSkip(Movie* movie, uint32_t now) {
  StartClock(movie, now);
  if (movie->RateNumerator == 0) return false;
  const int32_t lateness = Lateness(movie, now);
  if (int64_t(lateness) <= int64_t(movie->TwoFrameTime)) return false;
  if (lateness > kSoundRestartLateness) movie->SoundRestartWanted = 1;
  if (movie->ConsecutiveSkips < kMaxConsecutiveSkips) return true;
  movie->ConsecutiveSkips = 0;  // four in a row: this late frame is shown
  return false;
}

}  // namespace

uint32_t RunSkipDecision(Movie* movie, uint32_t now) {
  if (WouldSkip(movie, now)) {
    movie->ConsecutiveSkips += 1;
    movie->SkippedFrames += 1;
    movie->SkipDecision = kSkipYes;
    movie->FrameDone = 1;
    return 1;
  }
  movie->SkipDecision = kSkipNo;
  return 0;
}

uint32_t RunSkipDecision(Movie* movie) { return RunSkipDecision(movie, Now32()); }

uint32_t ReportSkipDecision(Movie* movie, uint32_t now) {
  if (WouldSkip(movie, now)) {
    movie->ConsecutiveSkips += 1;
    return 1;
  }
  movie->SkipDecision = kSkipNo;
  return 0;
}

uint32_t ReportSkipDecision(Movie* movie) { return ReportSkipDecision(movie, Now32()); }

void AccountCopyTime(Movie* movie, uint32_t now) {
  if (movie->CopyStart == 0 || movie->CopyStart == kCopyNotStarted) return;
  movie->CopyTime += now - movie->CopyStart;
  movie->CopyStart = 0;
}

}  // namespace vexo
