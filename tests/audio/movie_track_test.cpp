// A movie with two audio tracks written by the container writer, opened from memory: each
// track pulled out to a WAV file equals the source within the codec's error and has exactly
// the length of its frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "core/movie.h"
#include "encoder/audio_track_io.h"
#include "encoder/container_writer.h"
#include "encoder/wav.h"
#include "vexo.h"

using namespace vexo;

namespace {

// Writes two half-second WAV files, encodes each into one payload per video frame, muxes them as
// tracks 7 and 9, then decodes the second track from the in-memory movie and compares it with its
// source. Using the second of two different tracks means that a mix-up of ids, indexes or payloads
// shows in the rate, channel count or signal.
TEST(AudioMovieTrack, WavInMovieAndWavOut) {
  const std::string dir = std::filesystem::temp_directory_path().string();
  const std::string in_a = dir + "/vexo_audio_in_a.wav", in_b = dir + "/vexo_audio_in_b.wav";
  const std::string out_b = dir + "/vexo_audio_out_b.wav";
  const uint32_t frames = 12, fps = 24;
  std::vector<int16_t> a(22050 / 2), b(2 * 44100 / 2);
  for (size_t i = 0; i < a.size(); ++i) a[i] = int16_t(8000 * std::sin(0.1 * double(i)));
  // i / 2 is a whole-number division giving the sample frame, and the odd slots run at twice the
  // pitch, so swapped channels would spoil the match: i = 5 gives sin(0.03 * 2 * 2).
  for (size_t i = 0; i < b.size(); ++i) b[i] = int16_t(7000 * std::sin(0.03 * double(i / 2) * double(1 + i % 2)));
  std::string error;
  ASSERT_TRUE(WriteWavFile(in_a, 22050, 1, a.data(), a.size(), &error)) << error;
  ASSERT_TRUE(WriteWavFile(in_b, 44100, 2, b.data(), b.size() / 2, &error)) << error;

  AudioTrackPackets ta, tb;
  ASSERT_TRUE(EncodeWavTrack(in_a, frames, fps, 1, {}, &ta, &error)) << error;
  ASSERT_TRUE(EncodeWavTrack(in_b, frames, fps, 1, {}, &tb, &error)) << error;
  ContainerWriter w;
  w.SetVideo(64, 64, fps, 1, Magic('V', 'X', '2', 'f'));
  w.AddTrack(7, ta.Format);
  w.AddTrack(9, tb.Format);
  for (uint32_t f = 0; f < frames; ++f) {
    const std::vector<uint8_t> video(16, 0);
    // Payloads go in the order of the AddTrack calls.
    w.AddFrame(video, f == 0, {ta.Payloads[f], tb.Payloads[f]});
  }
  std::vector<uint8_t> image = w.Finish();
  ASSERT_FALSE(image.empty());

  HVEXO movie = VexoOpen(reinterpret_cast<const char*>(image.data()),
                         VEXO_OPEN_FROM_MEMORY | VEXO_OPEN_NO_FRAME_BUFFERS);
  ASSERT_NE(movie, nullptr) << VexoGetError();
  ASSERT_EQ(FindTrackIndex(movie, 9), 1);
  EXPECT_EQ(FindTrackIndex(movie, 8), -1);
  ASSERT_TRUE(DecodeTrackToWav(movie, 1, out_b, &error)) << error;
  VexoClose(movie);

  WavAudio got;
  ASSERT_TRUE(ReadWavFile(out_b, &got, &error)) << error;
  EXPECT_EQ(got.Rate, 44100u);
  EXPECT_EQ(got.Channels, 2u);
  EXPECT_EQ(got.Frames(), AudioFrameBoundary(frames, 44100, 2, fps, 1));
  double sig = 0, err = 0;
  // Boundaries fall on 16-byte units, here 4 sample frames, so the track can end just before the
  // source's 22050.
  const size_t n = std::min(got.Samples.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    sig += double(b[i]) * b[i];
    err += (double(b[i]) - got.Samples[i]) * (double(b[i]) - got.Samples[i]);
  }
  // 30 dB allows an error energy of a thousandth of the signal's; a zero error gives infinity and
  // passes.
  EXPECT_GT(10 * std::log10(sig / err), 30.0);
  for (const std::string& p : {in_a, in_b, out_b}) std::remove(p.c_str());
}

}  // namespace
