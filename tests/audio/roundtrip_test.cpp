// Encoder and decoder together: tones, chirps and noise at three rates, mono and stereo, cut
// into per-frame packets; the decoded signal matches the source (SNR), its length and its
// per-frame byte counts match the frame boundaries exactly, and no valid block fails a
// reading-limit check.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "audio/audio_decoder.h"
#include "audio/audio_internal.h"
#include "encoder/audio_encoder.h"

using namespace vexo;

namespace {

enum class Signal { kTone, kChirp, kNoise };

std::vector<int16_t> MakeSignal(Signal s, uint32_t rate, uint32_t channels, uint32_t frames) {
  std::vector<int16_t> out(size_t(frames) * channels);
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0.0, 5000.0);
  const double duration = double(frames) / rate;
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = double(i) / rate;
    for (uint32_t c = 0; c < channels; ++c) {
      double v = 0;
      switch (s) {
        case Signal::kTone:
          v = 12000 * std::sin(2 * std::numbers::pi * (c ? 1500.0 : 1000.0) * t);
          break;
        case Signal::kChirp: {  // 100 Hz up to 0.45 of the rate, channel 1 downwards
          const double f0 = c ? 0.45 * rate : 100.0, f1 = c ? 100.0 : 0.45 * rate;
          const double phase = 2 * std::numbers::pi * (f0 * t + (f1 - f0) * t * t / (2 * duration));
          v = 10000 * std::sin(phase);
          break;
        }
        case Signal::kNoise:
          v = std::clamp(noise(rng), -32768.0, 32767.0);
          break;
      }
      out[size_t(i) * channels + c] = int16_t(std::lround(v));
    }
  }
  return out;
}

struct Decoded {
  std::vector<int16_t> samples;
  std::vector<uint32_t> frame_bytes;
  uint32_t check_failures = 0;
};

// Decodes the payloads the way the track-pull call does: at most the stated bytes per packet.
Decoded DecodePayloads(const AudioTrackPackets& t, uint32_t mode) {
  Decoded out;
  alignas(64) static uint8_t mem[1024];
  AudioDecoder* d = AudioDecoderInit(mem, AudioTrackRate(t.Format), AudioTrackChannels(t.Format), mode);
  EXPECT_NE(d, nullptr);
  alignas(16) static uint8_t dest[1 << 20];  // frame 1 also carries the audio lead
  for (const std::vector<uint8_t>& p : t.Payloads) {
    if (p.empty()) {
      out.frame_bytes.push_back(0);
      continue;
    }
    std::vector<uint8_t> bytes(p);
    bytes.resize(p.size() + kAudioReadSlack, 0xEE);
    uint32_t remaining = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                         uint32_t(bytes[3]) << 24;
    AudioInCursor in{bytes.data() + 4, bytes.data() + p.size()};
    uint32_t total = 0;
    while (remaining) {
      AudioOutCursor o{dest + total, dest + total, dest + sizeof(dest),
                       uint32_t(sizeof(dest) - total), 0};
      AudioCheckStats stats{INT64_MAX, 0};
      AudioDecodeBlockChecked(d, &o, &in, &stats);
      out.check_failures += stats.Failures;
      const uint32_t w = std::min(o.Room, remaining);
      if (!w) break;
      total += w;
      remaining -= w;
    }
    EXPECT_LE(in.Read, bytes.data() + p.size());  // the blocks lie inside the payload
    out.frame_bytes.push_back(total);
    const int16_t* s = reinterpret_cast<const int16_t*>(dest);
    out.samples.insert(out.samples.end(), s, s + total / 2);
  }
  return out;
}

double Snr(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, size_t count) {
  double signal = 0, error = 0;
  for (size_t i = 0; i < count; ++i) {
    signal += double(ref[i]) * ref[i];
    const double e = double(ref[i]) - got[i];
    error += e * e;
  }
  return 10 * std::log10(signal / std::max(error, 1e-9));
}

struct Case {
  Signal signal;
  const char* name;
  uint32_t rate, channels;
};

TEST(AudioRoundTrip, SignalsRatesAndChannels) {
  const uint32_t fps = 30;
  const double seconds = 0.5;
  std::string report;
  for (Signal s : {Signal::kTone, Signal::kChirp, Signal::kNoise}) {
    for (uint32_t rate : {22050u, 44100u, 48000u}) {
      for (uint32_t channels : {1u, 2u}) {
        const char* name = s == Signal::kTone ? "tone" : s == Signal::kChirp ? "chirp" : "noise";
        const uint32_t sample_frames = uint32_t(rate * seconds);
        const std::vector<int16_t> pcm = MakeSignal(s, rate, channels, sample_frames);
        const uint32_t frames = uint32_t(std::ceil(seconds * fps));
        AudioTrackPackets t;
        std::string error;
        ASSERT_TRUE(EncodeAudioTrack(pcm.data(), sample_frames, rate, channels, frames, fps, 1,
                                     AudioEncoderOptions{}, &t, &error))
            << error;
        EXPECT_EQ(t.Format, AudioFormatWord(rate, channels));
        const Decoded dec = DecodePayloads(t, AudioDecoderModeFor(t.Format, 0));
        EXPECT_EQ(dec.check_failures, 0u) << name << " " << rate << " " << channels;

        // Length and frame alignment exact to the sample.
        uint64_t expect_total = 0;
        for (uint32_t f = 0; f < frames; ++f) {
          const uint64_t a = f == 0 ? 0 : AudioPacketEnd(f - 1, frames, rate, channels, fps, 1);
          const uint64_t b = AudioPacketEnd(f, frames, rate, channels, fps, 1);
          const uint64_t want = a < sample_frames ? (b - a) * 2 * channels : 0;
          ASSERT_EQ(dec.frame_bytes[f], want) << name << " frame " << f;
          expect_total += want / (2 * channels);
        }
        EXPECT_EQ(t.DecodedSamples, expect_total);
        ASSERT_EQ(dec.samples.size(), expect_total * channels);
        // The audio is cut at the last frame's end (the boundaries fall on 16-byte units).
        const size_t compared = std::min(dec.samples.size(), pcm.size());
        ASSERT_GE(compared + 8, pcm.size());
        const double snr = Snr(pcm, dec.samples, compared);
        EXPECT_GE(snr, 30.0) << name << " " << rate << " " << channels;
        size_t bytes = 0;
        for (const auto& p : t.Payloads) bytes += p.size();
        char line[160];
        std::snprintf(line, sizeof(line),
                      "%-5s %5u Hz %s: SNR %5.1f dB, %6.1f kbit/s, %u of %zu packets padded\n",
                      name, rate, channels == 1 ? "mono  " : "stereo", snr,
                      bytes * 8 / seconds / 1000, t.PaddedPayloads, t.Payloads.size());
        report += line;
      }
    }
  }
  std::printf("%s", report.c_str());
}

// Packed signs (variant B) decode to the same samples as variant A from the same source, and
// a frame rate that is not a whole number keeps the byte counts exact.
TEST(AudioRoundTrip, PackedSignsAndFractionalFrameRate) {
  const uint32_t rate = 44100, channels = 2, sample_frames = 50000;
  const std::vector<int16_t> pcm = MakeSignal(Signal::kChirp, rate, channels, sample_frames);
  const uint32_t frames = 41;  // 41 frames at 30000/1001 fps cover 60.3k samples
  AudioTrackPackets a, b;
  AudioEncoderOptions opt;
  ASSERT_TRUE(EncodeAudioTrack(pcm.data(), sample_frames, rate, channels, frames, 30000, 1001,
                               opt, &a, nullptr));
  opt.PackedSigns = true;
  ASSERT_TRUE(EncodeAudioTrack(pcm.data(), sample_frames, rate, channels, frames, 30000, 1001,
                               opt, &b, nullptr));
  const Decoded da = DecodePayloads(a, 1), db = DecodePayloads(b, 5);
  EXPECT_EQ(da.samples, db.samples);
  EXPECT_EQ(db.check_failures, 0u);
  uint32_t total = 0, last = 0;
  for (uint32_t f = 0; f < frames; ++f) {
    ASSERT_EQ(da.frame_bytes[f] % 16, 0u);
    total += da.frame_bytes[f];
    if (da.frame_bytes[f]) {
      EXPECT_EQ(total, AudioPacketEnd(f, frames, rate, 2, 30000, 1001) * 4) << f;
      last = f;
    }
  }
  // The audio ends inside frame `last` (shorter than the video); that packet is completed
  // with silence and later frames carry none.
  ASSERT_GT(last, 0u);
  EXPECT_LT(AudioPacketEnd(last - 1, frames, rate, 2, 30000, 1001), sample_frames);
  EXPECT_GE(AudioPacketEnd(last, frames, rate, 2, 30000, 1001), sample_frames);
  EXPECT_LT(last, frames - 1);
  EXPECT_GE(Snr(pcm, da.samples, pcm.size()), 30.0);
}

// The audio lead, worked out by hand. Frame boundaries fall on 16-byte units (4 stereo or 8 mono
// samples) and the 750 ms lead is cut down to one too:
//   48 000 Hz stereo, 30 fps: 1 600 samples a frame, lead 36 000. Packet 1 holds 1 600 + 36 000
//   samples (150 400 bytes), each later one 1 600 (6 400 bytes) until the track ends at 96 000
//   samples: packet 38 holds the last 800 (3 200 bytes), later packets none.
//   22 050 Hz mono, 25 fps: 882 samples a frame, boundaries 880, 1 760, 2 640, 3 528, ...; lead
//   16 537 cut to 16 536. Packet 1 holds 880 + 16 536 samples (34 832 bytes), packets 2 and 3
//   880 (1 760 bytes), packet 4 888 (1 776 bytes); the track ends at 44 096 samples (44 100 cut to
//   a unit), so packet 32 holds 224 (448 bytes) and later packets none.
TEST(AudioRoundTrip, AudioLeadsTheVideoByThreeQuartersOfASecond) {
  struct Case {
    uint32_t rate, channels, fps, frames;
    std::vector<std::pair<uint32_t, uint32_t>> packets;  // (packet number from 1, decoded bytes)
    uint64_t total;
  };
  const Case cases[] = {
      {48000, 2, 30, 60, {{1, 150400}, {2, 6400}, {3, 6400}, {37, 6400}, {38, 3200}, {39, 0}, {60, 0}}, 384000},
      {22050, 1, 25, 50, {{1, 34832}, {2, 1760}, {3, 1760}, {4, 1776}, {31, 1760}, {32, 448}, {33, 0}}, 88192},
  };
  for (const Case& c : cases) {
    const uint32_t sample_frames = c.rate * c.frames / c.fps;
    const std::vector<int16_t> pcm = MakeSignal(Signal::kTone, c.rate, c.channels, sample_frames);
    AudioTrackPackets t;
    std::string error;
    ASSERT_TRUE(EncodeAudioTrack(pcm.data(), sample_frames, c.rate, c.channels, c.frames, c.fps, 1,
                                 AudioEncoderOptions{}, &t, &error))
        << error;
    const Decoded dec = DecodePayloads(t, AudioDecoderModeFor(t.Format, 0));
    ASSERT_EQ(dec.frame_bytes.size(), c.frames);
    for (const auto& [packet, bytes] : c.packets) {
      EXPECT_EQ(dec.frame_bytes[packet - 1], bytes) << c.rate << " Hz, packet " << packet;
    }
    uint64_t total = 0;
    for (uint32_t b : dec.frame_bytes) total += b;
    EXPECT_EQ(total, c.total) << c.rate << " Hz";
  }
}

TEST(AudioRoundTrip, EncoderRefusesBadInput) {
  const int16_t pcm[16] = {};
  AudioTrackPackets t;
  std::string error;
  EXPECT_FALSE(EncodeAudioTrack(pcm, 8, 8000, 1, 1, 30, 1, {}, &t, &error));
  EXPECT_EQ(error, "audio sample rate must be 11025 to 48000 Hz");
  EXPECT_FALSE(EncodeAudioTrack(pcm, 8, 22050, 3, 1, 30, 1, {}, &t, &error));
  EXPECT_EQ(error, "audio must have 1 or 2 channels");
  EXPECT_FALSE(EncodeAudioTrack(pcm, 8, 22050, 1, 1, 0, 1, {}, &t, &error));
  EXPECT_EQ(error, "frame rate must not be 0");
}

}  // namespace
