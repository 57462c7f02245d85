// Sizes, gains and level matrices of the sound output, as worked examples.
#include <gtest/gtest.h>

#include "sound/sound_track.h"
#include "sound/xaudio2_driver.h"

namespace vexo {
namespace {

TEST(DriverSizes, BufferHalfSecondMovieLengthAndThreshold) {
  EXPECT_EQ(DriverBufferSize(48000, 2), 12000u);
  EXPECT_EQ(DriverHalfSecond(48000, 2), 96000u);
  EXPECT_EQ(DriverBufferSize(22050, 1), 2784u);
  EXPECT_EQ(DriverHalfSecond(22050, 1), 22080u);
  // A 2-second movie at 30 fps: 384 000 bytes, so the voice starts after half a second.
  EXPECT_EQ(DriverMovieLengthBytes(48000, 2, 60, 30, 1), 384000u);
  EXPECT_EQ(std::min(DriverMovieLengthBytes(48000, 2, 60, 30, 1), DriverHalfSecond(48000, 2)), 96000u);
  // A 10-frame movie: it starts after the whole movie's 64 000 bytes.
  EXPECT_EQ(DriverMovieLengthBytes(48000, 2, 10, 30, 1), 64000u);
  // No frame rate: one second's bytes.
  EXPECT_EQ(DriverMovieLengthBytes(48000, 2, 10, 0, 1), 192000u);
}

TEST(DriverLevels, VolumeAndPanGains) {
  EXPECT_EQ(DriverVolume(0x8000), 0x7FFFu);  // gain 32767/32768
  EXPECT_EQ(DriverVolume(0xFFFF), 65534u);
  EXPECT_EQ(DriverVolume(0x7FFFFFFF), 65534u);
  EXPECT_EQ(DriverVolume(-5), 0u);
  const uint32_t v = 0x7FFF;
  const float g = float(v) / 32768.0f;
  struct Case { uint32_t pan; float left, right; };
  for (const Case& c : {Case{0, g, 0.0f}, Case{0x10000, 0.0f, g}, Case{0x8000, g, g}, Case{0x4000, g, g / 2}}) {
    float gains[2];
    DriverChannelGains(v, c.pan, 2, gains);
    EXPECT_FLOAT_EQ(gains[0], c.left) << "pan " << c.pan;
    EXPECT_FLOAT_EQ(gains[1], c.right) << "pan " << c.pan;
  }
  float mono[2];
  DriverChannelGains(0x8000, 0, 1, mono);
  EXPECT_FLOAT_EQ(mono[0], 1.0f);
}

TEST(SpeakerLevels, StandardLayoutForMonoTrack) {
  // No speaker list, count 2, volumes {0x8000, 0x4000}: speakers 0, 4, 6 at 1.0; 1, 5, 7 at 0.5.
  const uint32_t volumes[] = {0x8000, 0x4000};
  float m[kSoundLevelCount];
  BuildSpeakerLevels(nullptr, volumes, 2, 1, m);
  const float want[8] = {1.0f, 0.5f, 0.0f, 0.0f, 1.0f, 0.5f, 1.0f, 0.5f};
  for (int p = 0; p < 8; ++p) EXPECT_FLOAT_EQ(m[p], want[p]) << "speaker " << p;
  for (int i = 8; i < 16; ++i) EXPECT_EQ(m[i], 0.0f);
}

TEST(SpeakerLevels, StereoLayoutsAndSpeakerLists) {
  float m[kSoundLevelCount];
  // Count 0: front left only, from channel 0.
  BuildSpeakerLevels(nullptr, nullptr, 0, 2, m);
  EXPECT_EQ(m[0], 1.0f);
  EXPECT_EQ(m[3], 1.0f);  // k < 2: the second front speaker takes v[0] on channel 1
  // Eight speakers, stereo: centre and LFE halved and fed from both channels.
  BuildSpeakerLevels(nullptr, nullptr, 8, 2, m);
  EXPECT_EQ(m[0 * 2 + 0], 1.0f);
  EXPECT_EQ(m[1 * 2 + 1], 1.0f);
  EXPECT_EQ(m[2 * 2 + 0], 0.5f);
  EXPECT_EQ(m[2 * 2 + 1], 0.5f);
  EXPECT_EQ(m[3 * 2 + 0], 0.5f);
  EXPECT_EQ(m[3 * 2 + 1], 0.5f);
  EXPECT_EQ(m[7 * 2 + 1], 1.0f);
  // A list alternates left and right channels; an index beyond speaker 7 is ignored.
  const uint32_t speakers[] = {4, 5, 9};
  const uint32_t volumes[] = {0x10000, 0x8000, 0x8000};
  BuildSpeakerLevels(speakers, volumes, 3, 2, m);
  EXPECT_EQ(m[4 * 2 + 0], 2.0f);
  EXPECT_EQ(m[5 * 2 + 1], 1.0f);
  float sum = 0;
  for (float x : m) sum += x;
  EXPECT_EQ(sum, 3.0f);
}

TEST(TrackSetup, RingFillAndLastStreamingFrame) {
  EXPECT_EQ(SampleRingBytes(12000), 15104u);  // 15000 + 255 rounded down to 256
  EXPECT_FALSE(SampleRingTooLarge(384000, 48000, 2));  // two seconds of 16-bit stereo
  EXPECT_TRUE(SampleRingTooLarge(384256, 48000, 2));
  // 750 ms of 48 kHz stereo = 144 000 bytes; less 50 ms of latency = 134 400.
  EXPECT_EQ(StartupFillBytes(0, 48000, 2, 1 << 20), 144000u);
  EXPECT_EQ(StartupFillBytes(50, 48000, 2, 1 << 20), 134400u);
  EXPECT_EQ(StartupFillBytes(0, 48000, 2, 100000), 99984u);  // at most ring - 16
  EXPECT_EQ(LastStreamingFrame(300, 30, 1), 278u);
  EXPECT_EQ(LastStreamingFrame(10, 30, 1), 0u);  // shorter than the tail: every frame flushes
  EXPECT_EQ(TrackOutputRate(48000, 0, 0, 30, 1), 48000u);
  EXPECT_EQ(TrackOutputRate(48000, 60, 1, 30, 1), 96000u);
  EXPECT_EQ(TrackOutputRate(48000, 300, 1, 30, 1), 256000u);
}

}  // namespace
}  // namespace vexo
