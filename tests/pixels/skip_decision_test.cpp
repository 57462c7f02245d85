// The playback clock's due times and both forms of the skip decision, and the copy's catch-up
// gate that uses them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/skip_decision.h"
#include "pixel_reference.h"
#include "runtime/clock.h"
#include "vexo.h"

namespace vexo {
namespace {

using test::TestMovie;

TEST(PlaybackClock, DueOffsets) {
  Movie m{};
  VexoSoundTrack track{};
  struct Case {
    uint32_t Rate, Divisor, K, Speed;  // Speed 0: no sound-track records
    uint32_t Due;
  } cases[] = {
      {30, 1, 1, 0, 33},        {30, 1, 2, 0, 66},         {30, 1, 30, 0, 1000},
      {30000, 1001, 3, 0, 100}, {30, 1, 30, 0x8000, 500},  {30, 1, 2, 0x8000, 33},
      {30, 1, 30, 0x10000, 1000}, {0, 1, 5, 0, 0},
  };
  for (const Case& c : cases) {
    m.RateNumerator = c.Rate;
    m.RateDenominator = c.Divisor;
    m.ClockFrame = 10;
    m.FramesPlayed = 10 + c.K;
    track.Speed = c.Speed;
    m.SoundTracks = c.Speed ? &track : nullptr;
    EXPECT_EQ(DueOffset(&m), c.Due) << c.Rate << "/" << c.Divisor << " k " << c.K;
  }
  // Lateness wraps with the clock.
  m.RateNumerator = 30;
  m.RateDenominator = 1;
  m.SoundTracks = nullptr;
  m.FramesPlayed = m.ClockFrame + 1;
  m.ClockBase = 0xFFFFFFF0u;
  EXPECT_EQ(Lateness(&m, 0x11u), 0x21 - 33);
  EXPECT_EQ(Lateness(&m, 0xFFFFFFF0u + 10), 10 - 33);
}

TEST(PlaybackClock, StartClockOnlyWhenStopped) {
  Movie m{};
  m.FramesPlayed = 7;
  m.PauseOffset = 99;
  StartClock(&m, 5000);
  EXPECT_EQ(m.ClockBase, 5000u);
  EXPECT_EQ(m.ClockFrame, 6u);
  EXPECT_EQ(m.PauseOffset, 0u);
  m.FramesPlayed = 9;
  StartClock(&m, 6000);
  EXPECT_EQ(m.ClockBase, 5000u);
  EXPECT_EQ(m.ClockFrame, 6u);
}

// Started before the first frame (the skip decision of frame 1), the clock makes frame 1 due at
// once and frame 2 one frame time later, so frame 1 is not held for two frame times.
TEST(PlaybackClock, StartedBeforeTheFirstFrameFrameOneIsDueAtOnce) {
  Movie m{};
  m.RateNumerator = 30;
  m.RateDenominator = 1;
  StartClock(&m, 5000);
  EXPECT_EQ(m.ClockFrame, 0u);
  EXPECT_EQ(DueOffset(&m), 0u);
  m.FramesPlayed = 1;
  EXPECT_EQ(DueOffset(&m), 33u);
}

// A movie 30 fps, clock started at 1000 with frame k = 1 due at 1033.
Movie LateMovie() {
  Movie m{};
  m.RateNumerator = 30;
  m.RateDenominator = 1;
  m.TwoFrameTime = 66;
  m.ClockBase = 1000;
  m.ClockFrame = 0;
  m.FramesPlayed = 1;
  return m;
}

TEST(SkipDecision, DecidingForm) {
  Movie m = LateMovie();
  // On time, and exactly two frame times late: not skipped.
  for (uint32_t now : {1000u, 1033u + 66u}) {
    EXPECT_EQ(RunSkipDecision(&m, now), 0u);
    EXPECT_EQ(m.SkipDecision, kSkipNo);
  }
  // Late: four skips in a row, then the fifth late frame is shown.
  for (uint32_t i = 0; i < 4; ++i) {
    m.SkipDecision = 0;
    m.FrameDone = 0;
    EXPECT_EQ(RunSkipDecision(&m, 1033 + 67), 1u);
    EXPECT_EQ(m.SkipDecision, kSkipYes);
    EXPECT_EQ(m.FrameDone, 1u);
    EXPECT_EQ(m.ConsecutiveSkips, i + 1);
    EXPECT_EQ(m.SkippedFrames, i + 1);
  }
  EXPECT_EQ(m.SoundRestartWanted, 0u);
  EXPECT_EQ(RunSkipDecision(&m, 1033 + 67), 0u);
  EXPECT_EQ(m.SkipDecision, kSkipNo);
  EXPECT_EQ(m.ConsecutiveSkips, 0u);
  EXPECT_EQ(m.SkippedFrames, 4u);
  // More than 725 ms behind asks for a sound restart.
  EXPECT_EQ(RunSkipDecision(&m, 1033 + 726), 1u);
  EXPECT_EQ(m.SoundRestartWanted, 1u);
  // Without a frame rate nothing is skipped.
  Movie none = LateMovie();
  none.RateNumerator = 0;
  EXPECT_EQ(RunSkipDecision(&none, 100000), 0u);
  EXPECT_EQ(none.SkipDecision, kSkipNo);
}

TEST(SkipDecision, ReportingFormOnlyCounts) {
  Movie m = LateMovie();
  EXPECT_EQ(ReportSkipDecision(&m, 1033 + 800), 1u);
  EXPECT_EQ(m.SkipDecision, kSkipUndecided);
  EXPECT_EQ(m.SkippedFrames, 0u);
  EXPECT_EQ(m.FrameDone, 0u);
  EXPECT_EQ(m.ConsecutiveSkips, 1u);
  EXPECT_EQ(m.SoundRestartWanted, 1u);
  EXPECT_EQ(ReportSkipDecision(&m, 1033), 0u);
  EXPECT_EQ(m.SkipDecision, kSkipNo);
  // After four counted skips it answers like the deciding form: not skipped, count reset.
  m.ConsecutiveSkips = 4;
  EXPECT_EQ(ReportSkipDecision(&m, 1033 + 100), 0u);
  EXPECT_EQ(m.ConsecutiveSkips, 0u);
}

// The copy's catch-up gate on a movie with sound. Each case sets the clock so that the frame is
// late (or on time) relative to the real clock at the moment of the copy.
TEST(CopyCatchUp, GateCases) {
  VexoSoundTrack track{};
  track.Speed = 0x10000;
  struct Case {
    const char* Name;
    bool Late;
    uint32_t CopyFlags, OpenFlags, CurrentFrame, Tracks, Paused, SoundOn, Decision;
    uint32_t Result;
    bool Copied;
    uint32_t DecisionAfter, Consecutive, Skipped, FrameDone;
  } cases[] = {
      {"on time", false, 0, 0, 1, 1, 0, 1, 0, 0, true, kSkipNo, 0, 0, 0},
      {"late: skipped", true, 0, 0, 1, 1, 0, 1, 0, 1, false, kSkipYes, 1, 1, 1},
      {"late, never-skip flag", true, 0x80000, 0, 1, 1, 0, 1, 0, 1, true, 0, 1, 0, 0},
      {"late, never-skip open flag", true, 0, 0x80000, 1, 1, 0, 1, 0, 1, true, 0, 1, 0, 0},
      {"late, last frame", true, 0, 0, 100, 1, 0, 1, 0, 1, true, 0, 1, 0, 0},
      {"late, no tracks", true, 0, 0, 1, 0, 0, 1, 0, 0, true, 0, 0, 0, 1},
      {"late, paused", true, 0, 0, 1, 1, 1, 1, 0, 0, true, 0, 0, 0, 1},
      {"late, sound off", true, 0, 0, 1, 1, 0, 0, 0, 0, true, 0, 0, 0, 1},
      {"late, already decided", true, 0, 0, 1, 1, 0, 1, kSkipNo, 0, true, kSkipNo, 0, 0, 1},
      {"skip already granted", false, 0, 0, 1, 1, 0, 1, kSkipYes, 1, false, kSkipYes, 0, 0, 1},
  };
  for (const Case& c : cases) {
    TestMovie t(20, 2, false);
    std::fill(t.Y.begin(), t.Y.end(), 100);
    Movie& m = t.M();
    m.SoundTracks = &track;
    m.OpenedTrackCount = c.Tracks;
    m.PauseState = c.Paused;
    m.SoundEnabled = c.SoundOn;
    m.SkipDecision = c.Decision;
    m.OpenFlagWord = c.OpenFlags;
    m.CurrentFrame = c.CurrentFrame;
    m.FrameDone = 1;
    m.FramesPlayed = 5;
    m.ClockFrame = 5;  // k = 0: due at the clock base
    m.ClockBase = c.Late ? Now32() - 1000 : Now32() + 100000;
    if (m.ClockBase == 0) m.ClockBase = 1;
    std::vector<uint8_t> out(20 * 2 * 4, 0);
    EXPECT_EQ(VexoCopyToBuffer(t.Handle(), out.data(), 80, 2, 0, 0, VEXO_COPY_RGBA32 | c.CopyFlags),
              c.Result) << c.Name;
    EXPECT_EQ(out[3] == 255, c.Copied) << c.Name;
    EXPECT_EQ(m.SkipDecision, c.DecisionAfter) << c.Name;
    EXPECT_EQ(m.ConsecutiveSkips, c.Consecutive) << c.Name;
    EXPECT_EQ(m.SkippedFrames, c.Skipped) << c.Name;
    EXPECT_EQ(m.FrameDone, c.FrameDone) << c.Name;
  }
}

TEST(CopyCatchUp, CopyStartIsStampedOncePerFrame) {
  TestMovie t(8, 2, false);
  std::vector<uint8_t> out(8 * 2 * 4);
  Movie& m = t.M();
  const uint32_t before = Now32();
  VexoCopyToBuffer(t.Handle(), out.data(), 32, 2, 0, 0, VEXO_COPY_RGBA32);
  EXPECT_NE(m.CopyStart, kCopyNotStarted);
  EXPECT_GE(m.CopyStart - before, 0u);
  EXPECT_LE(m.CopyStart - before, 1000u);
  m.CopyStart = 12345;
  VexoCopyToBuffer(t.Handle(), out.data(), 32, 2, 0, 0, VEXO_COPY_RGBA32);
  EXPECT_EQ(m.CopyStart, 12345u);
  AccountCopyTime(&m, 12400);
  EXPECT_EQ(m.CopyTime, 55u);
  EXPECT_EQ(m.CopyStart, 0u);
  AccountCopyTime(&m, 13000);  // nothing started: no change
  EXPECT_EQ(m.CopyTime, 55u);
}

}  // namespace
}  // namespace vexo
