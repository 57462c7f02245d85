// First-generation movies through the public calls: the built-in logo opens from memory and shows
// its emblem; encoder-made movies of every revision, with alpha, decode frame by frame exactly as
// the encoder rebuilt them, whole or split over VexoDoFramePlane calls, from memory and from a
// file, into the library's buffers or registered ones; and they copy to RGB.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "encoder/logo.h"
#include "encoder/video1_encoder.h"
#include "movie_fixture.h"

namespace vexo::public_api {
namespace {

struct Gen1Movie {
  std::vector<uint8_t> image;
  std::vector<Planes> recon;
};

// A movie of the moving test card with an alpha plane (decoded when opened with VEXO_OPEN_ALPHA),
// as `vexo encode --gen1` writes one.
Gen1Movie MakeGen1Movie(char revision, uint32_t width, uint32_t height, uint32_t frames) {
  enc::Gen1EncoderSettings s;
  s.width = width;
  s.height = height;
  s.revision = revision;
  s.alpha = true;
  s.quality = 70;
  s.keyInterval = 3;
  enc::Gen1Encoder e(s);
  enc::TestCardOptions o;
  o.alpha = true;
  o.cutInterval = 0;
  Gen1Movie m;
  m.image = enc::EncodeTestCardMovie(e, frames, o, [&](const enc::Picture&, bool) {
    Planes p;
    for (int i = 0; i < 4; ++i) p.p[i] = e.Reconstruction().planes[i];
    m.recon.push_back(std::move(p));
  });
  return m;
}

uint32_t Word(const uint8_t* p, int i) {
  return uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 | uint32_t(p[4 * i + 3]) << 24;
}

TEST(Logo, OpensFromMemoryAndShowsTheEmblem) {
  const uint8_t* logo = static_cast<const uint8_t*>(VexoLogoAddress());
  ASSERT_NE(logo, nullptr);
  const uint32_t header[13] = {uint32_t('V') | 'X' << 8 | 'O' << 16 | uint32_t('i') << 24,
                               14840, 1, 14796, 1, 224, 252, 10, 1, 0, 0, 53, 14848};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(Word(logo, i), header[i]) << "word " << i;

  HVEXO h = VexoOpen(static_cast<const char*>(VexoLogoAddress()), VEXO_OPEN_FROM_MEMORY);
  ASSERT_NE(h, nullptr) << VexoGetError();
  EXPECT_EQ(h->FrameWidth, 224u);
  EXPECT_EQ(h->FrameHeight, 252u);
  EXPECT_EQ(h->FrameCount, 1u);
  EXPECT_EQ(h->RateNumerator, 10u);
  EXPECT_EQ(h->TrackCount, 0u);
  VexoDoFrame(h);
  EXPECT_EQ(h->PreviousFrame, 1u);
  VexoFrameBufferSet set{};
  VexoGetFrameBuffersInfo(h, &set);
  EXPECT_EQ(set.BufferCount, 1u);  // one frame: decoded in place
  const std::vector<uint8_t> y = ReadPlane(set, 0, VEXO_PLANE_Y);
  const enc::Picture emblem = enc::DrawLogoEmblem(224, 252);
  EXPECT_GT(LumaPsnr(y, set.LumaWidth, emblem), 40.0);
  // The ring, 89 pixels above the centre, is teal.
  std::vector<uint8_t> rgba(224 * 252 * 4);
  VexoCopyToBuffer(h, rgba.data(), 224 * 4, 252, 0, 0, VEXO_COPY_RGBA32);
  const uint8_t* ring = &rgba[(size_t(126 - 89) * 224 + 112) * 4];
  EXPECT_NEAR(ring[0], 46, 14);
  EXPECT_NEAR(ring[1], 196, 14);
  EXPECT_NEAR(ring[2], 181, 14);
  VexoClose(h);
}

TEST(FirstGeneration, EveryRevisionDecodesAsTheEncoderRebuiltIt) {
  for (char revision : {'f', 'g', 'h', 'i', 'k'}) {
    const Gen1Movie movie = MakeGen1Movie(revision, 101, 51, 5);
    for (Source src : {Source::kMemory, Source::kFile})
      for (bool registered : {false, true}) {
        SCOPED_TRACE(std::string("revision ") + revision + ", " + SourceName(src) +
                     (registered ? ", registered buffers" : ""));
        Player p(movie.image, src, registered, VEXO_OPEN_ALPHA);
        ASSERT_TRUE(p);
        for (uint32_t f = 1; f <= 5; ++f) {
          VexoDoFrame(p.h());
          ASSERT_EQ(p.h()->PreviousFrame, f);
          p.FrameEnded();
          const Planes got = p.Decoded();
          ASSERT_TRUE(got == movie.recon[f - 1]) << "frame " << f << ": " << Difference(got, movie.recon[f - 1]);
          VexoNextFrame(p.h());
        }
      }
  }
}

TEST(FirstGeneration, SplitDecodingEqualsWholeFrames) {
  // Revision i: a call per slice (luma; chroma with alpha), also on two threads at once.
  // Revision h decodes whole frames only: the first share call takes both slices.
  for (char revision : {'i', 'h'})
    for (bool threads : {false, true}) {
      const Gen1Movie movie = MakeGen1Movie(revision, 101, 51, 4);
      Player p(movie.image, Source::kMemory, true, VEXO_OPEN_ALPHA);
      ASSERT_TRUE(p);
      for (uint32_t f = 1; f <= 4; ++f) {
        EXPECT_EQ(VexoDoFramePlane(p.h(), 0x100), 1u);
        if (threads) {
          uint32_t other = 0;
          std::thread t([&] { other = VexoDoFramePlane(p.h(), 2); });
          const uint32_t mine = VexoDoFramePlane(p.h(), 2);
          t.join();
          EXPECT_EQ(mine + other, revision == 'i' ? 2u : 1u);
        } else {
          EXPECT_EQ(VexoDoFramePlane(p.h(), 2), 1u);
          EXPECT_EQ(VexoDoFramePlane(p.h(), 2), revision == 'i' ? 1u : 0u);
        }
        EXPECT_EQ(VexoDoFramePlane(p.h(), 0x200), 1u);
        const Planes got = p.Decoded();
        ASSERT_TRUE(got == movie.recon[f - 1]) << revision << " frame " << f << ": " << Difference(got, movie.recon[f - 1]);
        VexoNextFrame(p.h());
      }
    }
}

TEST(FirstGeneration, CopiesToRgbLikeTheSource) {
  const Gen1Movie movie = MakeGen1Movie('i', 101, 51, 1);
  Player p(movie.image, Source::kMemory, false);
  ASSERT_TRUE(p);
  VexoDoFrame(p.h());
  const std::vector<uint8_t> rgba = p.Rgba();
  // Red against the card converted with the same colour matrix: a small mean error.
  const enc::Picture card = enc::MakeTestCard(101, 51, 0);
  double error = 0;
  for (uint32_t y = 0; y < 51; ++y)
    for (uint32_t x = 0; x < 101; ++x) {
      const double Y = 1.164 * (card.y[y * 101 + x] - 16), cr = card.cr[(y / 2) * 51 + x / 2] - 128.0;
      const double r = std::clamp(Y + 1.596 * cr, 0.0, 255.0);
      error += std::abs(r - rgba[(y * 101 + x) * 4]);
    }
  EXPECT_LT(error / (101 * 51), 6.0);
}

}  // namespace
}  // namespace vexo::public_api
