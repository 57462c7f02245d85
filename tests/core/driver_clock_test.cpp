// The decode driver (counters, split decoding, the audio walk) and the playback clock (due
// times, waiting, skipping, pausing, VexoGoto with key-frame pre-roll).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include "audio/audio_decoder.h"
#include "core/decode_observer.h"
#include "core/skip_decision.h"
#include "fixtures.h"
#include "runtime/clock.h"

namespace vexo::test {
namespace {

HVEXO OpenImage(const std::vector<uint8_t>& bytes, uint32_t flags = VEXO_OPEN_NO_FRAME_BUFFERS) {
  HVEXO h = VexoOpen(reinterpret_cast<const char*>(bytes.data()), VEXO_OPEN_FROM_MEMORY | flags);
  EXPECT_NE(h, nullptr) << VexoGetError();
  return h;
}

// A sound track set up by hand (this build has no sound output to open one): a sample ring and
// a real audio decoder, attached as the movie's only opened track, serviced by the game thread.
class HandTrack {
 public:
  HandTrack(Movie* m, uint32_t file_track) : m_(m) {
    decoder_memory_ = std::aligned_alloc(64, (AudioDecoderMemSize(22050, 1) + 63) & ~63u);
    AudioDecoder* decoder = AudioDecoderInit(decoder_memory_, 22050, 1, 0);
    EXPECT_NE(decoder, nullptr);
    VexoSoundTrack& t = m->SoundTracks[0];
    t.RingStart = ring_;
    t.RingEnd = ring_ + sizeof(ring_);
    t.RingSize = sizeof(ring_);
    t.WritePosition = t.ReadPosition = ring_;
    t.Decoder = decoder;
    t.ThreadingMode = 1;
    m->OpenedTracks[0] = file_track;
    m->OpenedTrackCount = 1;
  }
  ~HandTrack() { std::free(decoder_memory_); }
  // Takes the track out of the movie again (before the movie is closed).
  void Detach() {
    m_->OpenedTrackCount = 0;
    m_->SoundEnabled = 0;
    m_->SoundTracks[0].Decoder = nullptr;
  }
  size_t Written() const { return size_t(m_->SoundTracks[0].WritePosition - ring_); }

 private:
  Movie* m_;
  void* decoder_memory_;
  alignas(64) uint8_t ring_[16384] = {};
};

std::vector<uint8_t> AudioPayload(uint32_t decoded_bytes, size_t coded_bytes) {
  std::vector<uint8_t> p(4 + coded_bytes, 0);
  PutU32(p, 0, decoded_bytes);
  return p;
}

TEST(Driver, DecodesAFrameOnceAndKeepsItsStatistics) {
  MovieSpec s;
  s.frames = 8;
  const std::vector<uint8_t> bytes = BuildMovie(s);
  HVEXO h = OpenImage(bytes);
  Movie* m = ToMovie(h);
  ASSERT_EQ(m->RingSize, 30u);
  EXPECT_EQ(VexoDoFrame(h), 0);
  EXPECT_EQ(VexoDoFrame(h), 0);  // already decoded: nothing happens
  EXPECT_EQ(m->FramesPlayed, 1u);
  EXPECT_EQ(m->LastDecodedFrame, 1u);
  EXPECT_EQ(m->RingPosition, 29u);
  EXPECT_EQ(m->StatRings[kRingFrameEnd][29], m->LastFrameEnd);
  EXPECT_EQ(m->PlaybackStart, m->LastFrameEnd);
  EXPECT_EQ(m->CopyStart, 0xFFFFFFFFu);
  // Video off: the counters still advance.
  VexoSetVideoOnOff(h, 0);
  for (uint32_t f = 2; f <= 5; ++f) {
    VexoNextFrame(h);
    VexoDoFrame(h);
    EXPECT_EQ(h->PreviousFrame, f);
  }
  EXPECT_EQ(m->FramesPlayed, 5u);
  EXPECT_EQ(m->RingPosition, 25u);
  VexoSummary summary;
  VexoGetSummary(h, &summary);
  EXPECT_EQ(summary.FramesPlayed, 5u);
  EXPECT_EQ(summary.Frames, s.frames);
  EXPECT_EQ(summary.FileFrameRate, 30u);
  EXPECT_EQ(summary.MemoryTotal, m->MemoryTotal);
  VexoRealtime realtime;
  VexoGetRealtime(h, &realtime, 3);
  EXPECT_EQ(realtime.LastFrame, 5u);
  EXPECT_EQ(realtime.WindowFrames, 3u);
  const uint64_t span = (m->FrameOffsets[5] & ~3ull) - (m->FrameOffsets[2] & ~3ull);
  EXPECT_EQ(realtime.WindowDataRate, span * 30 / 3);
  VexoClose(h);
}

TEST(Driver, SplitDecodingClaimsHalvesAndDecodesAudioWithTheLastSlice) {
  ContainerWriter w;
  w.SetVideo(64, 256, 30, 1, Magic('V', 'X', '2', 'h'), 2);  // slice-count code 2: four slices
  w.AddTrack(7, 22050 | kTrackPlayable31);
  for (uint32_t f = 0; f < 4; ++f) w.AddFrame(std::vector<uint8_t>(300, uint8_t(f)), f == 0, {AudioPayload(100, 400)});
  const std::vector<uint8_t> bytes = w.Finish();
  HVEXO h = OpenImage(bytes);
  Movie* m = ToMovie(h);
  ASSERT_EQ(m->Slices.SliceCount, 4u);
  HandTrack track(m, 0);
  EXPECT_EQ(VexoDoFramePlane(h, 0x100), 1);
  EXPECT_EQ(VexoDoFramePlane(h, 2), 1);  // slices 0-1
  EXPECT_EQ(track.Written(), 0u);
  EXPECT_EQ(VexoDoFramePlane(h, 2), 1);  // slices 2-3 reach the last slice: audio
  EXPECT_EQ(track.Written(), 96u);       // decoded byte count 100, low four bits cleared
  EXPECT_EQ(VexoDoFramePlane(h, 2), 0);  // nothing left to claim
  EXPECT_EQ(m->FramesPlayed, 0u);
  EXPECT_EQ(VexoDoFramePlane(h, 0x200), 1);
  EXPECT_EQ(m->FramesPlayed, 1u);
  EXPECT_EQ(h->PreviousFrame, 1u);
  // The next frame in one call: another 96 bytes.
  VexoNextFrame(h);
  VexoDoFrame(h);
  EXPECT_EQ(track.Written(), 192u);
  track.Detach();
  VexoClose(h);
}

TEST(Driver, TrackSizeRunningPastThePacketStopsAudioAndVideo) {
  ContainerWriter w;
  w.SetVideo(64, 32, 30, 1, Magic('V', 'X', '2', 'f'));
  w.AddTrack(0, 22050 | kTrackPlayable31);
  w.AddTrack(1, 22050 | kTrackPlayable31);
  std::vector<uint8_t> packet = AudioPayload(0, 0);
  PutU32(packet, 0, 5000);  // track 0 claims 5000 bytes of a 100-byte packet
  packet.resize(100, 0);
  w.AddPacket(packet, true);
  w.AddFrame(std::vector<uint8_t>(500, 1), true, {AudioPayload(64, 200), AudioPayload(64, 200)});
  // The last frame's audio ends 8 bytes before the end of the image.
  w.AddFrame(std::vector<uint8_t>(8, 2), true, {AudioPayload(64, 200), AudioPayload(64, 200)});
  const std::vector<uint8_t> finished = w.Finish();
  const std::vector<uint8_t> bytes(finished.begin(), finished.end());  // no spare capacity after it
  HVEXO h = OpenImage(bytes);
  Movie* m = ToMovie(h);
  HandTrack track(m, 1);
  VexoDoFrame(h);
  EXPECT_EQ(track.Written(), 0u);
  EXPECT_EQ(h->PreviousFrame, 1u);  // the frame still ends normally
  VexoNextFrame(h);
  VexoDoFrame(h);
  EXPECT_EQ(track.Written(), 64u);
  // Decoded from a copy: the decoder's read-ahead never leaves the caller's image.
  VexoNextFrame(h);
  VexoDoFrame(h);
  EXPECT_EQ(h->PreviousFrame, 3u);
  EXPECT_EQ(track.Written(), 128u);
  track.Detach();
  VexoClose(h);
}

TEST(Clock, DueTimesOfTheWorkedExamples) {
  MovieSpec s;
  const std::vector<uint8_t> bytes = BuildMovie(s);
  HVEXO h = OpenImage(bytes);
  Movie* m = ToMovie(h);
  auto due = [&](uint32_t k) {
    m->FramesPlayed = 100;
    m->ClockFrame = 100 - k;
    return DueOffset(m);
  };
  EXPECT_EQ(due(1), 33u);
  EXPECT_EQ(due(2), 66u);
  EXPECT_EQ(due(30), 1000u);
  m->SoundTracks[0].Speed = 0x8000;  // half speed: offsets halved
  EXPECT_EQ(due(1), 16u);
  EXPECT_EQ(due(30), 500u);
  m->SoundTracks[0].Speed = 0x10000;
  // VexoWait: not yet due 300 ms early, due once the time has come.
  due(30);
  m->ClockBase = Now32() - 700;
  EXPECT_EQ(VexoWait(h), 1u);
  m->ClockBase = Now32() - 1000;
  EXPECT_EQ(VexoWait(h), 0u);
  EXPECT_NE(m->ClockBase, 0u);
  // Without audio, more than four frame times late restarts the clock instead of racing.
  m->ClockBase = Now32() - 1000 - 4 * 33 - 50;
  EXPECT_EQ(VexoWait(h), 0u);
  EXPECT_EQ(m->ClockBase, 0u);
  EXPECT_EQ(VexoShouldSkip(h), 0u);
  VexoClose(h);

  VexoSetFrameRate(30000, 1001);
  h = VexoOpen(reinterpret_cast<const char*>(bytes.data()), VEXO_OPEN_FROM_MEMORY | VEXO_OPEN_FRAME_RATE);
  ASSERT_NE(h, nullptr);
  m = ToMovie(h);
  m->FramesPlayed = 10;
  m->ClockFrame = 7;
  EXPECT_EQ(DueOffset(m), 100u);
  VexoClose(h);
}

TEST(Clock, SkipsAtMostFourInARowAndNeverNearTheEnd) {
  MovieSpec s;
  s.frames = 20;
  s.tracks = 1;
  const std::vector<uint8_t> bytes = BuildMovie(s);
  HVEXO h = OpenImage(bytes);
  Movie* m = ToMovie(h);
  HandTrack track(m, 0);
  m->SoundEnabled = 1;
  VexoDoFrame(h);
  VexoNextFrame(h);
  std::vector<uint32_t> answers;
  for (int i = 0; i < 6; ++i) {
    m->ClockBase = Now32() - 5000;  // far behind
    uint32_t skip = VexoShouldSkip(h);
    answers.push_back(skip);
    EXPECT_EQ(VexoShouldSkip(h), skip);  // decided once per frame
    if (!skip) VexoDoFrame(h);
    VexoNextFrame(h);
  }
  EXPECT_EQ(answers, (std::vector<uint32_t>{1, 1, 1, 1, 0, 1}));
  // Five skips answered, plus the decision VexoNextFrame runs after the decoded fifth frame
  // (decoding clears the decision, and the step decides again while still late).
  EXPECT_EQ(m->SkippedFrames, 6u);
  // The last three frames are never skipped.
  for (uint32_t f : {18u, 19u, 20u}) {
    VexoGoto(h, f, 3);
    m->ClockBase = Now32() - 5000;
    EXPECT_EQ(VexoShouldSkip(h), 0u) << f;
  }
  track.Detach();
  VexoClose(h);
}

std::vector<std::pair<uint32_t, uint32_t>> g_decoded;  // (frame, video on)
void RecordDecode(Movie*, uint32_t frame, uint32_t video) { g_decoded.emplace_back(frame, video); }

std::vector<std::pair<uint32_t, uint32_t>> Frames(uint32_t first, uint32_t last, uint32_t video) {
  std::vector<std::pair<uint32_t, uint32_t>> v;
  for (uint32_t f = first; f <= last; ++f) v.emplace_back(f, video);
  return v;
}

TEST(Clock, GotoPreRollsFromTheKeyFrameWithVideoOffBeforeIt) {
  MovieSpec s;
  s.frames = 120;
  s.tracks = 1;
  s.keys = {1, 51, 101};
  s.video_bytes = 200;
  const std::vector<uint8_t> bytes = BuildMovie(s);
  HVEXO h = OpenImage(bytes);
  Movie* m = ToMovie(h);
  HandTrack track(m, 0);  // a movie with audio: the pre-roll applies
  SetDecodeObserver(RecordDecode);

  g_decoded.clear();
  VexoGoto(h, 100, 0);  // pre-roll start 70, key frame 51
  EXPECT_EQ(g_decoded, Frames(51, 99, 1));
  EXPECT_EQ(h->CurrentFrame, 100u);
  EXPECT_EQ(h->VideoEnabled, 1u);
  VexoDoFrame(h);
  EXPECT_TRUE(PacketMatches(h, s));

  g_decoded.clear();
  VexoGoto(h, 60, 0);  // pre-roll start 30, before key frame 51
  auto want = Frames(30, 50, 0);
  auto with_video = Frames(51, 59, 1);
  want.insert(want.end(), with_video.begin(), with_video.end());
  EXPECT_EQ(g_decoded, want);
  EXPECT_EQ(h->CurrentFrame, 60u);
  EXPECT_EQ(h->VideoEnabled, 1u);

  // Flag bit 0: exactly the target, decoding from there; bits 0 and 1: only move.
  g_decoded.clear();
  VexoGoto(h, 5, 3);
  EXPECT_TRUE(g_decoded.empty());
  EXPECT_EQ(h->CurrentFrame, 5u);
  VexoGoto(h, 0, 3);
  EXPECT_EQ(h->CurrentFrame, 1u);
  VexoGoto(h, s.frames + 10, 3);
  EXPECT_EQ(h->CurrentFrame, s.frames);
  SetDecodeObserver(nullptr);
  track.Detach();
  VexoClose(h);
}

TEST(Clock, GotoWithoutAudioStartsAtTheKeyFrame) {
  MovieSpec s;
  s.frames = 120;
  s.keys = {1, 51, 101};
  s.video_bytes = 200;
  const std::vector<uint8_t> bytes = BuildMovie(s);
  HVEXO h = OpenImage(bytes);
  SetDecodeObserver(RecordDecode);
  g_decoded.clear();
  VexoGoto(h, 60, 0);
  EXPECT_EQ(g_decoded, Frames(51, 59, 1));
  g_decoded.clear();
  VexoGoto(h, 0, 0);
  EXPECT_TRUE(g_decoded.empty());
  EXPECT_EQ(h->CurrentFrame, 1u);
  SetDecodeObserver(nullptr);
  VexoClose(h);
}

TEST(Clock, PauseAndResume) {
  // The library clock counts from its first read, and a clock base of 0 means "not started":
  // start the clock and let it pass 0 before the first frame ends.
  KelTimerRead();
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  MovieSpec s;
  const std::vector<uint8_t> bytes = BuildMovie(s);
  HVEXO h = OpenImage(bytes);
  Movie* m = ToMovie(h);
  EXPECT_EQ(VexoPause(nullptr, 1), 0u);
  EXPECT_EQ(VexoWait(h), 0u);  // nothing played yet
  VexoDoFrame(h);
  VexoNextFrame(h);
  EXPECT_NE(m->ClockBase, 0u);
  EXPECT_EQ(VexoPause(h, 1), 1u);
  EXPECT_EQ(VexoPause(h, 1), 1u);
  EXPECT_EQ(VexoPause(h, 0), 0u);
  // Without tracks the clock restarts at the next frame end rather than being rebased.
  EXPECT_EQ(m->ClockBase, 0u);
  VexoDoFrame(h);
  EXPECT_NE(m->ClockBase, 0u);
  EXPECT_EQ(VexoWait(h), 1u);
  EXPECT_EQ(VexoPause(h, 1), 1u);
  m->ClockBase = Now32() - 10000;
  EXPECT_EQ(VexoWait(h), 1u);  // paused: never due
  VexoClose(h);
}

}  // namespace
}  // namespace vexo::test
