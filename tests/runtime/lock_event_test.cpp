// Recursive spin-then-block lock and counting event, across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "runtime/event.h"
#include "runtime/lock.h"
#include "runtime/thread.h"

namespace vexo {
namespace {

// Tries the lock from another thread; releases it again when it got it.
bool TryFromOtherThread(LockRecord* lock, uint32_t ms) {
  bool got = false;
  std::thread t([&] {
    got = LockTry(lock, ms);
    if (got) Unlock(lock);
  });
  t.join();
  return got;
}

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LockCreate(&lock_)); }
  void TearDown() override { LockDestroy(&lock_); }
  LockRecord lock_{};
};

TEST_F(LockTest, RecordLayoutNotesItsWorkingPart) {
  // Working part at the first 16-byte boundary, its address in the last 8 bytes.
  uint64_t noted;
  std::memcpy(&noted, lock_.Bytes + 120, 8);
  EXPECT_EQ(noted, (reinterpret_cast<uintptr_t>(&lock_) + 15) & ~uintptr_t{15});
  alignas(16) uint8_t storage[136];
  LockRecord* shifted = reinterpret_cast<LockRecord*>(storage + 8);
  ASSERT_TRUE(LockCreate(shifted));
  Lock(shifted);
  EXPECT_FALSE(TryFromOtherThread(shifted, 0));
  Unlock(shifted);
  LockDestroy(shifted);
}

TEST_F(LockTest, ThreeLocksNeedThreeUnlocks) {
  Lock(&lock_);
  Lock(&lock_);
  EXPECT_TRUE(LockTry(&lock_, 0));  // the owner deepens the recursion at once
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(TryFromOtherThread(&lock_, 0));
    Unlock(&lock_);
  }
  EXPECT_FALSE(TryFromOtherThread(&lock_, 0));
  Unlock(&lock_);
  EXPECT_TRUE(TryFromOtherThread(&lock_, 0));
}

TEST_F(LockTest, TimeOutFailsWhileHeldAndSucceedsWhenReleased) {
  Lock(&lock_);
  EXPECT_FALSE(TryFromOtherThread(&lock_, 30));
  // A waiter with a long time-out is woken by the final unlock.
  std::atomic<int> state{0};
  std::thread waiter([&] {
    state = 1;
    const bool got = LockTry(&lock_, 10000);
    state = got ? 2 : 3;
    if (got) Unlock(&lock_);
  });
  while (state.load() == 0) SleepMs(1);
  SleepMs(20);  // let it reach the condition
  EXPECT_EQ(state.load(), 1);
  Unlock(&lock_);
  waiter.join();
  EXPECT_EQ(state.load(), 2);
}

TEST_F(LockTest, UnlockByAnotherThreadIsIgnored) {
  Lock(&lock_);
  std::thread([&] { Unlock(&lock_); }).join();
  EXPECT_FALSE(TryFromOtherThread(&lock_, 0));
  Unlock(&lock_);
  Unlock(&lock_);  // one unlock too many does nothing
  EXPECT_TRUE(TryFromOtherThread(&lock_, 0));
}

TEST_F(LockTest, ContendedCounterStaysExact) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  uint64_t counter = 0;  // guarded by the lock only
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if (t == 0 && (i & 7) == 0) {
          while (!LockTry(&lock_, 1)) {
          }
        } else {
          Lock(&lock_);
        }
        Lock(&lock_);  // nested
        counter += 1;
        Unlock(&lock_);
        Unlock(&lock_);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, static_cast<uint64_t>(kThreads) * kRounds);
}

class EventTest : public ::testing::Test {
 protected:
  void TearDown() override { EventDestroy(&event_); }
  EventRecord event_{};
};

TEST_F(EventTest, CountsAndPolls) {
  ASSERT_TRUE(EventCreate(&event_, 2));
  EXPECT_TRUE(EventWait(&event_, 0));
  EXPECT_TRUE(EventWait(&event_, kWaitForever));
  EXPECT_FALSE(EventWait(&event_, 0));
  EventSignal(&event_, 0);
  EventSignal(&event_, -3);
  EXPECT_FALSE(EventWait(&event_, 0));
  EventSignal(&event_, 1);
  EXPECT_TRUE(EventWait(&event_, 20));
  EXPECT_FALSE(EventWait(&event_, 20));  // times out with nothing to take
}

TEST_F(EventTest, SignalWakesWaiters) {
  ASSERT_TRUE(EventCreate(&event_, 0));
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, i] {
      if (EventWait(&event_, i == 0 ? kWaitForever : 10000)) woken += 1;
    });
  }
  SleepMs(20);
  EXPECT_EQ(woken.load(), 0);
  EventSignal(&event_, 1);
  EventSignal(&event_, 2);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3);
  EXPECT_FALSE(EventWait(&event_, 0));
}

// Waiters that poll before they sleep: a count signalled while they poll and one signalled
// after they fell asleep are each taken exactly once, and a bounded wait still times out.
TEST_F(EventTest, PollingWaitersTakeEachCountOnce) {
  ASSERT_TRUE(EventCreate(&event_, 0));
  EXPECT_FALSE(EventWait(&event_, 5, 200));
  constexpr int kWaiters = 3, kRounds = 200;
  std::atomic<int> taken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r)
        if (EventWait(&event_, kWaitForever, 200)) taken += 1;
    });
  }
  for (int r = 0; r < kWaiters * kRounds; ++r) {
    EventSignal(&event_, 1);
    if (r % 50 == 0) SleepMs(2);  // now and then after the waiters' poll has run out
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(taken.load(), kWaiters * kRounds);
  EXPECT_FALSE(EventWait(&event_, 0, 200));
}

TEST_F(EventTest, DestroyOnlyOnce) {
  ASSERT_TRUE(EventCreate(&event_, 0));
  EventDestroy(&event_);
  EventDestroy(&event_);  // the tag is gone: nothing happens
  EventRecord never{};
  EventDestroy(&never);
}

}  // namespace
}  // namespace vexo
