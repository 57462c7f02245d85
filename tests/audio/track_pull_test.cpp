// Track pull on a hand-built movie record: opening tracks, decoding each frame's payload into a
// game buffer, and the checks on sizes, null arguments and damaged packets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/audio_decoder.h"
#include "core/container.h"
#include "core/movie.h"
#include "encoder/audio_encoder.h"
#include "encoder/container_writer.h"
#include "vexo.h"

using namespace vexo;

namespace {

// A movie record with two tracks (track 0 carries filler bytes, track 1 real audio) whose
// current packet the test sets frame by frame.
struct HandMovie {
  std::unique_ptr<MovieStorage> storage = std::make_unique<MovieStorage>();
  Movie& m = storage->Record;
  uint32_t formats[3];
  uint32_t max_sizes[3] = {100, 0, 64};
  std::vector<uint8_t> packet;  // the packet followed by a 1024-byte margin

  HandMovie(uint32_t format) {
    std::memset(storage.get(), 0, sizeof(MovieStorage));
    formats[0] = 22050 | kAudioTrackSplit;
    formats[1] = format;
    formats[2] = 44100 | kAudioTrackStereo;  // neither bit 28 nor bit 31: not audio we decode
    m.TrackCount = 3;
    m.TrackFormats = formats;
    m.TrackMaxSizes = max_sizes;
  }
  HVEXO handle() { return ToHandle(&m); }

  // Frame packet: filler payload for track 0, `payload` for track 1, nothing for track 2, video.
  void SetPacket(const std::vector<uint8_t>& payload) {
    packet.clear();
    auto put32 = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) packet.push_back(uint8_t(v >> (8 * i)));
    };
    put32(8);
    put32(0xDEADBEEF);
    put32(0x12345678);
    put32(uint32_t(payload.size()));
    packet.insert(packet.end(), payload.begin(), payload.end());
    put32(0);
    for (int i = 0; i < 40; ++i) packet.push_back(0x77);  // video
    const size_t size = packet.size();
    packet.resize(size + 1024, 0xCC);
    m.FrameData = packet.data();
    m.FrameSize = uint32_t(size);
  }
};

AudioTrackPackets Encode(uint32_t rate, uint32_t channels, uint32_t frames, uint32_t fps) {
  const uint32_t count = rate * frames / fps;
  std::vector<int16_t> pcm(size_t(count) * channels);
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t c = 0; c < channels; ++c)
      pcm[i * channels + c] = int16_t(9000 * std::sin(0.07 * i * (c + 1)));
  AudioTrackPackets t;
  EXPECT_TRUE(EncodeAudioTrack(pcm.data(), count, rate, channels, frames, fps, 1, {}, &t, nullptr));
  return t;
}

TEST(AudioTrackPull, OpenChecksTheTrackAndFillsTheRecord) {
  HandMovie hm(44100 | kAudioTrackSplit | kAudioTrackStereo);
  EXPECT_EQ(VexoOpenTrack(nullptr, 0), nullptr);
  EXPECT_EQ(VexoOpenTrack(hm.handle(), 3), nullptr);
  EXPECT_EQ(VexoOpenTrack(hm.handle(), 2), nullptr);  // not a decodable format word
  HVEXOTRACK t = VexoOpenTrack(hm.handle(), 1);
  ASSERT_NE(t, nullptr);
  const uint32_t* fields = reinterpret_cast<const uint32_t*>(t);
  EXPECT_EQ(fields[0], 44100u);
  EXPECT_EQ(fields[1], 2u);
  EXPECT_EQ(fields[2], 0u + 8192u + 8192u / 16);
  EXPECT_GT(hm.m.MemoryTotal, AudioDecoderMemSize(44100, 2));
  VexoCloseTrack(t);
  HVEXOTRACK t0 = VexoOpenTrack(hm.handle(), 0);
  ASSERT_NE(t0, nullptr);
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(t0)[2], 100u + 8192u + 2048u / 16);
  VexoCloseTrack(t0);
  VexoCloseTrack(nullptr);

  // Interleaved coding of stereo at 44100 Hz cannot be configured; with the audio option it is
  // decoded with packed signs and can.
  HandMovie legacy(44100 | kAudioTrackLegacy | kAudioTrackStereo);
  EXPECT_EQ(VexoOpenTrack(legacy.handle(), 1), nullptr);
  legacy.m.OpenFlagWord = VEXO_OPEN_AUDIO_OPTION;
  t = VexoOpenTrack(legacy.handle(), 1);
  ASSERT_NE(t, nullptr);
  VexoCloseTrack(t);
}

// Frame by frame, the pulled bytes are exactly each packet's decoded byte count and continue
// the signal across frames (equal to decoding all payloads in a row).
TEST(AudioTrackPull, FramesDecodeToTheStatedBytes) {
  const uint32_t frames = 40;  // the last ones carry nothing: their audio led the video
  const AudioTrackPackets enc = Encode(44100, 2, frames, 30);
  HandMovie hm(enc.Format);
  HVEXOTRACK t = VexoOpenTrack(hm.handle(), 1);
  ASSERT_NE(t, nullptr);
  std::vector<int16_t> pulled;
  std::vector<uint8_t> dest(200000);  // frame 1 carries the audio lead as well
  for (uint32_t f = 0; f < frames; ++f) {
    hm.SetPacket(enc.Payloads[f]);
    const std::vector<uint8_t>& payload = enc.Payloads[f];
    const uint32_t stated = payload.empty() ? 0 : uint32_t(payload[0]) | uint32_t(payload[1]) << 8 | uint32_t(payload[2]) << 16;
    const uint32_t got = VexoGetTrackData(t, dest.data(), uint32_t(dest.size()));
    ASSERT_EQ(got, stated) << f;
    const int16_t* s = reinterpret_cast<const int16_t*>(dest.data());
    pulled.insert(pulled.end(), s, s + got / 2);
  }
  EXPECT_EQ(pulled.size(), enc.DecodedSamples * 2);
  double err = 0, sig = 0;
  for (size_t i = 0; i < pulled.size(); ++i) {
    const double ref = 9000 * std::sin(0.07 * double(i / 2) * double(i % 2 + 1));
    sig += ref * ref;
    err += (ref - pulled[i]) * (ref - pulled[i]);
  }
  EXPECT_GT(10 * std::log10(sig / err), 30.0);
  VexoCloseTrack(t);
}

// A track handle belongs to its movie: its memory is counted in the movie's total while it is
// open, and once the movie is closed it decodes nothing (it is still closed by the game).
TEST(AudioTrackPull, HandlesCountInTheMovieAndOutliveItSafely) {
  const uint32_t frames = 4;
  const AudioTrackPackets enc = Encode(22050, 1, frames, 30);
  ContainerWriter w;
  w.SetVideo(64, 64, 30, 1, Magic('V', 'X', '2', 'n'));
  w.AddTrack(3, enc.Format);
  for (uint32_t f = 0; f < frames; ++f) w.AddFrame(std::vector<uint8_t>(16, 0), f == 0, {enc.Payloads[f]});
  const std::vector<uint8_t> image = w.Finish();
  HVEXO movie = VexoOpen(reinterpret_cast<const char*>(image.data()), VEXO_OPEN_FROM_MEMORY | VEXO_OPEN_NO_FRAME_BUFFERS);
  ASSERT_NE(movie, nullptr) << VexoGetError();
  auto memory = [&] {
    VexoSummary s{};
    VexoGetSummary(movie, &s);
    return s.MemoryTotal;
  };
  const uint64_t base = memory();
  HVEXOTRACK a = VexoOpenTrack(movie, 0), b = VexoOpenTrack(movie, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const uint64_t two = memory();
  EXPECT_GT(two, base);
  std::vector<uint8_t> dest(8192);
  EXPECT_GT(VexoGetTrackData(a, dest.data(), uint32_t(dest.size())), 0u);
  VexoCloseTrack(a);
  EXPECT_EQ(memory() - base, (two - base) / 2) << "a closed track gives its memory back";
  VexoClose(movie);
  EXPECT_EQ(VexoGetTrackData(b, dest.data(), uint32_t(dest.size())), 0u);
  VexoCloseTrack(b);
}

TEST(AudioTrackPull, SizesNullsAndDamagedPackets) {
  const AudioTrackPackets enc = Encode(22050, 1, 40, 30);  // after the lead, 735 samples a frame, 1 block
  HandMovie hm(enc.Format);
  HVEXOTRACK t = VexoOpenTrack(hm.handle(), 1);
  ASSERT_NE(t, nullptr);
  std::vector<uint8_t> dest(8192, 0x5A);
  hm.SetPacket(enc.Payloads[0]);
  EXPECT_EQ(VexoGetTrackData(nullptr, dest.data(), 100), 0u);
  EXPECT_EQ(VexoGetTrackData(t, nullptr, 100), 0u);

  // A size below the decoded byte count: at most that size, nothing written past it.
  EXPECT_EQ(VexoGetTrackData(t, dest.data(), 333), 333u);
  for (size_t i = 333; i < dest.size(); ++i) ASSERT_EQ(dest[i], 0x5A);

  // The stated count is used as stored: 100 gives 100 bytes (less than one block's output).
  std::vector<uint8_t> p(enc.Payloads[1]);
  p[0] = 100, p[1] = 0, p[2] = 0, p[3] = 0;
  hm.SetPacket(p);
  EXPECT_EQ(VexoGetTrackData(t, dest.data(), uint32_t(dest.size())), 100u);

  // A payload of size 0, a zero count, a size word running past the packet, a failed read.
  hm.SetPacket({});
  EXPECT_EQ(VexoGetTrackData(t, dest.data(), uint32_t(dest.size())), 0u);
  p[0] = 0;
  hm.SetPacket(p);
  EXPECT_EQ(VexoGetTrackData(t, dest.data(), uint32_t(dest.size())), 0u);
  hm.SetPacket(enc.Payloads[1]);
  hm.packet[12] = 0xFF, hm.packet[13] = 0xFF;  // track 1's size word
  EXPECT_EQ(VexoGetTrackData(t, dest.data(), uint32_t(dest.size())), 0u);
  hm.SetPacket(enc.Payloads[1]);
  hm.m.FrameSize = 10;  // the packet ends inside track 0's payload
  EXPECT_EQ(VexoGetTrackData(t, dest.data(), uint32_t(dest.size())), 0u);
  hm.SetPacket(enc.Payloads[1]);
  hm.m.ReadFailed = 1;
  EXPECT_EQ(VexoGetTrackData(t, dest.data(), uint32_t(dest.size())), 0u);
  hm.m.ReadFailed = 0;

  // A stated count far beyond the blocks: blocks past the payload's end read only inside the
  // slack; the call still stops at the destination's size.
  p = enc.Payloads[1];
  p[2] = 0x10;
  hm.SetPacket(p);
  EXPECT_EQ(VexoGetTrackData(t, dest.data(), uint32_t(dest.size())), dest.size());
  VexoCloseTrack(t);
}

// The last packet of a memory image has no readable bytes after it: decoding reads nothing past
// the image and gives the same samples as with the usual margin.
TEST(AudioTrackPull, LastPacketOfAMemoryImage) {
  const AudioTrackPackets enc = Encode(48000, 2, 1, 25);
  HandMovie hm(enc.Format);
  hm.SetPacket(enc.Payloads[0]);
  HVEXOTRACK t = VexoOpenTrack(hm.handle(), 1);
  std::vector<uint8_t> with_margin(8000), exact_out(8000);
  const uint32_t a = VexoGetTrackData(t, with_margin.data(), 8000);
  VexoCloseTrack(t);

  // The image ends right after the packet (the video part is cut away here).
  const size_t packet_size = 16 + enc.Payloads[0].size();
  std::vector<uint8_t> image(hm.packet.begin(), hm.packet.begin() + packet_size);
  uint64_t offsets[2] = {0 | 1, packet_size};
  hm.m.OpenFlagWord = VEXO_OPEN_FROM_MEMORY;
  hm.m.FrameCount = 1;
  hm.m.FrameOffsets = offsets;
  hm.m.ResidentData = image.data();
  hm.m.FrameData = image.data();
  hm.m.FrameSize = uint32_t(packet_size);
  hm.m.TrackCount = 2;
  t = VexoOpenTrack(hm.handle(), 1);
  const uint32_t b = VexoGetTrackData(t, exact_out.data(), 8000);
  VexoCloseTrack(t);
  EXPECT_EQ(a, b);
  EXPECT_EQ(with_margin, exact_out);
}

}  // namespace
