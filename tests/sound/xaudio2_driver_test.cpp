// The library's sound driver over the audio engine: engine creation and release, the track's
// buffers and start threshold, playback through the WAV-file device, underruns, pause, on/off
// and the device search.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "sound/sound_track.h"
#include "sound/xaudio2_driver.h"
#include "vexo.h"
#include "wav_reader.h"

namespace vexo {
namespace {

constexpr char16_t kSuffix[] = u"#{E6327CAD-DCEC-4949-AE8A-991E976A79D2}";

std::u16string DevicePath(const std::string& id) {
  return u"\\\\?\\SWD#MMDEVAPI#" + std::u16string(id.begin(), id.end()) + kSuffix;
}

// One movie's worth of state around a played track: the public record fields the driver reads
// and a sample ring the test fills as the decode driver would.
struct PlayedTrack {
  VexoMovie movie{};
  VexoSoundTrack track{};
  std::vector<uint8_t> ring;
  static inline VexoSoundTrack* only = nullptr;
  static VexoSoundTrack* Tracks(HVEXO, uint32_t* count) {
    *count = 1;
    return only;
  }
  PlayedTrack(uint32_t frames, uint32_t ring_bytes) : ring(ring_bytes) {
    movie.FrameCount = frames;
    movie.RateNumerator = 30;
    movie.RateDenominator = 1;
    only = &track;
    SetMovieTracksFunction(&Tracks);
  }
  bool Open(VexoSoundTrackOpenFunction* open, uint32_t rate, uint32_t channels) {
    if (!open(&track, rate, channels, 0, &movie)) return false;
    track.RingSize = uint32_t(ring.size());
    track.RingStart = ring.data();
    track.RingEnd = ring.data() + ring.size();
    track.ReadPosition = track.WritePosition = ring.data();
    track.LastStreamingFrame = movie.FrameCount;
    if (track.ByteMask == 0) track.ByteMask = ~0u;
    return true;
  }
  void Write(const int16_t* s, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      for (int b = 0; b < 2; ++b) {
        *track.WritePosition++ = uint8_t(uint16_t(s[i]) >> (8 * b));
        if (track.WritePosition == track.RingEnd) track.WritePosition = track.RingStart;
      }
    }
  }
  XAudio2TrackArea* Area() { return AreaOf(&track); }
};

std::string TempPath(const char* name) {
  return std::string(::testing::TempDir()) + name + std::to_string(::getpid()) + ".wav";
}

TEST(XAudio2Driver, CreatesAdoptsAndReleasesTheEngine) {
  const std::u16string null_device = DevicePath("null");
  VexoSoundTrackOpenFunction* open = VexoOpenXAudio2(reinterpret_cast<void*>(-2), (void*)null_device.c_str());
  ASSERT_NE(open, nullptr);
  PlayedTrack p(60, 1 << 18);
  ASSERT_TRUE(p.Open(open, 48000, 2));
  EXPECT_EQ(p.track.ChunkSize, 12000u);
  EXPECT_EQ(p.track.VoiceOn, 1u);
  EXPECT_EQ(p.track.ThreadingMode, 0);
  EXPECT_EQ(p.Area()->StartThreshold, 96000u);
  EXPECT_EQ(p.Area()->MovieLengthBytes, 384000u);
  EXPECT_EQ(p.Area()->Volume, 0x7FFFu);
  p.track.Close(&p.track);
  // A device that does not exist: no engine, no driver.
  const std::u16string missing = DevicePath("host:no such device");
  EXPECT_EQ(VexoOpenXAudio2(reinterpret_cast<void*>(-2), (void*)missing.c_str()), nullptr);
  // -1 only releases what the library created.
  EXPECT_NE(VexoOpenXAudio2(reinterpret_cast<void*>(-2), (void*)null_device.c_str()), nullptr);
  EXPECT_EQ(VexoOpenXAudio2(reinterpret_cast<void*>(-1), nullptr), nullptr);
  PlayedTrack none(60, 1 << 16);
  EXPECT_FALSE(none.Open(&XAudio2TrackOpen, 48000, 2));  // no engine left
}

TEST(XAudio2Driver, PlaysTheRingThroughTheDeviceAndReportsTheUnderrun) {
  const std::string path = TempPath("driver_play");
  const std::u16string device = DevicePath("wav:" + path);
  VexoSoundTrackOpenFunction* open = VexoOpenXAudio2(reinterpret_cast<void*>(-2), (void*)device.c_str());
  ASSERT_NE(open, nullptr);
  // A 10-frame movie at 30 fps: the voice starts after the whole 64 000 bytes, not 96 000.
  PlayedTrack p(10, 1 << 17);
  ASSERT_TRUE(p.Open(open, 48000, 2));
  EXPECT_EQ(p.Area()->StartThreshold, 64000u);
  p.track.SetVolume(&p.track, 0xFFFF, 1, 0);  // gain 65534/32768: samples are doubled, less 1/32768
  p.track.SetPan(&p.track, 0x8000, 1, 0);     // centre: both channels at full gain
  std::vector<int16_t> samples(32000);  // 64 000 bytes
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t((i * 37) % 2001 - 1000);
  samples[0] = 4000;
  p.Write(samples.data(), samples.size());
  PumpTracks(&p.track, 1, 1);
  EXPECT_EQ(p.Area()->Started, 0u) << "below the threshold while streaming";
  PumpTracks(&p.track, 1, p.movie.FrameCount + 1);  // the end of the movie flushes the rest
  EXPECT_EQ(p.Area()->Started, 1u);
  EXPECT_EQ(RingBuffered(&p.track), 0u);
  // Played out, the voice runs dry: the next ready reports the underrun and starts over.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (p.track.Ready(&p.track) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(p.track.Underrun, 1u);
  EXPECT_EQ(p.Area()->Started, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  p.track.Close(&p.track);
  VexoOpenXAudio2(reinterpret_cast<void*>(-1), nullptr);  // completes the WAV file
  test::Recording r;
  ASSERT_TRUE(test::ReadRecording(path, &r));
  const long start = test::FirstLoud(r.Samples, 0);
  ASSERT_GE(start, 0);
  ASSERT_GE(r.Samples.size(), size_t(start) + samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    ASSERT_EQ(r.Samples[start + i], int16_t(std::nearbyint(samples[i] * (65534.0f / 32768.0f)))) << i;
  }
  std::remove(path.c_str());
}

TEST(XAudio2Driver, PauseAndOnOff) {
  const std::u16string null_device = DevicePath("null");
  VexoSoundTrackOpenFunction* open = VexoOpenXAudio2(reinterpret_cast<void*>(-2), (void*)null_device.c_str());
  ASSERT_NE(open, nullptr);
  PlayedTrack p(600, 1 << 20);
  ASSERT_TRUE(p.Open(open, 22050, 1));
  EXPECT_EQ(p.track.ChunkSize, 2784u);
  EXPECT_EQ(p.Area()->StartThreshold, 22080u);
  EXPECT_EQ(p.track.Pause(&p.track, 1), 1u);
  EXPECT_EQ(p.track.Ready(&p.track), 0u);  // a paused track takes nothing
  EXPECT_EQ(p.track.Pause(&p.track, 0), 0u);
  const float levels[16] = {0.0f, 1.0f};
  p.track.SpeakerLevels(&p.track, levels, 8, 0);
  EXPECT_EQ(p.Area()->LevelsSet, 1u);
  EXPECT_EQ(p.track.OnOff(&p.track, 0), 0u);
  EXPECT_EQ(p.Area()->Voice, nullptr);
  EXPECT_EQ(p.track.Ready(&p.track), 0u);
  EXPECT_EQ(p.track.OnOff(&p.track, 1), 1u);
  EXPECT_NE(p.Area()->Voice, nullptr);
  EXPECT_EQ(p.track.Ready(&p.track), 1u);
  p.track.Close(&p.track);
  VexoOpenXAudio2(reinterpret_cast<void*>(-1), nullptr);
}

TEST(XAudio2Driver, FindsDevicesByFriendlyName) {
  uint16_t out[VEXO_DEVICE_PATH_CAPACITY];
  ASSERT_EQ(VexoFindXAudio2WinDevice(out, "Null Out"), 1u);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)), DevicePath("null"));
  out[0] = 'x';
  EXPECT_EQ(VexoFindXAudio2WinDevice(out, "null out"), 0u);  // case-sensitive
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(VexoFindXAudio2WinDevice(out, ""), 1u);  // any named device
  EXPECT_EQ(VexoFindXAudio2WinDevice(out, nullptr), 0u);
  EXPECT_EQ(VexoFindXAudio2WinDevice(nullptr, "Null"), 0u);
  // The path found opens that device.
  ASSERT_EQ(VexoFindXAudio2WinDevice(out, "Null Output"), 1u);
  EXPECT_NE(VexoOpenXAudio2(reinterpret_cast<void*>(-2), out), nullptr);
  EXPECT_EQ(VexoOpenXAudio2(reinterpret_cast<void*>(-1), nullptr), nullptr);
}

}  // namespace
}  // namespace vexo
