// The platform's audio engine: voices, the mix, resampling, the devices and the enumerator.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_engine.h"
#include "wav_reader.h"

namespace vexo::platform {
namespace {

// Plays generated 16-bit samples through the audio engine and checks the result as a recorded WAV
// file, as queue counts or as error codes. The device string picks the output: "wav:" and a path
// record the mix to that file. A source voice needs a mastering voice first, so teardown runs in
// reverse: source voice, mastering voice, engine. The recording tests hold the engine in an inner
// scope and read the file only after that scope has closed the device.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The process ID keeps test programs that run at the same time from writing to the same file.
std::string TempPath(const char* name) {
  return std::string(::testing::TempDir()) + name + std::to_string(::getpid()) + ".wav";
}

struct Engine {
  AudioEngine* engine = nullptr;
  AudioMasteringVoice* master = nullptr;
  // EXPECT is used because the ASSERT macros return from the function, which a constructor does
  // not allow.
  explicit Engine(const std::u16string& device, uint32_t channels = 2, uint32_t rate = 48000) {
    EXPECT_EQ(AudioEngineCreate(&engine, 0, 0), kAudioOk);
    EXPECT_EQ(AudioCreateMasteringVoice(engine, &master, channels, rate, 0, device.c_str(), 6), kAudioOk);
  }
  void CloseDevice() {
    AudioDestroyMasteringVoice(master);
    master = nullptr;
  }
  ~Engine() {
    if (master) AudioDestroyMasteringVoice(master);
    AudioEngineRelease(engine);
  }
};

AudioPcmFormat Pcm(uint16_t channels, uint32_t rate) {
  // Two bytes per sample: stereo at 48 kHz gives 192000 bytes per second and 4 bytes per frame.
  return AudioPcmFormat{1, channels, rate, rate * channels * 2u, uint16_t(channels * 2), 16, 0};
}

// Waits until the voice has played every queued buffer (at most `seconds`).
bool WaitDrained(AudioSourceVoice* v, double seconds) {
  // The state is read at least once, even with a zero limit. True means only that the queue is
  // empty, so the recording tests sleep a little longer before they destroy the voice.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  AudioVoiceState s;
  do {
    AudioSourceGetState(v, &s, 0);
    if (s.BuffersQueued == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

// Low byte first, whatever the host's byte order: -2 is 0xFFFE and becomes FE FF.
std::vector<uint8_t> Bytes(const std::vector<int16_t>& s) {
  std::vector<uint8_t> b(s.size() * 2);
  for (size_t i = 0; i < s.size(); ++i) {
    b[2 * i] = uint8_t(s[i]);
    b[2 * i + 1] = uint8_t(uint16_t(s[i]) >> 8);
  }
  return b;
}

TEST(AudioEngine, WavDeviceRecordsAVoiceAtTheDeviceRateBitForBit) {
  const std::string path = TempPath("engine_exact");
  std::vector<int16_t> samples(2 * 9600);  // 0.2 s of stereo at 48 kHz, in three buffers
  uint32_t x = 12345;
  for (auto& s : samples) {
    // A fixed seed makes every run play the same noise over the full 16-bit range. With noise, a
    // dropped, shifted or rescaled sample shows up in the exact comparison, which a steady tone
    // could hide.
    x = x * 1103515245u + 12345u;
    s = int16_t(int32_t(x >> 16) - 32768);
  }
  samples[0] = 20000;  // a loud first sample to find the start by
  const std::vector<uint8_t> bytes = Bytes(samples);
  {
    Engine e(U16("wav:" + path));
    AudioSourceVoice* v = nullptr;
    const AudioPcmFormat f = Pcm(2, 48000);
    ASSERT_EQ(AudioCreateSourceVoice(e.engine, &v, &f, 0, 1.0f), kAudioOk);
    // 38400 bytes split into three buffers of 12800, which is 3200 whole frames each. All are
    // queued before the start, so the count of 3 is exact and the voice does not run dry between
    // them.
    for (uint32_t part = 0; part < 3; ++part) {
      AudioBufferDesc d{};
      d.Bytes = uint32_t(bytes.size() / 3);
      d.Data = bytes.data() + part * d.Bytes;
      ASSERT_EQ(AudioSourceSubmit(v, &d), kAudioOk);
    }
    AudioVoiceState s;
    AudioSourceGetState(v, &s, 0);
    EXPECT_EQ(s.BuffersQueued, 3u);
    ASSERT_EQ(AudioSourceStart(v, 0), kAudioOk);
    ASSERT_TRUE(WaitDrained(v, 3.0));
    AudioSourceGetState(v, &s, 0);
    // Counts frames, not single values: 19200 stereo values are 9600.
    EXPECT_EQ(s.SamplesPlayed, 9600u);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    AudioDestroySourceVoice(v);
  }
  test::Recording r;
  ASSERT_TRUE(test::ReadRecording(path, &r));
  EXPECT_EQ(r.Channels, 2u);
  EXPECT_EQ(r.Rate, 48000u);
  const long start = test::FirstLoud(r.Samples, 0);
  ASSERT_GE(start, 0);
  // Checked first because std::equal takes its length from the first range and would read past a
  // recording that is too short.
  ASSERT_GE(r.Samples.size(), size_t(start) + samples.size());
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), r.Samples.begin() + start));
  std::remove(path.c_str());
}

TEST(AudioEngine, ResamplesVolumesAndOutputMatrix) {
  const std::string path = TempPath("engine_resample");
  // One second of a 1 kHz mono tone at 22 050 Hz, played at half volume on the right only.
  std::vector<int16_t> tone(22050);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(16000 * std::sin(2 * M_PI * 1000.0 * i / 22050.0));
  const std::vector<uint8_t> bytes = Bytes(tone);
  {
    Engine e(U16("wav:" + path));
    AudioSourceVoice* v = nullptr;
    const AudioPcmFormat f = Pcm(1, 22050);
    ASSERT_EQ(AudioCreateSourceVoice(e.engine, &v, &f, 0, 1.0f), kAudioOk);
    const float half = 0.5f;
    ASSERT_EQ(AudioSourceSetChannelVolumes(v, 1, &half), kAudioOk);
    // One source channel to eight outputs; only output 1, the right, gets the signal.
    const float right_only[8] = {0.0f, 1.0f, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(AudioSourceSetOutputMatrix(v, nullptr, 1, 8, right_only, 0), kAudioOk);
    AudioBufferDesc d{};
    d.Bytes = uint32_t(bytes.size());
    d.Data = bytes.data();
    ASSERT_EQ(AudioSourceSubmit(v, &d), kAudioOk);
    ASSERT_EQ(AudioSourceStart(v, 0), kAudioOk);
    ASSERT_TRUE(WaitDrained(v, 4.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    AudioDestroySourceVoice(v);
  }
  test::Recording r;
  ASSERT_TRUE(test::ReadRecording(path, &r));
  // In the middle of the tone: the left channel is silent, the right has amplitude ~8000 and
  // crosses zero 2 000 times a second at 48 kHz.
  const long start = test::FirstLoud(r.Samples, 1000);
  ASSERT_GE(start, 0);
  // Clearing the low bit steps back to the left value of the frame, as the first loud value is on
  // the right. Then 4800 frames, 0.1 s, are skipped to get past the onset: a start of 1001 gives
  // 1000 + 9600 = 10600. The window ends about 0.6 s into the one-second tone.
  const size_t from = (size_t(start) & ~size_t(1)) + 2 * 4800, frames = 24000;
  ASSERT_GE(r.Samples.size(), from + 2 * frames);
  int peak = 0, crossings = 0, left = 0;
  for (size_t i = 0; i < frames; ++i) {
    const int16_t s = r.Samples[from + 2 * i + 1];
    left = std::max(left, std::abs(int(r.Samples[from + 2 * i])));
    peak = std::max(peak, std::abs(int(s)));
    // The index from + 2 * i - 1 is the right value of the frame before. Frame 0 is left out
    // because its predecessor lies outside the window.
    if (i && (s >= 0) != (r.Samples[from + 2 * i - 1] >= 0)) ++crossings;
  }
  EXPECT_EQ(left, 0);
  // A tone of 16000 at half volume, with slack for the resampler.
  EXPECT_NEAR(peak, 8000, 100);
  EXPECT_NEAR(crossings, 1000, 4);  // half a second at 2 000 crossings per second
  std::remove(path.c_str());
}

TEST(AudioEngine, RefusesBadCallsAndKeepsItsQueueBounded) {
  // The engine is built by hand here, because the helper would create a mastering voice at once
  // and the first refusal needs an engine without one.
  AudioEngine* engine = nullptr;
  ASSERT_EQ(AudioEngineCreate(&engine, 0, 0), kAudioOk);
  AudioSourceVoice* v = nullptr;
  const AudioPcmFormat stereo = Pcm(2, 48000);
  EXPECT_EQ(AudioCreateSourceVoice(engine, &v, &stereo, 0, 1.0f), kAudioInvalidCall);  // no mastering voice
  AudioMasteringVoice* master = nullptr;
  // A failed device open must leave the engine usable, since the next call opens a device on the
  // same engine.
  EXPECT_EQ(AudioCreateMasteringVoice(engine, &master, 0, 0, 0, u"no-such-device", 6), kAudioNoDevice);
  ASSERT_EQ(AudioCreateMasteringVoice(engine, &master, 0, 0, 0, u"\\\\?\\SWD#MMDEVAPI#null#{E6327CAD-DCEC-4949-AE8A-991E976A79D2}", 6),
            kAudioOk);
  // Channels and rate were passed as 0, so these are the values the device settled on.
  uint32_t channels = 0, rate = 0;
  AudioMasteringFormat(master, &channels, &rate);
  EXPECT_EQ(channels, 2u);
  EXPECT_EQ(rate, 48000u);
  AudioPcmFormat eight_bit = stereo;
  eight_bit.BitsPerSample = 8;
  EXPECT_EQ(AudioCreateSourceVoice(engine, &v, &eight_bit, 0, 1.0f), kAudioUnsupported);
  ASSERT_EQ(AudioCreateSourceVoice(engine, &v, &stereo, 0, 1.0f), kAudioOk);
  // 400 bytes are 100 stereo frames. The voice is not started in this test, so no buffer leaves
  // the queue and the limit is reached exactly.
  std::vector<uint8_t> data(400);
  AudioBufferDesc d{};
  d.Bytes = 400;
  d.Data = data.data();
  for (uint32_t i = 0; i < kAudioMaxQueuedBuffers; ++i) ASSERT_EQ(AudioSourceSubmit(v, &d), kAudioOk);
  EXPECT_EQ(AudioSourceSubmit(v, &d), kAudioInvalidCall);
  d.LoopCount = 1;
  EXPECT_EQ(AudioSourceSubmit(v, &d), kAudioInvalidCall);
  const float one = 1.0f;
  EXPECT_EQ(AudioSourceSetChannelVolumes(v, 1, &one), kAudioInvalidCall);  // a stereo voice needs two
  // A stopped voice keeps its queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  AudioVoiceState s;
  AudioSourceGetState(v, &s, 0);
  EXPECT_EQ(s.BuffersQueued, kAudioMaxQueuedBuffers);
  EXPECT_EQ(s.SamplesPlayed, 0u);
  AudioDestroySourceVoice(v);
  // The device keeps playing (silence) meanwhile; on a loaded machine its first period may take
  // a while to come.
  uint64_t frames = 0, ms = 0;
  // At most 500 polls of 10 ms, five seconds in all, ending at the first progress.
  for (int i = 0; i < 500 && frames == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    AudioMasteringProgress(master, &frames, &ms);
  }
  EXPECT_GT(frames, 0u);
  AudioDestroyMasteringVoice(master);
  AudioEngineRelease(engine);
}

TEST(AudioEngine, EnumeratorListsTheNullDevice) {
  AudioDeviceInfo devices[16];
  const int32_t n = AudioEnumerateDevices(devices, 16);
  // An assertion, because with a count of 0 the index n - 1 below would fall before the array. The
  // null device comes last in the list, after whatever devices the machine has.
  ASSERT_GE(n, 1);
  EXPECT_EQ(std::u16string(devices[n - 1].Id), u"null");
  EXPECT_EQ(std::u16string(devices[n - 1].FriendlyName), u"Null Output");
  // The result is the number of entries written, so no room gives 0 even though a device exists.
  EXPECT_EQ(AudioEnumerateDevices(devices, 0), 0);
}

}  // namespace
}  // namespace vexo::platform
