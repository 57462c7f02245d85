// Raw allocator (header bytes, game allocator pair) and block allocator.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "runtime/memory.h"

namespace vexo {
namespace {

// Drives the raw allocator and the block allocator, reading the two bytes just before a returned
// pointer: the distance back to the raw block and a code for who supplied it. The counting heap
// functions stand in for a game's allocator pair, and their counters are static so that plain
// functions can reach them. The fixture clears the counters before each test and removes the pair
// afterwards, so a later test does not allocate through it by accident.
struct GameHeap {
  static inline int allocs = 0;
  static inline int frees = 0;
  static inline std::vector<void*> freed;
  static void* Allocate(uint64_t bytes) {
    ++allocs;
    return std::malloc(bytes);
  }
  static void Free(void* p) {
    ++frees;
    freed.push_back(p);
    std::free(p);
  }
  static void* Null(uint64_t) {
    ++allocs;
    return nullptr;
  }
  static void* AllOnes(uint64_t) {
    ++allocs;
    return reinterpret_cast<void*>(~uintptr_t{0});
  }
  static void Reset() {
    allocs = frees = 0;
    freed.clear();
  }
};

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { GameHeap::Reset(); }
  void TearDown() override { SetGameAllocator(nullptr, nullptr); }
};

uint8_t Distance(void* p) { return static_cast<uint8_t*>(p)[-1]; }
uint8_t Kind(void* p) { return static_cast<uint8_t*>(p)[-2]; }

TEST_F(MemoryTest, PlatformBlockIsAlignedWithHeader) {
  for (uint64_t size : {1ull, 31ull, 32ull, 33ull, 4096ull}) {
    void* p = RawAlloc(size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
    // Exactly one multiple of 32 lies 33 to 64 bytes past the raw block. A raw block 16 bytes past
    // a boundary gives 48, one on a boundary gives 64.
    EXPECT_GE(Distance(p), 33);
    EXPECT_LE(Distance(p), 64);
    EXPECT_EQ(Kind(p), 0);
    static_cast<uint8_t*>(p)[size - 1] = 0xAB;  // the whole size is usable
    RawFree(p);
  }
  RawFree(nullptr);
}

TEST_F(MemoryTest, RefusedSizes) {
  EXPECT_EQ(RawAlloc(0), nullptr);
  EXPECT_EQ(RawAlloc(0xFFFFFFFFull), nullptr);
  EXPECT_EQ(RawAlloc(~0ull), nullptr);       // size + 64 would wrap
  // The smallest size that wraps: 2^64 - 64 plus 64 is 0.
  EXPECT_EQ(RawAlloc(~0ull - 63), nullptr);
}

TEST_F(MemoryTest, GameAllocatorServesAndItsOwnFreeReleases) {
  SetGameAllocator(GameHeap::Allocate, GameHeap::Free);
  void* p = RawAlloc(100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
  EXPECT_EQ(Kind(p), 3);
  EXPECT_EQ(GameHeap::allocs, 1);
  // Changing the pair later does not change who frees the older block.
  SetGameAllocator(nullptr, nullptr);
  void* q = RawAlloc(100);
  EXPECT_EQ(Kind(q), 0);
  // Worked out before the free, because the distance byte lies inside the block being released.
  // The game's free must get this raw start, not the aligned pointer.
  uint8_t* raw = static_cast<uint8_t*>(p) - Distance(p);
  RawFree(p);
  ASSERT_EQ(GameHeap::frees, 1);
  EXPECT_EQ(GameHeap::freed[0], raw);
  RawFree(q);
  EXPECT_EQ(GameHeap::frees, 1);
}

TEST_F(MemoryTest, GameAllocatorNullFallsBackAllOnesFails) {
  SetGameAllocator(GameHeap::Null, GameHeap::Free);
  void* p = RawAlloc(64);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Kind(p), 0);
  RawFree(p);
  EXPECT_EQ(GameHeap::frees, 0);  // the platform's block went back to the platform

  SetGameAllocator(GameHeap::AllOnes, GameHeap::Free);
  EXPECT_EQ(RawAlloc(64), nullptr);
  // One call went to Null and one to AllOnes; the counters are not reset in between.
  EXPECT_EQ(GameHeap::allocs, 2);
  BlockAllocatorN<4> b;
  void* slot = nullptr;
  BlockAdd(b.get(), &slot, 100);
  EXPECT_EQ(BlockAllocate(b.get(), 32), nullptr);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(BlockTotal(b.get()), 0u);
}

TEST_F(MemoryTest, GameAllocatorWithoutFreeFunctionIsNeverFreedByThePlatform) {
  static uint8_t arena[256];
  // A base one byte off alignment still fits: at most 1 + 64 + 8 = 73 of the 256 bytes are
  // touched.
  SetGameAllocator([](uint64_t) -> void* { return arena + 1; }, nullptr);
  void* p = RawAlloc(8);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Kind(p), 3);
  RawFree(p);  // must not hand a static array to the platform's free
}

TEST_F(MemoryTest, BlockAllocatorStaggerWorkedExample) {
  BlockAllocatorN<32> b;
  void* first = nullptr;
  void* second = nullptr;
  BlockAdd(b.get(), &first, 100);
  EXPECT_EQ(BlockTotal(b.get()), 1056u);  // 128 + 32 * 29
  BlockAdd(b.get(), &second, 40);
  // 40 rounds up to 64, just as 100 rounded up to 128 before its extra 928 bytes.
  EXPECT_EQ(BlockTotal(b.get()), 1120u);  // + 64
  EXPECT_EQ(b.Record.Sizes[0], 1056u);
  EXPECT_EQ(b.Record.Sizes[1], 64u);

  uint8_t* block = static_cast<uint8_t*>(BlockAllocate(b.get(), 10));  // base rounds to 32
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(first, block + 32);
  // The second buffer starts at 32 + 1056 = 1088, so its byte 63 is byte 1151, the last of 32 +
  // 1120.
  EXPECT_EQ(second, block + 32 + 1056);
  static_cast<uint8_t*>(second)[63] = 1;  // last byte of the last sub-buffer is inside
  // A successful allocation empties the record, so the same sizes are not reserved twice.
  EXPECT_EQ(BlockTotal(b.get()), 0u);
  EXPECT_EQ(b.Record.Count, 0u);
  RawFree(block);
}

TEST_F(MemoryTest, BlockAllocatorWithoutRecordAndHugeSizes) {
  void* p = BlockAllocate(nullptr, 1);
  ASSERT_NE(p, nullptr);
  RawFree(p);
  EXPECT_EQ(BlockTotal(nullptr), 0u);
  EXPECT_EQ(BlockAllocate(nullptr, ~0ull), nullptr);

  // A size that cannot be reserved makes the allocation fail and leaves a clean record.
  BlockAllocatorN<4> b;
  void* slot = nullptr;
  BlockAdd(b.get(), &slot, ~0ull - 8);
  // Rounding this size up to 32 would wrap to 0. The total sticks at the largest value instead, so
  // the allocation fails rather than returning a block that is too small.
  EXPECT_EQ(BlockTotal(b.get()), ~0ull);
  EXPECT_EQ(BlockAllocate(b.get(), 32), nullptr);
  EXPECT_EQ(slot, nullptr);
  BlockAdd(b.get(), &slot, 32);
  void* q = BlockAllocate(b.get(), 32);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(slot, static_cast<uint8_t*>(q) + 32);
  RawFree(q);
}

TEST_F(MemoryTest, BlockAllocatorBeyondCapacityStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // other tests leave threads behind
  BlockAllocatorN<1> b;
  void* slots[2];
  BlockAdd(b.get(), &slots[0], 8);
  // The death check runs the second add in a child process, so the stop does not end the test
  // program itself.
  EXPECT_DEATH(BlockAdd(b.get(), &slots[1], 8), "");
}

}  // namespace
}  // namespace vexo
