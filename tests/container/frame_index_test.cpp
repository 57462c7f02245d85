// Frame index expansion (4 GiB carries, 256 MiB limit), peak one-second size, key-frame queries
// and the track table queries.
#include <gtest/gtest.h>

#include <vector>

#include "core/container.h"
#include "encoder/container_writer.h"
#include "movie_image.h"

namespace vexo {
namespace {

IndexExpansion Expand(const std::vector<uint32_t>& raw, std::vector<uint64_t>* out) {
  out->assign(raw.size(), 0);
  return ExpandFrameIndex(raw.data(), uint32_t(raw.size() - 1), out->data());
}

TEST(FrameIndex, OffsetWrapPastFourGiB) {
  std::vector<uint64_t> o;
  const IndexExpansion e = Expand({0xFFFFF000u | 1, 0x00001000u, 0x00002000u | 1, 0x3000u}, &o);
  ASSERT_TRUE(e.Ok);
  EXPECT_EQ(e.Carry, 0x100000000ull);
  EXPECT_EQ(o[0], 0xFFFFF001ull);
  EXPECT_EQ(o[1], 0x100001000ull);
  EXPECT_EQ(o[2], 0x100002001ull);  // later entries carry too, key bit kept
  EXPECT_EQ(o[3], 0x100003000ull);
  EXPECT_EQ((o[1] & ~3ull) - (o[0] & ~3ull), 0x2000u);
}

TEST(FrameIndex, EqualOffsetsCountAsWrap) {
  std::vector<uint64_t> o;
  const IndexExpansion e = Expand({100, 100, 200}, &o);
  ASSERT_TRUE(e.Ok);
  EXPECT_EQ(o[1] - o[0], 0x100000000ull);
  EXPECT_EQ(o[2], 200 + 0x100000000ull);
  // Two wraps add up.
  EXPECT_EQ(Expand({8, 8, 4, 12}, &o).Carry, 0x200000000ull);
  EXPECT_EQ(o[3], 12 + 0x200000000ull);
}

TEST(FrameIndex, FrameSizeLimit) {
  std::vector<uint64_t> o;
  EXPECT_TRUE(Expand({4 | 1, 4 + 0x10000000u}, &o).Ok);
  EXPECT_FALSE(Expand({4 | 1, 4 + 0x10000004u}, &o).Ok);
  // The flag bits do not count towards the size.
  EXPECT_TRUE(Expand({4 | 3, (4 + 0x10000000u) | 3}, &o).Ok);
  // A bad frame late in the index is found too.
  EXPECT_FALSE(Expand({4, 8, 12, 12 + 0x20000000u}, &o).Ok);
}

TEST(FrameIndex, InPlaceExpansionMatchesCopy) {
  const std::vector<uint32_t> raw = {52 | 1, 0x1000, 0x40, 0x40 | 1, 0x80, 0x1000};
  std::vector<uint64_t> copy;
  ASSERT_TRUE(Expand(raw, &copy).Ok);
  std::vector<uint64_t> buffer(raw.size(), 0xEEEEEEEEEEEEEEEEull);
  std::memcpy(buffer.data(), raw.data(), raw.size() * 4);
  ASSERT_TRUE(ExpandFrameIndex(buffer.data(), uint32_t(raw.size() - 1), buffer.data()).Ok);
  EXPECT_EQ(buffer, copy);
  // The open's layout: u32 entries 4 bytes before the first 8-aligned u64 slot.
  std::vector<uint64_t> shifted(raw.size() + 1, 0xEEEEEEEEEEEEEEEEull);
  uint8_t* base = reinterpret_cast<uint8_t*>(shifted.data());
  std::memcpy(base + 4, raw.data(), raw.size() * 4);
  ASSERT_TRUE(ExpandFrameIndex(base + 4, uint32_t(raw.size() - 1), shifted.data() + 1).Ok);
  EXPECT_EQ(std::vector<uint64_t>(shifted.begin() + 1, shifted.end()), copy);
}

TEST(FrameIndex, PeakSecond) {
  // Ring of 2 frames over 5 frames of sizes 12, 28, 20, 28, 12: windows 40, 48, 48 -> the
  // first of two equal peaks wins. W = 3. Key bits do not count.
  const std::vector<uint64_t> o = {0 | 1, 12, 40 | 1, 60, 88 | 1, 100};
  PeakSecond p = ComputePeakSecond(o.data(), 5, 2);
  EXPECT_EQ(p.Size, 48u);
  EXPECT_EQ(p.Start, 1u);
  // Key bits are masked; W <= 0 falls back to the average scaled to the ring.
  const std::vector<uint64_t> k = {1, 10, 41};
  p = ComputePeakSecond(k.data(), 2, 2);
  EXPECT_EQ(p.Size, 2u * 40 / 2);
  EXPECT_EQ(p.Start, 0u);
  p = ComputePeakSecond(k.data(), 2, 3);
  EXPECT_EQ(p.Size, 3u * 40 / 2);
  // All frames empty: peak 0 falls back to the average (also 0).
  const std::vector<uint64_t> z = {8, 8, 8, 8};
  EXPECT_EQ(ComputePeakSecond(z.data(), 3, 1).Size, 0u);
}

TEST(FrameIndex, FileEndGetsTheCarries) {
  MovieStorage storage{};
  Movie* m = &storage.Record;
  m->FrameCount = 2;
  m->RingSize = 1;
  m->FileEnd = 1000;
  std::vector<uint64_t> offsets(3);
  m->FrameOffsets = offsets.data();
  const uint32_t raw[3] = {0xFFFFFF00u | 1, 0x100, 0x200};
  ASSERT_TRUE(SetupFrameIndex(m, raw));
  EXPECT_EQ(m->FileEnd, 1000 + 0x100000000ull);
  EXPECT_EQ(m->PeakSecondSize, 0x200u);
  EXPECT_EQ(m->PeakSecondStart, 0u);
}

// A movie of `count` frames whose key frames are `keys`.
test::LoadedMovie MovieWithKeys(uint32_t count, std::initializer_list<uint32_t> keys) {
  ContainerWriter w;
  w.SetVideo(64, 32, 30, 1, Magic('V', 'X', '2', 'n'));
  for (uint32_t f = 1; f <= count; ++f) {
    bool key = false;
    for (uint32_t k : keys) key = key || k == f;
    w.AddFrame(std::vector<uint8_t>(f, uint8_t(f)), key);
  }
  test::LoadedMovie loaded;
  EXPECT_EQ(test::LoadImage(w.Finish(), 0, &loaded), "");
  return loaded;
}

TEST(KeyFrame, WorkedExamples) {
  test::LoadedMovie a = MovieWithKeys(8, {1, 5});
  EXPECT_EQ(VexoGetKeyFrame(a.handle(), 5, 0x80), 1u);
  EXPECT_EQ(VexoGetKeyFrame(a.handle(), 5, 0), 5u);
  test::LoadedMovie b = MovieWithKeys(8, {2, 6});
  EXPECT_EQ(VexoGetKeyFrame(b.handle(), 4, 2), 2u);  // equal distance: the earlier wins
  EXPECT_EQ(VexoGetKeyFrame(nullptr, 4, 2), 0u);
}

TEST(KeyFrame, ModesAndEnds) {
  test::LoadedMovie a = MovieWithKeys(10, {3, 7});
  HVEXO h = a.handle();
  struct Case {
    uint32_t frame, flags, want;
  };
  const Case cases[] = {
      {0, 0, 0},       // frame 0 is frame 1; not a key frame here, and nothing lies before it
      {1, 0x80, 0},    // previous of frame 1: none
      {2, 0x80, 1},    // previous of frame 2 is always 1
      {3, 0, 3},       {3, 0x80, 1},     {9, 0, 7},      {9, 0x80, 7},
      {3, 0x81, 7},    {7, 0x81, 0},     {10, 1, 0},     {11, 1, 0},
      {5, 2, 3},       {5, 0x82, 3},     {6, 2, 7},      {1, 2, 3},   {10, 2, 7},
      {4, 3, 0},       {3, 0x7F, 3},     {4, 0x7F, 0},
      {50, 0, 7},      // past the end: the last key frame below it
      {50, 2, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VexoGetKeyFrame(h, c.frame, c.flags), c.want) << c.frame << " flags " << c.flags;
  }
  // Frame 1's key bit is checked by "nearest" but not by "previous".
  test::LoadedMovie b = MovieWithKeys(6, {1});
  EXPECT_EQ(VexoGetKeyFrame(b.handle(), 4, 2), 1u);
  EXPECT_EQ(VexoGetKeyFrame(b.handle(), 4, 0), 1u);
  test::LoadedMovie c = MovieWithKeys(6, {});
  EXPECT_EQ(VexoGetKeyFrame(c.handle(), 4, 2), 0u);
  EXPECT_EQ(VexoGetKeyFrame(c.handle(), 4, 0), 1u);
}

TEST(TrackTable, Queries) {
  ContainerWriter w;
  w.SetVideo(64, 32, 30, 1, Magic('V', 'X', '2', 'k'));
  w.AddTrack(7, 44100 | kTrackPlayable31);
  w.AddTrack(9, 22050 | kTrackPlayable28 | kTrackStereo);
  // Payloads whose first word is their decoded byte count: the max size is the largest count.
  auto payload = [](uint32_t decoded, size_t n) {
    std::vector<uint8_t> p(n, 1);
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(decoded >> (8 * i));
    return p;
  };
  w.AddFrame(std::vector<uint8_t>(3, 0), true, {payload(100, 10), payload(10, 10)});
  w.AddFrame(std::vector<uint8_t>(3, 0), false, {payload(50, 10), payload(60, 10)});
  test::LoadedMovie loaded;
  ASSERT_EQ(test::LoadImage(w.Finish(), 0, &loaded), "");
  HVEXO h = loaded.handle();
  EXPECT_EQ(VexoGetTrackID(h, 0), 7u);
  EXPECT_EQ(VexoGetTrackID(h, 1), 9u);
  EXPECT_EQ(VexoGetTrackType(h, 0), 44100 | kTrackPlayable31);
  EXPECT_EQ(VexoGetTrackType(h, 1), 22050 | kTrackPlayable28 | kTrackStereo);
  EXPECT_EQ(VexoGetTrackMaxSize(h, 0), 100u + 512);
  EXPECT_EQ(VexoGetTrackMaxSize(h, 1), 60u + 512);
  // Outside the table and null handles give 0.
  EXPECT_EQ(VexoGetTrackID(h, 2), 0u);
  EXPECT_EQ(VexoGetTrackMaxSize(h, 1000), 0u);
  EXPECT_EQ(VexoGetTrackType(nullptr, 0), 0u);
  EXPECT_EQ(VexoGetTrackID(nullptr, 0), 0u);
  EXPECT_EQ(VexoGetTrackMaxSize(nullptr, 0), 0u);
}

}  // namespace
}  // namespace vexo
