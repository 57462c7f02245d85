// The decode threads' message queue: fixed-size messages through the 256-byte ring, a full
// ring, phantom wake-ups and a writer that waits for room.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "async/async_queue.h"
#include "runtime/lock.h"

namespace vexo {
namespace {

class Queue : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(AsyncQueueCreate(&q_), AsyncQueueCreated::kOk); }
  void TearDown() override { AsyncQueueDestroy(&q_); }
  AsyncQueue q_;
};

TEST_F(Queue, MessagesComeOutInOrderAcrossTheRingEnd) {
  // 24-byte messages do not divide 256, so the ring wraps inside a message.
  for (uint64_t round = 0; round < 40; ++round) {
    const uint64_t in[3] = {round, ~round, round * 77};
    ASSERT_TRUE(AsyncQueuePost(&q_, in, sizeof(in)));
    uint64_t out[3] = {};
    ASSERT_EQ(AsyncQueueTake(&q_, 0, out, sizeof(out)), AsyncTaken::kMessage);
    EXPECT_EQ(out[0], in[0]);
    EXPECT_EQ(out[1], in[1]);
    EXPECT_EQ(out[2], in[2]);
  }
  EXPECT_EQ(AsyncQueueFree(&q_), kAsyncRingBytes);
}

TEST_F(Queue, HoldsThirtyTwoRequestsOrSixteenReplies) {
  const uint64_t request = 0x1234500;
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(AsyncQueuePost(&q_, &request, 8)) << i;
  EXPECT_EQ(AsyncQueueFree(&q_), 0u);
  EXPECT_FALSE(AsyncQueuePost(&q_, &request, 8));
  uint64_t out = 0;
  for (int i = 0; i < 32; ++i) ASSERT_EQ(AsyncQueueTake(&q_, 0, &out, 8), AsyncTaken::kMessage);
  EXPECT_EQ(AsyncQueueTake(&q_, 0, &out, 8), AsyncTaken::kNothing);

  const uint64_t reply[2] = {1, 2};
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(AsyncQueuePost(&q_, reply, 16));
  EXPECT_FALSE(AsyncQueuePost(&q_, reply, 16));
}

TEST_F(Queue, PhantomWakeUpsCarryNoDataAndAreCapped) {
  uint64_t out = 7;
  for (int i = 0; i < 20; ++i) AsyncQueueWake(&q_);
  // Only 16 wake-ups are kept; each is taken as a message without data.
  for (int i = 0; i < 16; ++i) ASSERT_EQ(AsyncQueueTake(&q_, 0, &out, 8), AsyncTaken::kPhantom) << i;
  EXPECT_EQ(AsyncQueueTake(&q_, 0, &out, 8), AsyncTaken::kNothing);
  EXPECT_EQ(out, 7u);
  // A wake-up taken before a real message's own count leaves that count as a phantom.
  const uint64_t message = 99;
  AsyncQueueWake(&q_);
  ASSERT_TRUE(AsyncQueuePost(&q_, &message, 8));
  EXPECT_EQ(AsyncQueueTake(&q_, 0, &out, 8), AsyncTaken::kMessage);
  EXPECT_EQ(out, 99u);
  EXPECT_EQ(AsyncQueueTake(&q_, 0, &out, 8), AsyncTaken::kPhantom);
}

TEST_F(Queue, TakeWaitsForItsTimeOutThenForAWriter) {
  uint64_t out = 0;
  EXPECT_EQ(AsyncQueueTake(&q_, 5, &out, 8), AsyncTaken::kNothing);
  std::thread writer([&] {
    const uint64_t v = 42;
    AsyncQueuePost(&q_, &v, 8);
  });
  EXPECT_EQ(AsyncQueueTake(&q_, kWaitForever, &out, 8), AsyncTaken::kMessage);
  EXPECT_EQ(out, 42u);
  writer.join();
}

TEST_F(Queue, AWriterBlockedOnAFullRingGetsEveryMessageThrough) {
  // The writer fills the ring again and again and waits for room each time; nothing is lost or
  // reordered.
  constexpr uint64_t kMessages = 2000;
  std::thread writer([&] {
    for (uint64_t i = 1; i <= kMessages; ++i) {
      const uint64_t m[2] = {i, i * 3};
      while (!AsyncQueuePost(&q_, m, 16)) AsyncQueueWaitForSpace(&q_);
    }
  });
  for (uint64_t i = 1; i <= kMessages; ++i) {
    uint64_t m[2] = {};
    ASSERT_EQ(AsyncQueueTake(&q_, kWaitForever, m, 16), AsyncTaken::kMessage);
    ASSERT_EQ(m[0], i);
    ASSERT_EQ(m[1], i * 3);
  }
  writer.join();
}

}  // namespace
}  // namespace vexo
