// The container writer: movies of both generations written and read back with the container
// functions, packet layout, spare index capacity, colour blocks and damaged copies.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/container.h"
#include "encoder/container_writer.h"
#include "movie_image.h"

namespace vexo {
namespace {

// Writes movies with ContainerWriter, loads the finished image with the test fixture and compares
// the record, the packets and the error texts with what went in. A movie is built by setting the
// video format, adding tracks, then adding frames, and Finish returns the whole image. Payload
// contents are repeatable byte patterns, so expected data can be built again at the point of
// comparison. The damage test patches words at fixed header offsets in copies of a good image and
// expects the matching message.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
  return v;
}

// A track payload of n bytes whose first word says it decodes to `decoded` bytes.
std::vector<uint8_t> Payload(uint32_t decoded, size_t n, uint8_t seed) {
  std::vector<uint8_t> v = Bytes(n, seed);
  // The count is stored low byte first. A payload shorter than four bytes takes only the bytes
  // that fit.
  for (size_t i = 0; i < 4 && i < n; ++i) v[i] = uint8_t(decoded >> (8 * i));
  return v;
}

// Splits frame f's packet into its track payloads and the video part, as the decode driver
// walks it.
struct SplitPacket {
  // One entry per track of the movie, empty where the frame had no data for it.
  std::vector<std::vector<uint8_t>> audio;
  std::vector<uint8_t> video;
};
// Each track puts a four-byte length, low byte first, and its payload ahead of the video. The
// video has no length of its own, so it runs to the start of the next frame and includes the
// padding. Frames count from 1, and the last one uses the extra end entry of the index.
SplitPacket Walk(test::LoadedMovie& loaded, uint32_t f) {
  Movie* m = loaded.movie();
  const uint8_t* p = loaded.image.data() + FrameStart(m, f);
  const uint8_t* end = loaded.image.data() + FrameStart(m, f + 1);
  SplitPacket out;
  for (uint32_t t = 0; t < m->TrackCount; ++t) {
    const uint32_t n = uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
    p += 4;
    out.audio.emplace_back(p, p + n);
    p += n;
  }
  out.video.assign(p, end);
  return out;
}

TEST(ContainerWriter, SecondGenerationRoundTrip) {
  ContainerWriter w;
  w.SetVideo(1920, 1080, 30000, 1001, Magic('V', 'X', '2', 'n'), 0x2 | kHeaderAlpha | 0x20000)
      .SetColourBlock12({4096, 0, 0, 0, 4096, 0, 0, 0, 4096, -2048, 2048, 1024})
      .SetExtraWords({0x11111111, 0x22222222, 0x33333333})
      .SetIndexCapacity(10);
  EXPECT_EQ(w.AddTrack(3, 48000 | kTrackPlayable31 | kTrackStereo), 0u);
  EXPECT_EQ(w.AddTrack(5, 22050 | kTrackPlayable28), 1u);
  // Lengths that are not multiples of four, and an empty one, make the writer pad. Frame 1 holds 4
  // + 100 + 4 + 33 + 301 = 442 bytes and is padded to 444.
  const std::vector<std::vector<uint8_t>> video = {Bytes(301, 1), Bytes(40, 2), Bytes(0, 3), Bytes(1000, 4),
                                                   Bytes(17, 5)};
  // Frames may give fewer payloads than there are tracks, or none; the missing ones must come back
  // empty.
  const std::vector<std::vector<std::vector<uint8_t>>> audio = {
      {Payload(4000, 100, 9), Payload(1200, 33, 8)}, {Payload(3000, 7, 7)}, {}, {Payload(9600, 250, 6), Bytes(0, 5)},
      {Bytes(1, 4), Payload(2400, 90, 3)}};
  const bool keys[5] = {true, false, false, true, false};
  for (size_t f = 0; f < video.size(); ++f) w.AddFrame(video[f], keys[f], audio[f]);
  const std::vector<uint8_t> image = w.Finish();
  const ContainerLayout l = w.Layout();

  test::LoadedMovie loaded;
  ASSERT_EQ(test::LoadImage(image, VEXO_OPEN_ALPHA, &loaded), "");
  Movie* m = loaded.movie();
  EXPECT_EQ(m->FrameWidth, 1920u);
  EXPECT_EQ(m->FrameHeight, 1080u);
  EXPECT_EQ(m->FrameCount, 5u);
  EXPECT_EQ(m->IndexCapacity, 10u);
  EXPECT_EQ(m->TrackCount, 2u);
  EXPECT_EQ(m->RingSize, 30u);
  // The size word in the header leaves out 8 bytes of the file, as in a movie of 14848 bytes that
  // stores 14840.
  EXPECT_EQ(m->FileEnd, image.size() - 8);
  // Three extra words give 2 in the top byte, which counts the words after the first. The colour
  // bit was set by the writer, not by the caller.
  EXPECT_EQ(m->HeaderFlags, 0x02000000u | 0x2 | kHeaderAlpha | 0x20000 | kHeaderColour12);
  // The slice code and 0x20000 come from the file. Alpha is there because the file has it and the
  // load asked for it.
  EXPECT_EQ(m->OpenFlagWord, 0x2u | VEXO_OPEN_ALPHA | 0x20000);
  EXPECT_EQ(l.ExtraSize, 24u + 12);
  // Header 44, extra block 36, two track entries of 12 bytes, and an index of 10 slots plus the
  // end entry: 148.
  EXPECT_EQ(l.FirstFrameOffset, 44u + 36 + 24 + 44);
  EXPECT_EQ(FrameStart(m, 1), l.FirstFrameOffset);

  // Colour block consumed; the extra words follow it.
  EXPECT_FLOAT_EQ(m->ColourMatrix[0], 1.0f);
  EXPECT_FLOAT_EQ(m->ColourMatrix[5], 1.0f);
  EXPECT_FLOAT_EQ(m->ColourMatrix[10], 1.0f);
  // The last three values land in the fourth row: -2048 / 4096 = -0.5 and 1024 / 4096 = 0.25.
  EXPECT_FLOAT_EQ(m->ColourMatrix[12], -0.5f);
  EXPECT_FLOAT_EQ(m->ColourMatrix[14], 0.25f);
  EXPECT_EQ(m->ExtraHeaderSize, 12u);
  // The pointer moves past the 24 colour bytes, so byte 4 is the first byte of the second extra
  // word.
  EXPECT_EQ(m->ExtraHeader, loaded.image.data() + 44 + 24);
  EXPECT_EQ(m->ExtraHeader[4], 0x22);

  // Slices from the file's slice code 2.
  EXPECT_EQ(m->Slices.SliceCount, 4u);
  EXPECT_EQ(m->Slices.SliceEnd[3], 1088u);

  // Tracks, max sizes, packets.
  EXPECT_EQ(VexoGetTrackID(loaded.handle(), 1), 5u);
  // Max sizes: the largest decoded byte count of each track (a payload too short to say has
  // none).
  EXPECT_EQ(m->TrackMaxSizes[0], 9600u);
  // The record holds the plain counts; VexoGetTrackMaxSize adds 512 to them.
  EXPECT_EQ(m->TrackMaxSizes[1], 2400u);
  uint32_t largest = 0;
  for (uint32_t f = 1; f <= 5; ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(IsKeyFrame(m, f), keys[f - 1]);
    const uint64_t size = FrameStart(m, f + 1) - FrameStart(m, f);
    EXPECT_EQ(size % 4, 0u);
    largest = std::max(largest, uint32_t(size));
    const SplitPacket s = Walk(loaded, f);
    for (size_t t = 0; t < 2; ++t) {
      const std::vector<uint8_t> want = t < audio[f - 1].size() ? audio[f - 1][t] : std::vector<uint8_t>{};
      EXPECT_EQ(s.audio[t], want);
    }
    ASSERT_GE(s.video.size(), video[f - 1].size());
    // Padding is at most three bytes and comes after the video data, so the data itself is
    // compared only over its own length.
    ASSERT_LT(s.video.size(), video[f - 1].size() + 4);
    EXPECT_TRUE(std::equal(video[f - 1].begin(), video[f - 1].end(), s.video.begin()));
  }
  // The largest packet is measured with track lengths, payloads and padding, not by video bytes
  // alone.
  EXPECT_EQ(m->MaxPacketSize, largest);
  EXPECT_EQ(FrameStart(m, 6), image.size());
  // The spare index slots are zero.
  for (uint32_t i = 6; i <= 10; ++i) EXPECT_EQ(GetU32(image, l.IndexOffset + 4 * i), 0u);
  EXPECT_EQ(VexoGetKeyFrame(loaded.handle(), 3, 0), 1u);
  EXPECT_EQ(VexoGetKeyFrame(loaded.handle(), 3, 1), 4u);
}

TEST(ContainerWriter, FirstGenerationAndFile) {
  ContainerWriter w;
  w.SetVideo(uint32_t(-640), 0x810001E0u, 10, 1, Magic('V', 'X', 'O', 'f'));
  w.AddTrack(0, 0);
  w.AddTrack(1, 0);
  // Two tracks but one payload per frame, so track 1 is stored with length zero. Packets never
  // shrink from one frame to the next.
  for (int f = 0; f < 12; ++f) w.AddFrame(Bytes(50 + f, uint8_t(f)), f % 4 == 0, {Bytes(f, 1)});
  std::vector<uint8_t> image = w.Finish();
  PutU32(image, 40, 0x40000002u);  // bit 30 of the track count is ignored

  test::LoadedMovie loaded;
  ASSERT_EQ(test::LoadImage(image, 0, &loaded), "");
  Movie* m = loaded.movie();
  EXPECT_EQ(m->FrameWidth, 640u);
  EXPECT_EQ(m->FrameHeight, 480u);
  EXPECT_EQ(m->TrackCount, 2u);
  EXPECT_TRUE(m->OpenFlagWord & VEXO_OPEN_WHOLE_FRAMES);
  EXPECT_EQ(m->Slices.SliceCount, 2u);
  EXPECT_EQ(m->Slices.SeamStride, 0u);
  EXPECT_FLOAT_EQ(m->ColourMatrix[4], 1.595795f);  // f swaps the cR and cB rows
  EXPECT_EQ(Walk(loaded, 12).audio[0], Bytes(11, 1));
  EXPECT_TRUE(Walk(loaded, 12).audio[1].empty());
  // Peak: 10-frame windows over 12 frames; the last window is the largest.
  EXPECT_EQ(m->PeakSecondSize, FrameStart(m, 12) - FrameStart(m, 2));
  EXPECT_EQ(m->PeakSecondStart, 1u);

  const std::string path = ::testing::TempDir() + "vexo_writer_test.vxo";
  ASSERT_TRUE(w.WriteFile(path));
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Compared with a new Finish, because the local image had its track count patched. It also shows
  // that finishing again gives the same bytes.
  EXPECT_EQ(read, w.Finish());
  std::remove(path.c_str());
  EXPECT_FALSE(w.WriteFile(::testing::TempDir() + "no/such/dir/x.vxo"));
}

TEST(ContainerWriter, SixValueColourBlockAndDefaultExtraWord) {
  ContainerWriter w;
  w.SetVideo(64, 64, 25, 1, Magic('V', 'X', 'O', 'k')).SetColourBlock6({32767, 0, 0, 0, 32767, 7});
  w.AddFrame(Bytes(8, 0), true);
  const std::vector<uint8_t> image = w.Finish();
  // Twelve colour bytes and one extra word that is written even though none was set; that word is
  // what remains as the 4-byte extra header.
  EXPECT_EQ(w.Layout().ExtraSize, 16u);
  test::LoadedMovie loaded;
  ASSERT_EQ(test::LoadImage(image, 0, &loaded), "");
  EXPECT_TRUE(loaded.movie()->OpenFlagWord & VEXO_OPEN_FIFTH_PLANE);
  EXPECT_FLOAT_EQ(loaded.movie()->ColourMatrix[0], 32767 * 3.0518509e-05f);
  EXPECT_FLOAT_EQ(loaded.movie()->ColourMatrix[5], 7.0f);
  EXPECT_EQ(loaded.movie()->ExtraHeaderSize, 4u);
}

TEST(ContainerWriter, DamagedCopiesFailCleanly) {
  ContainerWriter w;
  w.SetVideo(64, 64, 30, 1, Magic('V', 'X', '2', 'j'));
  w.AddTrack(0, 48000 | kTrackPlayable31);
  for (int f = 0; f < 4; ++f) w.AddFrame(Bytes(20, 1), f == 0, {Bytes(10, 2)});
  const std::vector<uint8_t> good = w.Finish();
  const ContainerLayout l = w.Layout();
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
    const char* error;
  };
  // Offsets 8, 16 and 28 are the frame count, index capacity and frame rate. Index entry 2 is the
  // start of frame 3, so 0x20000000 there makes frame 2 about 512 MiB, over the limit of 256 MiB.
  const Case cases[] = {
      {"magic", 0, Magic('V', 'X', '2', 'l'), "Not a Vexo file."},
      {"no frames", 8, 0, "The file doesn't contain any compressed frames yet."},
      {"capacity below frames", 16, 3, "The file has a corrupt header."},
      {"rate", 28, 0, "The file has a corrupt header."},
      {"frame too large", l.IndexOffset + 8, 0x20000000u, "This file has bad frame size data."},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    PutU32(bad, c.offset, c.value);
    test::LoadedMovie loaded;
    EXPECT_EQ(test::LoadImage(bad, 0, &loaded), c.error) << c.what;
  }
  // One byte short of the 44-byte header, so even a correct marker is not accepted.
  test::LoadedMovie loaded;
  EXPECT_EQ(test::LoadImage(std::vector<uint8_t>(good.begin(), good.begin() + 43), 0, &loaded),
            "Not a Vexo file.");
}

}  // namespace
}  // namespace vexo
