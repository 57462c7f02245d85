// The decode threads over many frames: rounds of start, several movies played at once from
// their own game threads on shared decode threads (each frame checked), each movie closed with
// a frame in flight, stop; then the next round starts the threads again. The suite runs a short
// loop; VEXO_ASYNC_SOAK_FRAMES sets the frames per movie for a long one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "public_api/movie_fixture.h"

namespace vexo::public_api {
namespace {

const MovieCase kSoakMovies[] = {
    {160, 128, 9, 0, 4, 70, true},  // 2 slices, alpha plane
    {200, 136, 7, 1, 3, 85},        // 3 slices
    {256, 256, 6, 3, 3, 60},        // 8 slices
};
constexpr int kRounds = 4;

uint64_t Hash(const Planes& planes) {
  uint64_t h = 1469598103934665603ull;
  for (const std::vector<uint8_t>& p : planes.p)
    for (uint8_t b : p) h = (h ^ b) * 1099511628211ull;
  return h;
}

uint32_t FramesPerMovie() {
  const char* env = std::getenv("VEXO_ASYNC_SOAK_FRAMES");
  const long n = env ? std::strtol(env, nullptr, 10) : 0;
  return n > 0 ? uint32_t(n) : 48;
}

TEST(AsyncSoak, StartPlayManyMoviesCloseInFlightStopRestart) {
  const uint32_t per_round = FramesPerMovie() / kRounds + 1;
  std::vector<std::vector<uint64_t>> want;
  for (const MovieCase& c : kSoakMovies) {
    const EncodedMovie& mv = GetMovie(c);
    Player p(mv.image, Source::kMemory, true);
    want.emplace_back();
    for (uint32_t f = 1; f <= c.frames; ++f) {
      VexoDoFrame(p.h());
      want.back().push_back(Hash(p.Decoded()));
      VexoNextFrame(p.h());
    }
  }
  std::atomic<uint32_t> wrong{0}, refused{0}, frames{0};
  for (int round = 0; round < kRounds; ++round) {
    // Rounds use different sets of threads.
    const int32_t first = round % 2, count = round % 2 ? 6 : 7;
    std::vector<int32_t> started;
    for (int32_t n = first; n < first + count; ++n) {
      ASSERT_EQ(VexoStartAsyncThread(n), 1u) << "round " << round << " thread " << n;
      started.push_back(n);
    }
    std::vector<std::unique_ptr<Player>> players;
    for (const MovieCase& c : kSoakMovies) players.push_back(std::make_unique<Player>(GetMovie(c).image, Source::kMemory, true));
    std::vector<std::thread> games;
    for (size_t i = 0; i < players.size(); ++i) {
      games.emplace_back([&, i] {
        std::unique_ptr<Player> p = std::move(players[i]);
        const HVEXO h = p->h();
        for (uint32_t k = 0; k < per_round; ++k) {
          // Each frame on a different selection of the shared threads, one to all of them.
          const int32_t workers = int32_t(1 + (k + i) % started.size());
          const int32_t* list = started.data() + (k % (started.size() - workers + 1));
          const uint32_t f = h->CurrentFrame;
          if (VexoDoFrameAsyncMulti(h, list, workers) != 1) {
            refused++;
            return;
          }
          // Collected without limit, by polling, or with a time-out that may run out.
          if (k % 3 == 1) {
            while (!VexoDoFrameAsyncWait(h, 0)) std::this_thread::yield();
          } else if (k % 3 == 2) {
            while (!VexoDoFrameAsyncWait(h, 200)) {
            }
          } else {
            VexoDoFrameAsyncWait(h, -1);
          }
          if (h->PreviousFrame != f || Hash(p->Decoded()) != want[i][f - 1]) wrong++;
          frames++;
          VexoNextFrame(h);
        }
        // Closed with a frame in flight.
        if (VexoDoFrameAsyncMulti(h, started.data(), int32_t(started.size())) != 1) refused++;
      });
    }
    for (std::thread& t : games) t.join();
    ASSERT_EQ(VexoRequestStopAsyncThreadsMulti(started.data(), int32_t(started.size())), 1u);
    ASSERT_EQ(VexoWaitStopAsyncThreadsMulti(started.data(), int32_t(started.size())), 1u);
  }
  EXPECT_EQ(wrong.load(), 0u);
  EXPECT_EQ(refused.load(), 0u);
  EXPECT_EQ(frames.load(), uint32_t(kRounds) * per_round * std::size(kSoakMovies));
}

}  // namespace
}  // namespace vexo::public_api
