// A frame's slice ranges on the decode threads, with a stand-in for the player whose decode can
// be held: slots through queue, reply and wait; time-outs; a full request queue; replies taken
// by the waiter of another movie; several game threads waiting on one thread's replies.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "async/async_frames.h"
#include "async/async_threads.h"
#include "runtime/atomic.h"
#include "vexo.h"

namespace vexo {
namespace {

struct alignas(256) FakeMovie {
  uint32_t Slots[kAsyncSlotCount] = {};
  std::atomic<uint32_t> Decoded{0};  // ranges decoded, one bit per first slice
};

// The decode threads' work can be held until the test lets it go.
std::mutex g_mutex;
std::condition_variable g_changed;
bool g_hold = false;
std::atomic<int> g_entered{0};  // decodes begun

uint64_t Decode(void* movie, uint32_t range) {
  g_entered++;
  {
    std::unique_lock<std::mutex> lock(g_mutex);
    g_changed.wait(lock, [] { return !g_hold; });
  }
  static_cast<FakeMovie*>(movie)->Decoded.fetch_or(1u << (range & 0xF));
  return range;
}
uint32_t* SlotsOf(void* movie) { return static_cast<FakeMovie*>(movie)->Slots; }
const AsyncClient kClient{Decode, SlotsOf};

void Hold(bool on) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_hold = on;
  g_changed.notify_all();
}

uint32_t Slot(FakeMovie& m, uint32_t i) { return AtomicLoad(&m.Slots[i]); }

class AsyncFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    AsyncSetClient(&kClient);
    for (int32_t n = 0; n < 3; ++n) ASSERT_EQ(AsyncStartThread(n), 1u);
  }
  void TearDown() override {
    Hold(false);
    for (int32_t n = 0; n < 3; ++n) {
      EXPECT_EQ(AsyncRequestStop(n), 1u);
      EXPECT_EQ(AsyncWaitStop(n), 1u);
    }
  }
};

TEST_F(AsyncFrames, SlotsFollowARangeFromQueueToReplyAndTimeOutsAreKept) {
  FakeMovie m;
  Hold(true);
  ASSERT_TRUE(AsyncQueueRange(2, &m, m.Slots, 0x3 | (2 << 4)));  // slices 3-4 on thread 2
  EXPECT_EQ(Slot(m, 3), 0x302u);
  EXPECT_TRUE(AsyncSlotsBusy(m.Slots));
  EXPECT_FALSE(AsyncAwaitReplies(&m, m.Slots, 0));
  EXPECT_FALSE(AsyncAwaitReplies(&m, m.Slots, 1));
  EXPECT_FALSE(AsyncAwaitReplies(&m, m.Slots, 20000));
  EXPECT_EQ(Slot(m, 3), 0x302u);
  Hold(false);
  EXPECT_TRUE(AsyncAwaitReplies(&m, m.Slots, -1));
  EXPECT_EQ(Slot(m, 3), 0x202u) << "queued, answered";
  EXPECT_EQ(m.Decoded.load(), 1u << 3);
  EXPECT_TRUE(AsyncAwaitReplies(&m, m.Slots, 0));
}

TEST_F(AsyncFrames, AFullRequestQueueIsDrainedUntilTheRequestFits) {
  // 40 movies on one thread: while it is held on the first, 32 more requests fill its queue;
  // once it runs, 16 replies fill the reply queue; queuing the rest takes replies on the way.
  std::vector<FakeMovie> movies(40);
  Hold(true);
  g_entered = 0;
  ASSERT_TRUE(AsyncQueueRange(1, &movies[0], movies[0].Slots, 0x10));
  while (g_entered.load() < 1) std::this_thread::yield();
  for (int i = 1; i < 33; ++i) ASSERT_TRUE(AsyncQueueRange(1, &movies[i], movies[i].Slots, 0x10));
  EXPECT_EQ(AsyncRequestSpace(1), 0u);
  std::thread release([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Hold(false);
  });
  for (int i = 33; i < 40; ++i) ASSERT_TRUE(AsyncQueueRange(1, &movies[i], movies[i].Slots, 0x10));
  release.join();
  for (FakeMovie& m : movies) {
    ASSERT_TRUE(AsyncAwaitReplies(&m, m.Slots, -1));
    EXPECT_EQ(Slot(m, 0), 0x201u);
    EXPECT_EQ(m.Decoded.load(), 1u);
  }
}

TEST_F(AsyncFrames, RepliesForAnotherMovieClearThatMoviesSlots) {
  FakeMovie a, b;
  ASSERT_TRUE(AsyncQueueRange(0, &a, a.Slots, 0x10));
  ASSERT_TRUE(AsyncQueueRange(0, &b, b.Slots, 0x21));
  // Waiting for b takes a's reply too (it comes first on the shared queue).
  ASSERT_TRUE(AsyncAwaitReplies(&b, b.Slots, -1));
  ASSERT_TRUE(AsyncAwaitReplies(&a, a.Slots, 0));
  EXPECT_EQ(Slot(a, 0), 0x200u);
  EXPECT_EQ(Slot(b, 1), 0x200u);
}

TEST_F(AsyncFrames, OrderingChecksEveryNumberAndPrefersTheEmptiestQueue) {
  FakeMovie m[4];
  Hold(true);
  g_entered = 0;
  ASSERT_TRUE(AsyncQueueRange(0, &m[0], m[0].Slots, 0x10));
  ASSERT_TRUE(AsyncQueueRange(0, &m[1], m[1].Slots, 0x10));
  ASSERT_TRUE(AsyncQueueRange(2, &m[2], m[2].Slots, 0x10));
  while (g_entered.load() < 2) std::this_thread::yield();
  // Free request space now: thread 0 248 (one request waits behind the held one), threads 1
  // and 2 256 each.
  ASSERT_EQ(AsyncRequestSpace(0), 248u);
  int32_t ordered[kAsyncMostThreadsPerFrame] = {};
  const int32_t list[3] = {0, 2, 1};
  ASSERT_EQ(AsyncOrderThreads(list, 3, ordered), 3);
  EXPECT_EQ(ordered[0], 2);
  EXPECT_EQ(ordered[1], 1);
  EXPECT_EQ(ordered[2], 0);
  const int32_t many[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(AsyncOrderThreads(many, 10, ordered), 8) << "at most eight are used";
  VexoSetError("");
  const int32_t bad[2] = {1, 70000};
  EXPECT_EQ(AsyncOrderThreads(bad, 2, ordered), 0);
  EXPECT_STREQ(VexoGetError(), kAsyncErrOutOfRange);
  const int32_t idle[1] = {4};
  EXPECT_EQ(AsyncOrderThreads(idle, 1, ordered), 0);
  EXPECT_STREQ(VexoGetError(), kAsyncErrNotStarted);
  Hold(false);
  for (FakeMovie& f : m) EXPECT_TRUE(AsyncAwaitReplies(&f, f.Slots, -1));
}

TEST_F(AsyncFrames, GameThreadsWaitingOnOneReplyQueueAllGetTheirFrames) {
  // Four game threads, each with its own movie, all on thread 0 and all waiting without limit:
  // one waiter often takes another's reply (and the wake-up that follows it), and every waiter
  // must still come back.
  constexpr int kWaiters = 4;
  constexpr int kFrames = 400;
  std::vector<std::thread> waiters;
  std::atomic<int> failures{0};
  for (int w = 0; w < kWaiters; ++w) {
    waiters.emplace_back([&] {
      FakeMovie m;
      for (int f = 0; f < kFrames; ++f) {
        const uint32_t range = uint32_t(f % 8) | (1u << 4);
        if (!AsyncQueueRange(0, &m, m.Slots, range) || !AsyncAwaitReplies(&m, m.Slots, -1)) failures++;
        if (Slot(m, range & 0xF) != 0x200u) failures++;
        for (uint32_t& s : m.Slots) AtomicStore(&s, 0u);
      }
    });
  }
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace vexo
