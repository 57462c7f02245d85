// Whole movies through the public calls: encoder-made movies opened from memory and from files
// (with and without the background reader, preloaded), decoded frame by frame and compared with
// the encoder's reconstruction bit for bit; split decoding on one and two threads; seeking;
// looping; registered frame buffers.
#include <gtest/gtest.h>

#include <thread>

#include "movie_fixture.h"

namespace vexo::public_api {
namespace {

enum class Source { kMemory, kFile, kFileNoThread, kFilePreload };

const char* SourceName(Source s) {
  switch (s) {
    case Source::kMemory: return "memory";
    case Source::kFile: return "file";
    case Source::kFileNoThread: return "file, no reader thread";
    case Source::kFilePreload: return "file, preload";
  }
  return "?";
}

// One open movie and the frame buffers it decodes into: the library's own, or three buffers
// registered by the test with a pitch wider than the plane.
class Player {
 public:
  Player(const EncodedMovie& mv, Source src, bool registered, uint32_t extraFlags = 0)
      : registered_(registered) {
    uint32_t flags = extraFlags | (registered ? VEXO_OPEN_NO_FRAME_BUFFERS : 0);
    switch (src) {
      case Source::kMemory:
        image_ = std::make_unique<ExactImage>(mv.image);
        h_ = VexoOpen(image_->Name(), flags | VEXO_OPEN_FROM_MEMORY);
        break;
      case Source::kFile:
      case Source::kFileNoThread:
      case Source::kFilePreload:
        file_ = std::make_unique<TempMovieFile>(mv.image);
        if (src == Source::kFileNoThread) flags |= VEXO_OPEN_NO_THREAD_IO;
        if (src == Source::kFilePreload) flags |= VEXO_OPEN_PRELOAD;
        h_ = VexoOpen(file_->Path().c_str(), flags);
        break;
    }
    if (!h_) {
      ADD_FAILURE() << "open (" << SourceName(src) << ") failed: " << VexoGetError();
      return;
    }
    own_ = {};
    VexoGetFrameBuffersInfo(h_, &own_);
    if (registered) {
      own_.BufferCount = 3;
      own_.CurrentBuffer = 0;
      for (uint32_t b = 0; b < 3; ++b)
        for (int p = 0; p < 3; ++p) {
          const bool chroma = p != VEXO_PLANE_Y;
          const uint32_t w = chroma ? own_.ChromaWidth : own_.LumaWidth;
          const uint32_t hgt = chroma ? own_.ChromaHeight : own_.LumaHeight;
          const uint32_t pitch = w + 64;
          store_[b][p].assign(size_t(pitch) * hgt, 0xCC);
          own_.Buffers[b][p] = {store_[b][p].data(), 1, pitch};
        }
      for (uint32_t b = 0; b < 3; ++b) own_.Buffers[b][VEXO_PLANE_ALPHA] = own_.Buffers[b][VEXO_PLANE_FIFTH] = {};
      VexoRegisterFrameBuffers(h_, &own_);
    }
  }
  ~Player() { VexoClose(h_); }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  HVEXO h() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

  // Call after each finished frame when the library owns the buffers (the set record that the
  // game can read does not follow the rotation): the current buffer moves on by one.
  void FrameEnded() {
    if (!registered_) current_ = (current_ + 1) % own_.BufferCount;
  }
  uint32_t Current() const { return registered_ ? own_.CurrentBuffer : current_; }
  Planes Decoded() const { return ReadFrame(own_, Current()); }

  std::vector<uint8_t> Rgba() const {
    std::vector<uint8_t> out(size_t(h_->FrameWidth) * h_->FrameHeight * 4, 0);
    VexoCopyToBuffer(h_, out.data(), int32_t(h_->FrameWidth * 4), h_->FrameHeight, 0, 0, VEXO_COPY_RGBA32);
    return out;
  }

 private:
  HVEXO h_ = nullptr;
  bool registered_;
  uint32_t current_ = 0;
  VexoFrameBufferSet own_{};
  std::vector<uint8_t> store_[3][3];
  std::unique_ptr<ExactImage> image_;
  std::unique_ptr<TempMovieFile> file_;
};

// Index of the first differing plane and byte, for messages.
std::string Difference(const Planes& got, const Planes& want) {
  for (int p = 0; p < 3; ++p) {
    if (got.p[p].size() != want.p[p].size())
      return "plane " + std::to_string(p) + " size " + std::to_string(got.p[p].size()) + " vs " +
             std::to_string(want.p[p].size());
    for (size_t i = 0; i < got.p[p].size(); ++i)
      if (got.p[p][i] != want.p[p][i])
        return "plane " + std::to_string(p) + " byte " + std::to_string(i) + ": " + std::to_string(got.p[p][i]) +
               " vs " + std::to_string(want.p[p][i]);
  }
  return "identical";
}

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
    Player pl(mv, c.src, c.registered);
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
        ASSERT_EQ(h->ReadFailed, 0u);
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
  Player pl(mv, Source::kMemory, true);
  ASSERT_TRUE(pl);
  HVEXO h = pl.h();
  for (uint32_t f = 1; f <= 3; ++f) {
    VexoDoFrame(h);
    const uint32_t buffer = pl.Current();
    VexoDoFrame(h);  // already decoded: claims nothing, rotates nothing
    EXPECT_EQ(pl.Current(), buffer);
    EXPECT_TRUE(pl.Decoded() == mv.recon[f - 1]) << "frame " << f;
    VexoNextFrame(h);
  }
}

// Decodes every frame of the movie by begin / claims / end and checks each against the
// reconstruction (which VexoDoFrame reproduces exactly, see above).
void SplitPlay(const EncodedMovie& mv, Source src, uint32_t shareA, uint32_t shareB, bool twoThreads) {
  SCOPED_TRACE(std::to_string(mv.sliceCount) + " slices, " + SourceName(src) + ", shares " + std::to_string(shareA) +
               "/" + std::to_string(shareB) + (twoThreads ? ", two threads" : ", one thread"));
  Player pl(mv, src, true);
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
    Player pl(mv, Source::kMemory, false);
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
      Player pl(mv, src, registered);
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

}  // namespace
}  // namespace vexo::public_api
