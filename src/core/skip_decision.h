// The playback clock's timing sums and its frame-skip decision.
//
// The clock runs in KelTimerRead milliseconds (wrapping 32-bit values). It starts lazily: the
// movie's ClockBase is 0 until something needs the clock, and is cleared again to restart it at
// the next frame end (seeks, sound restarts, long lateness without audio, ...).
//
// The skip decision exists in two forms:
//   - the deciding form (RunSkipDecision), used by VexoShouldSkip, VexoNextFrame and the copy's
//     catch-up gate: when the movie is more than two frame times late it grants a skip (at most
//     four in a row) and records it in the movie;
//   - the reporting form (ReportSkipDecision), used by a copy that must not be skipped: it makes
//     the same test, but where the deciding form would skip it only counts the skip and answers 1,
//     leaving the skip decision, the skipped-frame count and the frame-done flag alone.
// Callers check the preconditions (sound tracks open, not paused, sound enabled) themselves.
#pragma once

#include <cstdint>

#include "core/movie.h"

namespace vexo {

// Values of Movie::SkipDecision.
inline constexpr uint32_t kSkipUndecided = 0;
inline constexpr uint32_t kSkipNo = 1;
inline constexpr uint32_t kSkipYes = 2;

// Lateness above which the sound is restarted to resynchronise (milliseconds).
inline constexpr int32_t kSoundRestartLateness = 725;
// Skips granted in a row before a late frame is decoded anyway.
inline constexpr uint32_t kMaxConsecutiveSkips = 4;

// Playback speed in 16.16 fixed point: the first sound-track record's Speed when the movie has
// sound-track records, else 0x10000 (1.0). A speed of 0 is taken as 1.0.
uint32_t PlaybackSpeed(const Movie* movie);

// Starts the clock if it is not running (ClockBase == 0): ClockBase = now, PauseOffset = 0,
// ClockFrame = FramesPlayed - 1 (0 before the first frame, which is then due at once). Does
// nothing when the clock already runs.
void StartClock(Movie* movie, uint32_t now);
void StartClock(Movie* movie);

// Milliseconds after ClockBase at which the next frame is due:
//   k = FramesPlayed - ClockFrame,
//   ((k * RateDenominator * 1000) / RateNumerator, low 32 bits) * speed >> 16.
// 0 when RateNumerator is 0 (no rate: nothing is ever late).
uint32_t DueOffset(const Movie* movie);

// now - DueOffset - ClockBase as a signed 32-bit value; the next frame is due when >= 0.
int32_t Lateness(const Movie* movie, uint32_t now);

// Deciding form. Starts the clock if needed; returns 1 (and sets SkipDecision = 2, FrameDone = 1,
// counts the skip) when the frame is to be skipped, else sets SkipDecision = 1 and returns 0.
uint32_t RunSkipDecision(Movie* movie, uint32_t now);
uint32_t RunSkipDecision(Movie* movie);

// Reporting form. Same test; where the deciding form would skip, only ConsecutiveSkips += 1
// (and SoundRestartWanted when very late) and returns 1; otherwise behaves as the deciding form
// (SkipDecision = 1) and returns 0.
uint32_t ReportSkipDecision(Movie* movie, uint32_t now);
uint32_t ReportSkipDecision(Movie* movie);

// Copy-time accounting: when CopyStart is neither 0 nor 0xFFFFFFFF, CopyTime += now - CopyStart
// and CopyStart = 0.
inline constexpr uint32_t kCopyNotStarted = 0xFFFFFFFFu;
void AccountCopyTime(Movie* movie, uint32_t now);

}  // namespace vexo
