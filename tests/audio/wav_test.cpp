// WAV in and out: round trip through a file, the streaming writer, and clear refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "encoder/wav.h"

using namespace vexo;

namespace {

// Builds a WAV image in memory from the given header values, valid or not. The RIFF size stays 0,
// so the tests that expect success also need a parser that does not rely on it.
std::vector<uint8_t> Image(uint32_t format, uint32_t channels, uint32_t rate, uint32_t bits,
                           uint32_t data_bytes, bool extensible = false) {
  std::vector<uint8_t> v;
  auto put = [&](uint32_t x, int n) {
    for (int i = 0; i < n; ++i) v.push_back(uint8_t(x >> (8 * i)));
  };
  v.insert(v.end(), {'R', 'I', 'F', 'F'});
  put(0, 4);
  v.insert(v.end(), {'W', 'A', 'V', 'E'});
  v.insert(v.end(), {'L', 'I', 'S', 'T'});  // an unrelated chunk of odd size, padded
  // The stored size is 3 but four bytes follow, because RIFF pads odd chunks to an even length. A
  // parser that stepped by 3 would miss the fmt chunk.
  put(3, 4);
  v.insert(v.end(), {1, 2, 3, 0});
  v.insert(v.end(), {'f', 'm', 't', ' '});
  put(extensible ? 40 : 16, 4);
  put(extensible ? 0xFFFE : format, 2);
  put(channels, 2);
  put(rate, 4);
  put(rate * channels * bits / 8, 4);
  put(channels * bits / 8, 2);
  put(bits, 2);
  if (extensible) {
    // The 22 extra bytes are 2 for valid bits, 4 for the channel mask, 2 for the format code and
    // 14 for the rest of the sub-format; 16 + 2 + 22 gives the 40 above.
    put(22, 2);
    put(bits, 2);
    put(3, 4);
    put(format, 2);
    v.insert(v.end(), 14, 0x11);
  }
  v.insert(v.end(), {'d', 'a', 't', 'a'});
  put(data_bytes, 4);
  for (uint32_t i = 0; i < data_bytes; ++i) v.push_back(uint8_t(i * 7));
  return v;
}

TEST(AudioWav, RoundTripThroughFilesAndTheStreamingWriter) {
  const std::vector<int16_t> pcm = {0, 1, -1, 32767, -32768, 1234, -4321, 7};
  const std::string dir = std::filesystem::temp_directory_path().string();
  const std::string a = dir + "/vexo_audio_wav_a.wav", b = dir + "/vexo_audio_wav_b.wav";
  std::string error;
  ASSERT_TRUE(WriteWavFile(a, 22050, 2, pcm.data(), 4, &error)) << error;
  WavAudio got;
  ASSERT_TRUE(ReadWavFile(a, &got, &error)) << error;
  EXPECT_EQ(got.Rate, 22050u);
  EXPECT_EQ(got.Channels, 2u);
  EXPECT_EQ(got.Samples, pcm);
  EXPECT_EQ(got.Frames(), 4u);

  WavFileWriter w;
  ASSERT_TRUE(w.Open(b, 48000, 1, &error)) << error;
  ASSERT_TRUE(w.Append(pcm.data(), 6));
  // Append counts bytes, not samples: 6 bytes are the first three samples and 10 bytes the other
  // five.
  ASSERT_TRUE(w.Append(pcm.data() + 3, 10));
  ASSERT_TRUE(w.Close(&error)) << error;
  ASSERT_TRUE(ReadWavFile(b, &got, &error)) << error;
  EXPECT_EQ(got.Rate, 48000u);
  EXPECT_EQ(got.Channels, 1u);
  EXPECT_EQ(got.Samples, pcm);
  std::remove(a.c_str());
  std::remove(b.c_str());

  EXPECT_FALSE(ReadWavFile(dir + "/vexo_audio_no_such.wav", &got, &error));
  EXPECT_EQ(error, "cannot open " + dir + "/vexo_audio_no_such.wav");
}

TEST(AudioWav, AcceptsExtensiblePcmAndDropsAPartialFrame) {
  WavAudio got;
  std::string error;
  ASSERT_TRUE(ParseWav(Image(1, 2, 44100, 16, 10, true), &got, &error)) << error;
  EXPECT_EQ(got.Frames(), 2u);  // 10 bytes hold two whole stereo frames
  // Data byte i is i * 7, so bytes 2 and 3 are 14 and 21, and the first frame's right sample is 14
  // + 21 * 256 = 5390.
  EXPECT_EQ(got.Samples[1], int16_t(uint16_t(14 | 21 << 8)));
}

TEST(AudioWav, RefusesWhatTheEncoderCannotTake) {
  // The 32-bit case is wrong in format and in depth, which pins the format check ahead of the bit
  // check. The extensible case must report the code from its sub-format, not 0xFFFE.
  const struct {
    std::vector<uint8_t> bytes;
    const char* error;
  } cases[] = {
      {{'R', 'I', 'F', 'F'}, "not a WAV file (no RIFF/WAVE header)"},
      {Image(3, 1, 44100, 32, 8), "WAV must be PCM (format 3)"},
      {Image(1, 1, 44100, 8, 8), "WAV must be 16-bit PCM (has 8 bits)"},
      {Image(1, 6, 44100, 16, 24), "WAV must be mono or stereo (has 6 channels)"},
      {Image(1, 1, 8000, 16, 8), "WAV sample rate 8000 Hz is outside 11025-48000 Hz"},
      {Image(1, 2, 96000, 16, 8), "WAV sample rate 96000 Hz is outside 11025-48000 Hz"},
      {Image(3, 1, 44100, 16, 8, true), "WAV must be PCM (format 3)"},
  };
  for (const auto& c : cases) {
    WavAudio got;
    std::string error;
    EXPECT_FALSE(ParseWav(c.bytes, &got, &error));
    EXPECT_EQ(error, c.error);
  }
  std::vector<uint8_t> v = Image(1, 1, 22050, 16, 8);
  v.resize(v.size() - 3);  // the data chunk says 8 bytes, 5 are there
  WavAudio got;
  std::string error;
  EXPECT_FALSE(ParseWav(v, &got, &error));
  EXPECT_EQ(error, "WAV chunk 'data' runs past the end of the file");
  v = Image(1, 1, 22050, 16, 0);
  // With no data bytes the image ends in the 8-byte data chunk header, so this cut removes exactly
  // that chunk.
  v.resize(v.size() - 8);  // no data chunk
  EXPECT_FALSE(ParseWav(v, &got, &error));
  EXPECT_EQ(error, "WAV file has no data chunk");
}

}  // namespace
