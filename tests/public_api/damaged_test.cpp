// Damaged and truncated movies through the public calls: the open fails with its text, or the
// movie plays as far as its data goes and then stops with ReadFailed; damaged packets decode
// without reading or writing outside any buffer (the address sanitizer build checks that).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "movie_fixture.h"

namespace vexo::public_api {
namespace {

const MovieCase kMovie{256, 144, 12, 2, 6, 70};  // 4 slices, keys 1 and 7

// Opens a damaged movie and plays it through twice, whole frames on the first pass and split in
// quarters on the second. Returns the number of frames that were decoded.
uint32_t PlayDamaged(const std::vector<uint8_t>& image, Source src) {
  Player pl(image, src, false);
  if (!pl) return 0;
  HVEXO h = pl.h();
  uint32_t decoded = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (uint32_t f = 1; f <= h->FrameCount; ++f) {
      if (pass == 0) {
        VexoDoFrame(h);
      } else {
        VexoDoFramePlane(h, 0x100);
        while (VexoDoFramePlane(h, 4)) {
        }
        VexoDoFramePlane(h, 0x200);
      }
      decoded += h->PreviousFrame == f ? 1 : 0;
      VexoNextFrame(h);
    }
  return decoded;
}

TEST(DamagedMovies, DamagedPacketsDecodeInsideTheirBuffers) {
  const EncodedMovie& mv = GetMovie(kMovie);
  std::mt19937 rng(7);
  for (int round = 0; round < 6; ++round) {
    std::vector<uint8_t> image = mv.image;
    // Damage every packet after the first: a few random bytes, more in later rounds.
    for (uint32_t f = 2; f <= mv.c.frames; ++f) {
      const uint32_t start = IndexEntry(mv, f - 1) & ~3u, end = IndexEntry(mv, f) & ~3u;
      for (int k = 0; k < 1 + round * 4; ++k) image[start + rng() % (end - start)] = uint8_t(rng());
    }
    for (Source src : {Source::kMemory, Source::kFileNoThread}) {
      SCOPED_TRACE(std::string(SourceName(src)) + ", round " + std::to_string(round));
      EXPECT_EQ(PlayDamaged(image, src), 2 * mv.c.frames) << "damaged video is still a decoded frame";
    }
  }
}

TEST(DamagedMovies, ZeroedAndCutPacketsDecodeInsideTheirBuffers) {
  const EncodedMovie& mv = GetMovie(kMovie);
  // Packets whose tail is zeros or all ones (slice offsets and codes pointing anywhere).
  for (uint8_t fill : {uint8_t(0), uint8_t(0xFF)}) {
    for (uint32_t keep : {0u, 4u, 9u, 40u}) {
      std::vector<uint8_t> image = mv.image;
      for (uint32_t f = 1; f <= mv.c.frames; ++f) {
        const uint32_t start = IndexEntry(mv, f - 1) & ~3u, end = IndexEntry(mv, f) & ~3u;
        for (uint32_t i = start + keep; i < end; ++i) image[i] = fill;
      }
      SCOPED_TRACE("fill " + std::to_string(fill) + " after " + std::to_string(keep) + " bytes");
      EXPECT_EQ(PlayDamaged(image, Source::kMemory), 2 * mv.c.frames);
    }
  }
}

// A file shorter than its header says plays up to the missing data, then stops with ReadFailed.
TEST(DamagedMovies, TruncatedFilePlaysUntilTheMissingData) {
  const EncodedMovie& mv = GetMovie(kMovie);
  const uint32_t cutFrame = 9;  // the file ends inside this frame's packet
  const uint32_t start = IndexEntry(mv, cutFrame - 1) & ~3u, end = IndexEntry(mv, cutFrame) & ~3u;
  const std::vector<uint8_t> image(mv.image.begin(), mv.image.begin() + (start + end) / 2);
  for (Source src : {Source::kFile, Source::kFileNoThread}) {
    SCOPED_TRACE(SourceName(src));
    Player pl(image, src, true);
    ASSERT_TRUE(pl);
    HVEXO h = pl.h();
    for (uint32_t f = 1; f < cutFrame; ++f) {
      VexoDoFrame(h);
      ASSERT_EQ(h->PreviousFrame, f);
      ASSERT_TRUE(pl.Decoded() == mv.recon[f - 1]) << "frame " << f;
      VexoNextFrame(h);
    }
    ASSERT_EQ(h->CurrentFrame, cutFrame);
    const Planes before = pl.Decoded();
    VexoDoFrame(h);
    EXPECT_EQ(SharedField(h->ReadFailed), 1u);
    EXPECT_NE(h->PreviousFrame, cutFrame) << "the cut frame is not decoded";
    // From now on nothing decodes and nothing is written.
    for (int k = 0; k < 3; ++k) {
      VexoNextFrame(h);
      VexoDoFrame(h);
      EXPECT_EQ(VexoDoFramePlane(h, 0x100 | 1), 0);
    }
    EXPECT_EQ(VexoWait(h), 0u);
    EXPECT_TRUE(pl.Decoded() == before);
  }
}

// Files cut inside the header, the track table or the index do not open, with the open's text.
TEST(DamagedMovies, FilesCutBeforeTheirFramesDoNotOpen) {
  const EncodedMovie& mv = GetMovie(kMovie);
  struct Cut {
    size_t bytes;
    const char* text;
  };
  const Cut cuts[] = {
      {0, "Not a Vexo file."},
      {20, "Not a Vexo file."},
      {43, "Not a Vexo file."},
      {mv.layout.IndexOffset + 8, "Error reading Vexo header."},
      {mv.layout.FirstFrameOffset - 1, "Error reading Vexo header."},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(c.bytes));
    TempMovieFile file(std::vector<uint8_t>(mv.image.begin(), mv.image.begin() + c.bytes));
    HVEXO h = VexoOpen(file.Path().c_str(), 0);
    EXPECT_EQ(h, nullptr);
    EXPECT_STREQ(VexoGetError(), c.text);
    VexoClose(h);
  }
}

// An index entry below the one before it would be a 4 GiB wrap, which makes that frame larger
// than any frame may be: the open must refuse it instead of reading gigabytes past the data.
TEST(DamagedMovies, IndexRunningBackwardsIsRefused) {
  const EncodedMovie& mv = GetMovie(kMovie);
  for (uint32_t f : {1u, 3u, mv.c.frames}) {
    std::vector<uint8_t> image = mv.image;
    const uint32_t startEntry = IndexEntry(mv, f - 1);
    PutU32(image, mv.layout.IndexOffset + 4 * f, (startEntry & ~3u) - 64);  // frame f ends before it starts
    for (Source src : {Source::kMemory, Source::kFileNoThread, Source::kFile}) {
      SCOPED_TRACE("frame " + std::to_string(f) + ", " + SourceName(src));
      ExactImage exact(image);
      TempMovieFile file(image);
      HVEXO h = src == Source::kMemory ? VexoOpen(exact.Name(), VEXO_OPEN_FROM_MEMORY)
                                       : VexoOpen(file.Path().c_str(), src == Source::kFile ? 0 : VEXO_OPEN_NO_THREAD_IO);
      EXPECT_EQ(h, nullptr);
      if (!h) {
        EXPECT_STREQ(VexoGetError(), "This file has bad frame size data.");
      } else {
        VexoClose(h);  // not decoded: a decode would read far past the data
      }
    }
  }
}

// A first frame offset far past the image, followed by an entry that the open takes for a 4 GiB
// carry, must not open: the frames of a memory image would lie gigabytes past its end (the carry
// raises the file end too, so only the image's 32-bit size tells).
TEST(DamagedMovies, FirstFrameOffsetPastTheImageIsRefused) {
  const EncodedMovie& mv = GetMovie(kMovie);
  std::vector<uint8_t> image = mv.image;
  PutU32(image, mv.layout.IndexOffset, IndexEntry(mv, 0) + 0xFF000000u);
  ExactImage exact(image);
  HVEXO h = VexoOpen(exact.Name(), VEXO_OPEN_FROM_MEMORY);
  EXPECT_EQ(h, nullptr);
  if (!h) {
    EXPECT_STREQ(VexoGetError(), "This file has bad frame size data.");
  }
  VexoClose(h);  // not decoded: a decode would read far outside the image
}

// A memory image whose header counts more frames than its stated length can hold an index for
// must not open: the index would be read past the end of the image (the address-sanitizer build
// reports any such read).
TEST(DamagedMovies, IndexPastTheStatedFileSizeIsRefused) {
  const EncodedMovie& mv = GetMovie(kMovie);
  std::vector<uint8_t> image = mv.image;
  PutU32(image, 8, 50000);   // frame count
  PutU32(image, 16, 50000);  // index capacity
  ExactImage exact(image);
  HVEXO h = VexoOpen(exact.Name(), VEXO_OPEN_FROM_MEMORY);
  EXPECT_EQ(h, nullptr);
  if (!h) {
    EXPECT_STREQ(VexoGetError(), "Error reading Vexo header.");
  }
  VexoClose(h);
}

}  // namespace
}  // namespace vexo::public_api
