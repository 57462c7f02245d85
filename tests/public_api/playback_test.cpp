// Whole movies through the public calls: encoder-made movies opened from memory and from files
// (with and without the background reader, preloaded), decoded frame by frame and compared with
// the encoder's reconstruction bit for bit; split decoding on one and two threads; seeking;
// looping; registered frame buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "movie_fixture.h"

namespace vexo::public_api {
namespace {

const MovieCase kSmall{256, 144, 24, 2, 8, 75};   // 4 slices (some rows of 32), keys 1, 9, 17
const MovieCase kTall{256, 256, 16, 3, 6, 60};    // 8 slices of one macroblock row each
const MovieCase kOdd{200, 136, 12, 1, 5, 85};     // 3 slices, width and height not multiples of 32

TEST(PublicRoundTrip, EveryFrameEqualsTheEncoderReconstruction) {
  struct Case {
    const MovieCase* movie;
    Source src;
    bool registered;
  };
  const Case cases[] = {
      {&kSmall, Source::kMemory, false},       {&kSmall, Source::kFile, false},
      {&kSmall, Source::kFileNoThread, false}, {&kSmall, Source::kFilePreload, false},
      {&kSmall, Source::kMemory, true},        {&kSmall, Source::kFile, true},
      {&kTall, Source::kMemory, false},        {&kTall, Source::kFile, true},
      {&kOdd, Source::kMemory, false},         {&kOdd, Source::kFileNoThread, true},
  };
  for (const Case& c : cases) {
    const EncodedMovie& mv = GetMovie(*c.movie);
    SCOPED_TRACE(std::to_string(mv.c.width) + "x" + std::to_string(mv.c.height) + " " + SourceName(c.src) +
                 (c.registered ? ", registered buffers" : ", library buffers"));
    Player pl(mv.image, c.src, c.registered);
    ASSERT_TRUE(pl);
    HVEXO h = pl.h();
    ASSERT_EQ(h->FrameWidth, mv.c.width);
    ASSERT_EQ(h->FrameHeight, mv.c.height);
    ASSERT_EQ(h->FrameCount, mv.c.frames);
    ASSERT_EQ(h->CurrentFrame, 1u);
    double psnr = 0;
    // Two passes: the second starts after VexoNextFrame has looped back from the last frame.
    for (int pass = 0; pass < 2; ++pass) {
      for (uint32_t f = 1; f <= mv.c.frames; ++f) {
        ASSERT_EQ(h->CurrentFrame, f) << "pass " << pass;
        EXPECT_EQ(VexoDoFrame(h), 0);
        ASSERT_EQ(h->PreviousFrame, f) << "pass " << pass << ": frame not decoded";
        ASSERT_EQ(SharedField(h->ReadFailed), 0u);
        pl.FrameEnded();
        const Planes got = pl.Decoded();
        ASSERT_TRUE(got == mv.recon[f - 1]) << "pass " << pass << " frame " << f << (mv.key[f - 1] ? " (key)" : "")
                                            << ": " << Difference(got, mv.recon[f - 1]);
        if (pass == 0) psnr += LumaPsnr(got.p[0], mv.lumaWidth, mv.source[f - 1]);
        VexoNextFrame(h);
      }
      ASSERT_EQ(h->CurrentFrame, 1u) << "the step after the last frame loops to frame 1";
    }
    psnr /= mv.c.frames;
    EXPECT_GT(psnr, 30.0) << "mean luma PSNR against the source";
  }
}

TEST(PublicRoundTrip, DecodingTheSameFrameTwiceDecodesItOnce) {
  const EncodedMovie& mv = GetMovie(kSmall);
  Player pl(mv.image, Source::kMemory, true);
  ASSERT_TRUE(pl);
  HVEXO h = pl.h();
  for (uint32_t f = 1; f <= 3; ++f) {
    VexoDoFrame(h);
    const uint32_t buffer = pl.Current();
    VexoSummary before{};
    VexoGetSummary(h, &before);
    // Already decoded: neither a whole-frame call nor a split begin / claim / end rotates the
    // buffers or counts the frame again.
    VexoDoFrame(h);
    EXPECT_EQ(VexoDoFramePlane(h, 0x100), 0);
    EXPECT_EQ(VexoDoFramePlane(h, 1), 0);
    VexoDoFramePlane(h, 0x200);
    EXPECT_EQ(pl.Current(), buffer) << "frame " << f;
    VexoSummary after{};
    VexoGetSummary(h, &after);
    EXPECT_EQ(after.FramesPlayed, before.FramesPlayed) << "frame " << f;
    // The next (inter) frame predicts from this picture.
    EXPECT_TRUE(pl.Decoded() == mv.recon[f - 1]) << "frame " << f;
    VexoNextFrame(h);
  }
}

// Decodes every frame of the movie by begin / claims / end and checks each against the
// reconstruction (which VexoDoFrame reproduces exactly, see above).
void SplitPlay(const EncodedMovie& mv, Source src, uint32_t shareA, uint32_t shareB, bool twoThreads) {
  SCOPED_TRACE(std::to_string(mv.sliceCount) + " slices, " + SourceName(src) + ", shares " + std::to_string(shareA) +
               "/" + std::to_string(shareB) + (twoThreads ? ", two threads" : ", one thread"));
  Player pl(mv.image, src, true);
  ASSERT_TRUE(pl);
  HVEXO h = pl.h();
  for (uint32_t f = 1; f <= mv.c.frames; ++f) {
    ASSERT_EQ(VexoDoFramePlane(h, 0x100), 1) << "begin of frame " << f;
    if (twoThreads) {
      std::atomic<int> go{0};
      std::atomic<uint32_t> claimsA{0}, claimsB{0};
      auto work = [&](uint32_t share, std::atomic<uint32_t>* claims) {
        go.fetch_add(1);
        while (go.load() < 2) std::this_thread::yield();
        while (VexoDoFramePlane(h, share)) claims->fetch_add(1);
      };
      std::thread a(work, shareA, &claimsA), b(work, shareB, &claimsB);
      a.join();
      b.join();
      ASSERT_GE(claimsA + claimsB, 1u);
    } else {
      uint32_t claims = 0;
      uint32_t share = shareA;
      while (VexoDoFramePlane(h, share)) {
        ++claims;
        share = share == shareA ? shareB : shareA;
        ASSERT_LE(claims, mv.sliceCount) << "more ranges handed out than slices";
      }
      // A share of 1/k of n slices is ceil(n/k) slices per claim.
      const uint32_t per = (24 + (shareA == 2 ? 12 : shareA == 3 ? 8 : shareA == 4 ? 6 : 3) * mv.sliceCount - 1) / 24;
      if (shareA == shareB) {
        EXPECT_EQ(claims, (mv.sliceCount + per - 1) / per) << "frame " << f;
      }
    }
    EXPECT_EQ(VexoDoFramePlane(h, 0x200), 1);
    ASSERT_EQ(h->PreviousFrame, f);
    EXPECT_EQ(VexoDoFramePlane(h, shareA), 0) << "nothing is left after the end of the frame";
    const Planes got = pl.Decoded();
    ASSERT_TRUE(got == mv.recon[f - 1]) << "frame " << f << ": " << Difference(got, mv.recon[f - 1]);
    VexoNextFrame(h);
  }
}

TEST(PublicSplitDecoding, SharesOnOneThreadEqualWholeFrames) {
  for (const MovieCase* c : {&kSmall, &kTall, &kOdd}) {
    const EncodedMovie& mv = GetMovie(*c);
    for (uint32_t share : {2u, 3u, 4u, 5u}) {
      SplitPlay(mv, Source::kMemory, share, share, false);
      if (HasFatalFailure()) return;
    }
    SplitPlay(mv, Source::kMemory, 2, 5, false);  // mixed shares
    if (HasFatalFailure()) return;
  }
}

TEST(PublicSplitDecoding, SharesOnTwoThreadsEqualWholeFrames) {
  for (const MovieCase* c : {&kSmall, &kTall, &kOdd}) {
    const EncodedMovie& mv = GetMovie(*c);
    for (uint32_t share : {2u, 3u, 4u, 5u}) {
      SplitPlay(mv, Source::kMemory, share, share, true);
      if (HasFatalFailure()) return;
    }
    SplitPlay(mv, Source::kMemory, 2, 5, true);
    if (HasFatalFailure()) return;
    SplitPlay(mv, Source::kFile, 5, 4, true);  // packets from the background reader's ring
    if (HasFatalFailure()) return;
  }
}

// Seeks (VexoGoto) in the order given and checks that the frame decoded at the target is the
// frame that straight decoding gives.
TEST(PublicSeeking, GotoGivesTheFramesOfStraightDecoding) {
  const EncodedMovie& mv = GetMovie(kSmall);
  ASSERT_TRUE(mv.key[0] && mv.key[8] && mv.key[16]) << "keys expected at 1, 9 and 17";
  for (uint32_t k = 0; k < mv.c.frames; ++k) {
    if (k != 0 && k != 8 && k != 16) {
      ASSERT_FALSE(mv.key[k]) << "unexpected key frame " << k + 1;
    }
  }

  // Straight decoding's RGBA pictures, for the library-buffer run that cannot see the rotation
  // through the seeks.
  std::vector<std::vector<uint8_t>> rgba;
  {
    Player pl(mv.image, Source::kMemory, false);
    ASSERT_TRUE(pl);
    for (uint32_t f = 1; f <= mv.c.frames; ++f) {
      VexoDoFrame(pl.h());
      rgba.push_back(pl.Rgba());
      VexoNextFrame(pl.h());
    }
  }

  struct Step {
    uint32_t target, flags;
  };
  // Flags: bit 0 = the target itself counts as the key frame, bit 1 = no audio pre-roll.
  const Step steps[] = {
      {5, 0},   // forward inside the first group of pictures
      {13, 0},  // forward past key frame 9: restarts there
      {3, 0},   // backward: restarts at key frame 1
      {17, 1},  // straight to a key frame, no key-frame search
      {20, 2},  // forward from a decoded frame
      {9, 3},   // jump to a key frame without decoding anything
      {11, 0},  // forward from the decoded key frame
      {11, 0},  // the current frame again: nothing happens
      {10, 0},  // one back: restarts at 9
      {24, 0},  // the last frame
      {0, 0},   // frame 0 means frame 1
      {99, 0},  // past the end means the last frame
      {16, 0},  // backward, long decode from key 9
  };
  for (Source src : {Source::kMemory, Source::kFile, Source::kFileNoThread}) {
    for (bool registered : {true, false}) {
      SCOPED_TRACE(std::string(SourceName(src)) + (registered ? ", registered buffers" : ", library buffers"));
      Player pl(mv.image, src, registered);
      ASSERT_TRUE(pl);
      HVEXO h = pl.h();
      VexoDoFrame(h);
      for (const Step& s : steps) {
        const uint32_t target = s.target == 0 ? 1 : s.target > mv.c.frames ? mv.c.frames : s.target;
        VexoGoto(h, s.target, s.flags);
        ASSERT_EQ(h->CurrentFrame, target) << "goto " << s.target;
        VexoDoFrame(h);
        ASSERT_EQ(h->PreviousFrame, target) << "goto " << s.target;
        if (registered) {
          const Planes got = pl.Decoded();
          ASSERT_TRUE(got == mv.recon[target - 1]) << "goto " << s.target << " flags " << s.flags << ": "
                                                   << Difference(got, mv.recon[target - 1]);
        } else {
          ASSERT_TRUE(pl.Rgba() == rgba[target - 1]) << "goto " << s.target << " flags " << s.flags;
        }
      }
      // Playing on from a seek continues with the right frames.
      for (uint32_t f = h->CurrentFrame + 1; f <= mv.c.frames; ++f) {
        VexoNextFrame(h);
        VexoDoFrame(h);
        if (registered) {
          ASSERT_TRUE(pl.Decoded() == mv.recon[f - 1]) << "frame " << f << " after the seeks";
        } else {
          ASSERT_TRUE(pl.Rgba() == rgba[f - 1]) << "frame " << f << " after the seeks";
        }
      }
    }
  }
}

const MovieCase kAlpha{160, 128, 10, 0, 4, 70, true};  // 2 slices, alpha plane (constant in scene one)

TEST(PublicRoundTrip, AlphaPlaneDecodesWhenAskedFor) {
  const EncodedMovie& mv = GetMovie(kAlpha);
  for (Source src : {Source::kMemory, Source::kFile}) {
    for (bool registered : {false, true}) {
      for (bool split : {false, true}) {
        SCOPED_TRACE(std::string(SourceName(src)) + (registered ? ", registered" : ", library") +
                     (split ? ", split on two threads" : ""));
        Player pl(mv.image, src, registered, VEXO_OPEN_ALPHA);
        ASSERT_TRUE(pl);
        HVEXO h = pl.h();
        ASSERT_NE(h->OpenFlagWord & VEXO_OPEN_ALPHA, 0u);
        for (uint32_t f = 1; f <= mv.c.frames; ++f) {
          if (split) {
            VexoDoFramePlane(h, 0x100);
            std::thread other([h] {
              while (VexoDoFramePlane(h, 5)) {
              }
            });
            while (VexoDoFramePlane(h, 5)) {
            }
            other.join();
            VexoDoFramePlane(h, 0x200);
          } else {
            VexoDoFrame(h);
          }
          ASSERT_EQ(h->PreviousFrame, f);
          pl.FrameEnded();
          const Planes got = pl.Decoded();
          ASSERT_FALSE(got.p[3].empty()) << "no alpha plane";
          ASSERT_TRUE(got == mv.recon[f - 1]) << "frame " << f << ": " << Difference(got, mv.recon[f - 1]);
          VexoNextFrame(h);
        }
      }
    }
  }
  // Without VEXO_OPEN_ALPHA the same movie decodes its colour planes only.
  Player pl(mv.image, Source::kMemory, false);
  ASSERT_TRUE(pl);
  EXPECT_EQ(pl.h()->OpenFlagWord & VEXO_OPEN_ALPHA, 0u);
  for (uint32_t f = 1; f <= mv.c.frames; ++f) {
    VexoDoFrame(pl.h());
    pl.FrameEnded();
    const Planes got = pl.Decoded();
    EXPECT_TRUE(got.p[3].empty());
    for (int p = 0; p < 3; ++p) ASSERT_TRUE(got.p[p] == mv.recon[f - 1].p[p]) << "frame " << f << " plane " << p;
    VexoNextFrame(pl.h());
  }
}

// A movie larger than its read ring: the reader streams, and seeks backwards reposition it.
TEST(PublicSeeking, StreamingRingPlaysAndSeeks) {
  const MovieCase kStream{256, 144, 28, 2, 10, 95, false, enc::TestCardMotion::kNoise};
  const EncodedMovie& mv = GetMovie(kStream);
  ASSERT_GT(mv.image.size(), 0x81000u + 0x20000u) << "the movie must not fit the smallest ring";
  struct Step {
    uint32_t target, flags;
  };
  const Step steps[] = {{25, 0}, {2, 0}, {28, 0}, {21, 1}, {15, 0}, {1, 0}, {27, 0}, {12, 0}};
  for (Source src : {Source::kFile, Source::kFileNoThread}) {
    SCOPED_TRACE(SourceName(src));
    Player pl(mv.image, src, true, 0, 0x40000);
    ASSERT_TRUE(pl);
    HVEXO h = pl.h();
    VexoSummary summary{};
    VexoGetSummary(h, &summary);
    EXPECT_LT(summary.RingSize, mv.image.size() - 0x40000) << "the ring should stream";
    for (int pass = 0; pass < 2; ++pass) {
      for (uint32_t f = 1; f <= mv.c.frames; ++f) {
        VexoDoFrame(h);
        ASSERT_EQ(h->PreviousFrame, f) << "pass " << pass;
        ASSERT_TRUE(pl.Decoded() == mv.recon[f - 1]) << "pass " << pass << " frame " << f;
        VexoNextFrame(h);
      }
    }
    for (const Step& s : steps) {
      VexoGoto(h, s.target, s.flags);
      ASSERT_EQ(h->CurrentFrame, s.target);
      VexoDoFrame(h);
      ASSERT_EQ(h->PreviousFrame, s.target);
      ASSERT_EQ(SharedField(h->ReadFailed), 0u);
      ASSERT_TRUE(pl.Decoded() == mv.recon[s.target - 1]) << "goto " << s.target << ": "
                                                          << Difference(pl.Decoded(), mv.recon[s.target - 1]);
    }
  }
}

// Several movies playing at once share the one reader thread; each decodes its own frames.
TEST(PublicRoundTrip, MoviesPlayingTogetherStayExact) {
  const EncodedMovie& a = GetMovie(kSmall);
  const EncodedMovie& b = GetMovie(kOdd);
  Player p1(a.image, Source::kFile, true), p2(b.image, Source::kFile, false), p3(a.image, Source::kFile, false);
  ASSERT_TRUE(p1 && p2 && p3);
  for (uint32_t step = 0; step < 2 * a.c.frames; ++step) {
    struct {
      Player* pl;
      const EncodedMovie* mv;
    } all[] = {{&p1, &a}, {&p2, &b}, {&p3, &a}};
    for (auto& x : all) {
      if (x.pl == &p3 && step % 2) continue;  // the third movie plays at half the pace
      HVEXO h = x.pl->h();
      const uint32_t f = h->CurrentFrame;
      VexoDoFrame(h);
      ASSERT_EQ(h->PreviousFrame, f);
      x.pl->FrameEnded();
      ASSERT_TRUE(x.pl->Decoded() == x.mv->recon[f - 1]) << "step " << step << " frame " << f;
      VexoNextFrame(h);
    }
  }
}

// A movie stored inside a larger file (a game's package) opens at its offset.
TEST(PublicRoundTrip, MovieAtAnOffsetInsideAFile) {
  const EncodedMovie& mv = GetMovie(kOdd);
  constexpr size_t kOffset = 77777;
  std::vector<uint8_t> package(kOffset + mv.image.size() + 5000, 0x5A);
  std::fill(package.begin(), package.begin() + kOffset, uint8_t(0xA5));
  std::copy(mv.image.begin(), mv.image.end(), package.begin() + kOffset);
  TempMovieFile file(package);
  for (uint32_t flags : {0u, uint32_t(VEXO_OPEN_NO_THREAD_IO), uint32_t(VEXO_OPEN_PRELOAD)}) {
    SCOPED_TRACE("flags " + std::to_string(flags));
    VexoOpenOptions options{};
    options.RateOverride = 0xFFFFFFFFu;
    options.StartOffset = kOffset;
    HVEXO h = VexoOpenWithOptions(file.Path().c_str(), &options, flags | VEXO_OPEN_FILE_OFFSET);
    ASSERT_NE(h, nullptr) << VexoGetError();
    VexoFrameBufferSet set{};
    VexoGetFrameBuffersInfo(h, &set);
    for (uint32_t f = 1; f <= mv.c.frames; ++f) {
      VexoDoFrame(h);
      ASSERT_EQ(h->PreviousFrame, f);
      ASSERT_TRUE(ReadFrame(set, f % set.BufferCount) == mv.recon[f - 1]) << "frame " << f;
      VexoNextFrame(h);
    }
    VexoClose(h);
  }
}

}  // namespace
}  // namespace vexo::public_api
