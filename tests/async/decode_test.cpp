// Frames decoded on the decode threads through the public calls: equal byte for byte to
// VexoDoFrame for movies of 2, 3, 4 and 8 slices on 1, 2, 3 and 7 threads and through both call
// forms; two movies sharing threads; refused calls that leave the frame to VexoDoFrame; waits
// with every kind of time-out; closing a movie with a frame in flight.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "async/async_threads.h"
#include "core/movie.h"
#include "public_api/movie_fixture.h"
#include "runtime/atomic.h"

namespace vexo::public_api {
namespace {

const MovieCase kTwo{160, 128, 8, 0, 4, 70, true};  // 2 slices, with an alpha plane
const MovieCase kThree{200, 136, 8, 1, 5, 85};      // 3 slices, sizes not multiples of 32
const MovieCase kFour{256, 144, 8, 2, 4, 75};       // 4 slices
const MovieCase kEight{256, 256, 8, 3, 4, 60};      // 8 slices of one macroblock row each

const int32_t kAllThreads[7] = {0, 1, 2, 3, 4, 5, 6};

// Every test runs with all seven threads started and stops them again at the end.
class AsyncDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int32_t n : kAllThreads) ASSERT_EQ(VexoStartAsyncThread(n), 1u) << n;
  }
  void TearDown() override {
    EXPECT_EQ(VexoRequestStopAsyncThreadsMulti(kAllThreads, 7), 1u);
    EXPECT_EQ(VexoWaitStopAsyncThreadsMulti(kAllThreads, 7), 1u);
  }
};

std::string Name(const EncodedMovie& mv) {
  return std::to_string(mv.sliceCount) + " slices, " + std::to_string(mv.c.width) + "x" + std::to_string(mv.c.height);
}

// Every frame of the movie decoded by VexoDoFrame.
const std::vector<Planes>& Reference(const MovieCase& c) {
  static std::map<const MovieCase*, std::vector<Planes>> cache;
  auto it = cache.find(&c);
  if (it != cache.end()) return it->second;
  std::vector<Planes>& frames = cache[&c];
  const EncodedMovie& mv = GetMovie(c);
  Player p(mv.image, Source::kMemory, true);
  for (uint32_t f = 1; f <= mv.c.frames; ++f) {
    VexoDoFrame(p.h());
    frames.push_back(p.Decoded());
    VexoNextFrame(p.h());
  }
  return frames;
}

enum class Form { kPair, kMulti };

uint32_t Queue(HVEXO h, Form form, const std::vector<int32_t>& threads) {
  if (form == Form::kPair) return VexoDoFrameAsync(h, threads[0], threads.size() > 1 ? threads[1] : threads[0]);
  return VexoDoFrameAsyncMulti(h, threads.data(), int32_t(threads.size()));
}

TEST_F(AsyncDecode, EveryFrameEqualsVexoDoFrame) {
  struct Threads {
    std::vector<int32_t> list;
    Form form;
    Source src;
  };
  const Threads lists[] = {
      {{3}, Form::kPair, Source::kMemory},           {{3}, Form::kMulti, Source::kFile},
      {{1, 4}, Form::kPair, Source::kFileNoThread},  {{4, 1}, Form::kMulti, Source::kMemory},
      {{0, 2, 5}, Form::kMulti, Source::kFilePreload}, {{0, 1, 2, 3, 4, 5, 6}, Form::kMulti, Source::kFile},
      {{6, 6, 2}, Form::kMulti, Source::kMemory},  // a number may repeat
  };
  for (const MovieCase* c : {&kTwo, &kThree, &kFour, &kEight}) {
    const EncodedMovie& mv = GetMovie(*c);
    const std::vector<Planes>& want = Reference(*c);
    for (const Threads& t : lists) {
      SCOPED_TRACE(Name(mv) + ", " + std::to_string(t.list.size()) + " threads, " +
                   (t.form == Form::kPair ? "VexoDoFrameAsync, " : "VexoDoFrameAsyncMulti, ") + SourceName(t.src));
      Player p(mv.image, t.src, true);
      ASSERT_TRUE(p);
      // Two passes: the second after looping back to frame 1.
      for (uint32_t i = 0; i < 2 * mv.c.frames; ++i) {
        const uint32_t f = i % mv.c.frames + 1;
        ASSERT_EQ(p.h()->CurrentFrame, f);
        ASSERT_EQ(Queue(p.h(), t.form, t.list), 1u) << "frame " << f << ": " << VexoGetError();
        // Only the listed threads were given work (VexoDoFrameAsync(h, 3, 3): thread 3 alone).
        for (uint32_t& slot : ToMovie(p.h())->AsyncBusy) {
          const uint32_t s = AtomicLoad(&slot);
          if (s) {
            ASSERT_NE(std::find(t.list.begin(), t.list.end(), int32_t(s & 0xFF)), t.list.end()) << s;
          }
        }
        ASSERT_EQ(VexoDoFrameAsyncWait(p.h(), -1), 1u);
        ASSERT_EQ(p.h()->PreviousFrame, f) << "frame not finished";
        const Planes got = p.Decoded();
        ASSERT_TRUE(got == want[f - 1]) << "frame " << f << ": " << Difference(got, want[f - 1]);
        // Nothing outstanding: a second wait and a decode of the finished frame do nothing.
        EXPECT_EQ(VexoDoFrameAsyncWait(p.h(), 0), 1u);
        EXPECT_EQ(Queue(p.h(), t.form, t.list), 0u);
        VexoNextFrame(p.h());
      }
    }
  }
}

TEST_F(AsyncDecode, TwoMoviesShareThreadsAndAreCollectedInEitherOrder) {
  const EncodedMovie& a = GetMovie(kFour);
  const EncodedMovie& b = GetMovie(kEight);
  Player pa(a.image, Source::kMemory, true);
  Player pb(b.image, Source::kFile, true);
  const int32_t shared[2] = {2, 5};
  for (uint32_t f = 1; f <= a.c.frames; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    ASSERT_EQ(VexoDoFrameAsyncMulti(pa.h(), shared, 2), 1u);
    ASSERT_EQ(VexoDoFrameAsyncMulti(pb.h(), shared, f % 2 ? 2 : 1), 1u);
    // Waiting for one movie takes the other's replies on the way; the other's wait then finds
    // them taken.
    if (f % 2) {
      ASSERT_EQ(VexoDoFrameAsyncWait(pb.h(), -1), 1u);
      ASSERT_EQ(VexoDoFrameAsyncWait(pa.h(), -1), 1u);
    } else {
      ASSERT_EQ(VexoDoFrameAsyncWait(pa.h(), 1000000), 1u);
      ASSERT_EQ(VexoDoFrameAsyncWait(pb.h(), 1000000), 1u);
    }
    ASSERT_TRUE(pa.Decoded() == Reference(kFour)[f - 1]);
    ASSERT_TRUE(pb.Decoded() == Reference(kEight)[f - 1]);
    VexoNextFrame(pa.h());
    VexoNextFrame(pb.h());
  }
}

TEST_F(AsyncDecode, CallsWhileAFrameIsInFlightAreRefusedAndHarmNothing) {
  const EncodedMovie& mv = GetMovie(kEight);
  Player p(mv.image, Source::kMemory, true);
  for (uint32_t f = 1; f <= mv.c.frames; ++f) {
    ASSERT_EQ(VexoDoFrameAsyncMulti(p.h(), kAllThreads, 7), 1u);
    VexoSetError("");
    // The refused call must not begin the frame again: that would clear the seam records of
    // slices still being decoded.
    EXPECT_EQ(VexoDoFrameAsync(p.h(), 0, 1), 0u);
    EXPECT_STREQ(VexoGetError(), "There is already an async decompression in progress on this HVEXO.");
    // The game's own decode calls and stepping leave a frame in flight alone.
    VexoDoFrame(p.h());
    EXPECT_EQ(VexoDoFramePlane(p.h(), 0x100 | 1 | 0x200), 0);
    VexoNextFrame(p.h());
    EXPECT_EQ(p.h()->CurrentFrame, f);
    ASSERT_EQ(VexoDoFrameAsyncWait(p.h(), -1), 1u);
    ASSERT_TRUE(p.Decoded() == Reference(kEight)[f - 1]) << "frame " << f;
    VexoNextFrame(p.h());
  }
}

TEST_F(AsyncDecode, RefusedThreadListsQueueNothingAndLeaveTheFrameToVexoDoFrame) {
  const EncodedMovie& mv = GetMovie(kFour);
  ASSERT_EQ(VexoRequestStopAsyncThread(5), 1u);  // stop requested, not yet waited for
  ASSERT_EQ(VexoRequestStopAsyncThread(6), 1u);
  ASSERT_EQ(VexoWaitStopAsyncThread(6), 1u);  // not started any more
  struct Case {
    std::vector<int32_t> list;
    int32_t count;
    const char* error;  // null: no text
  };
  const Case cases[] = {
      {{0, 7}, 2, "Out of range thread number."},
      {{-1}, 1, "Out of range thread number."},
      {{1, 2, 3, 4, 0, 1, 2, 3, 9}, 9, "Out of range thread number."},  // checked beyond the eighth
      {{0, 6}, 2, "Thread number not started."},
      {{5, 1}, 2, "Thread number not started."},  // takes no new work once its stop was requested
      {{0}, 0, nullptr},
      {{0}, -3, nullptr},
  };
  Player p(mv.image, Source::kMemory, true);
  for (uint32_t f = 1; f <= std::size(cases); ++f) {
    const Case& c = cases[f - 1];
    SCOPED_TRACE("case " + std::to_string(f));
    VexoSetError("");
    EXPECT_EQ(VexoDoFrameAsyncMulti(p.h(), c.list.data(), c.count), 0u);
    EXPECT_STREQ(VexoGetError(), c.error ? c.error : "");
    EXPECT_EQ(VexoDoFrameAsyncWait(p.h(), 0), 1u) << "nothing may be outstanding";
    // Every slice is still there for the game's own decode.
    VexoDoFrame(p.h());
    ASSERT_EQ(p.h()->PreviousFrame, f);
    ASSERT_TRUE(p.Decoded() == Reference(kFour)[f - 1]);
    VexoNextFrame(p.h());
  }
  EXPECT_EQ(VexoDoFrameAsync(nullptr, 0, 1), 0u);
  EXPECT_EQ(VexoDoFrameAsyncMulti(p.h(), nullptr, 2), 0u);
  EXPECT_EQ(VexoDoFrameAsyncWait(nullptr, -1), 1u);
  EXPECT_EQ(VexoDoFrameAsync(p.h(), 9, 9), 0u);
  ASSERT_EQ(VexoStartAsyncThread(6), 1u);  // for the tear-down
}

TEST_F(AsyncDecode, WaitsWithTimeOutsZeroPositiveAndNegative) {
  const EncodedMovie& mv = GetMovie(kEight);
  Player p(mv.image, Source::kMemory, true);
  EXPECT_EQ(VexoDoFrameAsyncWait(p.h(), 0), 1u) << "nothing queued";
  const int32_t timeouts[] = {0, 1, 999, 50000, -1, -77};
  for (uint32_t f = 1; f <= std::size(timeouts); ++f) {
    const int32_t timeout = timeouts[f - 1];
    SCOPED_TRACE("time-out " + std::to_string(timeout));
    ASSERT_EQ(VexoDoFrameAsync(p.h(), 1, 2), 1u);
    uint32_t rounds = 0;
    while (VexoDoFrameAsyncWait(p.h(), timeout) == 0) {
      ASSERT_GE(timeout, 0) << "a negative time-out waits until the frame is done";
      ASSERT_LT(++rounds, 1000000u);
    }
    ASSERT_EQ(p.h()->PreviousFrame, f);
    ASSERT_TRUE(p.Decoded() == Reference(kEight)[f - 1]);
    VexoNextFrame(p.h());
  }
}

TEST_F(AsyncDecode, ClosingWithAFrameInFlightWaitsForItAndTheThreadsCarryOn) {
  const EncodedMovie& mv = GetMovie(kEight);
  for (int round = 0; round < 3; ++round) {
    // Requests of a second movie queued ahead keep the threads busy while the first closes.
    Player other(GetMovie(kFour).image, Source::kMemory, true);
    auto p = std::make_unique<Player>(mv.image, round == 1 ? Source::kFile : Source::kMemory, true);
    ASSERT_EQ(VexoDoFrameAsyncMulti(other.h(), kAllThreads, 3), 1u);
    ASSERT_EQ(VexoDoFrameAsyncMulti(p->h(), kAllThreads, 7), 1u);
    p.reset();  // VexoClose
    ASSERT_EQ(VexoDoFrameAsyncWait(other.h(), -1), 1u);
    ASSERT_TRUE(other.Decoded() == Reference(kFour)[0]);
  }
  // The threads serve new movies as before.
  Player p(mv.image, Source::kMemory, true);
  for (uint32_t f = 1; f <= 3; ++f) {
    ASSERT_EQ(VexoDoFrameAsyncMulti(p.h(), kAllThreads, 7), 1u);
    ASSERT_EQ(VexoDoFrameAsyncWait(p.h(), -1), 1u);
    ASSERT_TRUE(p.Decoded() == Reference(kEight)[f - 1]);
    VexoNextFrame(p.h());
  }
}

TEST_F(AsyncDecode, StoppingThreadsWithRepliesUncollectedLosesNoFrame) {
  const EncodedMovie& mv = GetMovie(kFour);
  Player p(mv.image, Source::kMemory, true);
  ASSERT_EQ(VexoDoFrameAsync(p.h(), 3, 4), 1u);
  // The threads finish what was queued before their stop message; the movie collects it later.
  const int32_t two[2] = {3, 4};
  ASSERT_EQ(VexoRequestStopAsyncThreadsMulti(two, 2), 1u);
  ASSERT_EQ(VexoWaitStopAsyncThreadsMulti(two, 2), 1u);
  // The numbers are started anew before the movie collects: the replies the old threads left
  // must not be looked for on the new ones (a wait without limit would never return).
  ASSERT_EQ(VexoStartAsyncThread(3), 1u);
  ASSERT_EQ(VexoStartAsyncThread(4), 1u);
  ASSERT_EQ(VexoDoFrameAsyncWait(p.h(), 5000000), 1u);
  ASSERT_EQ(p.h()->PreviousFrame, 1u);
  ASSERT_TRUE(p.Decoded() == Reference(kFour)[0]);
  VexoNextFrame(p.h());
  ASSERT_EQ(VexoDoFrameAsync(p.h(), 3, 4), 1u);
  ASSERT_EQ(VexoDoFrameAsyncWait(p.h(), -1), 1u);
  ASSERT_TRUE(p.Decoded() == Reference(kFour)[1]);
}

TEST_F(AsyncDecode, AMovieThatCannotBeSplitGoesToOneThreadWhole) {
  const EncodedMovie& mv = GetMovie(kEight);
  Player p(mv.image, Source::kMemory, true, VEXO_OPEN_WHOLE_FRAMES);
  ASSERT_NE(p.h()->OpenFlagWord & VEXO_OPEN_WHOLE_FRAMES, 0u);
  for (uint32_t f = 1; f <= mv.c.frames; ++f) {
    ASSERT_EQ(VexoDoFrameAsyncMulti(p.h(), kAllThreads, 7), 1u);
    // One request for all eight slices, on the first of the (equally idle) threads.
    uint32_t* slots = ToMovie(p.h())->AsyncBusy;
    EXPECT_EQ(AtomicLoad(&slots[0]) & ~0x100u, 0x200u) << "frame " << f;
    for (uint32_t i = 1; i < 8; ++i) EXPECT_EQ(AtomicLoad(&slots[i]), 0u) << "slot " << i;
    ASSERT_EQ(VexoDoFrameAsyncWait(p.h(), -1), 1u);
    ASSERT_TRUE(p.Decoded() == Reference(kEight)[f - 1]) << "frame " << f;
    VexoNextFrame(p.h());
  }
}

}  // namespace
}  // namespace vexo::public_api
