// The exported runtime utilities a game or sound driver calls: allocator, locks, clock, IDs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "core/globals.h"
#include "runtime/atomic.h"
#include "runtime/thread.h"
#include "vexo.h"

namespace {

// Exercises the exported runtime calls as a game would: allocation through replaceable callbacks,
// recursive locks with time-outs, the clock, platform queries and the sound lock. A count of game
// frees shows which allocator released a block. Lock checks use a second thread, because the owner
// may always lock again. The allocator pair, the global locks and the sound thread record are
// process-wide, so tests put back the allocator and the thread record they change.
int g_game_frees = 0;
// malloc does not promise 32-byte alignment, so the alignment checked below has to come from the
// library.
void* GameAllocate(uint64_t bytes) { return std::malloc(bytes); }
void GameFree(void* p) {
  ++g_game_frees;
  std::free(p);
}
void* GameNull(uint64_t) { return nullptr; }
// An all-ones pointer is a refusal, and the allocation then fails. A null from GameNull instead
// makes the library fall back to the platform allocator.
void* GameRefuses(uint64_t) { return reinterpret_cast<void*>(~uintptr_t{0}); }

TEST(RuntimeExports, MallocIsAlignedAndFreedByItsAllocator) {
  g_game_frees = 0;
  void* platform_block = VexoUtilMalloc(1);
  ASSERT_NE(platform_block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(platform_block) % 32, 0u);
  static_cast<uint8_t*>(platform_block)[31] = 1;  // rounded up to 32 bytes

  VexoSetMemory(GameAllocate, GameFree);
  void* game_block = VexoUtilMalloc(1);
  ASSERT_NE(game_block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(game_block) % 32, 0u);
  VexoUtilFree(platform_block);  // still the platform's, though the game's pair is installed
  EXPECT_EQ(g_game_frees, 0);
  VexoSetMemory(nullptr, nullptr);
  // The default pair is back, yet the block still goes to GameFree, as each block is released by
  // the allocator that made it.
  VexoUtilFree(game_block);
  EXPECT_EQ(g_game_frees, 1);

  VexoSetMemory(GameNull, GameFree);
  void* fallback = VexoUtilMalloc(100);
  EXPECT_NE(fallback, nullptr);
  VexoUtilFree(fallback);
  VexoSetMemory(GameRefuses, GameFree);
  EXPECT_EQ(VexoUtilMalloc(100), nullptr);
  VexoSetMemory(nullptr, nullptr);
  EXPECT_EQ(VexoUtilMalloc(0), nullptr);
  VexoUtilFree(nullptr);
}

// Tries the lock from a fresh thread and releases it there if taken, since the owning thread must
// unlock. The join makes the result ready to read.
uint32_t TryOnOtherThread(VexoMutex* m, uint32_t ms) {
  uint32_t got = 0;
  std::thread([&] {
    got = VexoUtilMutexLockTimeOut(m, ms);
    if (got) VexoUtilMutexUnlock(m);
  }).join();
  return got;
}

TEST(RuntimeExports, MutexRecursionAndTimeOut) {
  VexoMutex m{};
  ASSERT_EQ(VexoUtilMutexCreate(&m, 12345), 1u);
  VexoUtilMutexLock(&m);
  EXPECT_EQ(TryOnOtherThread(&m, 0), 0u);  // returns at once
  EXPECT_EQ(TryOnOtherThread(&m, 20), 0u);
  EXPECT_EQ(VexoUtilMutexLockTimeOut(&m, 0), 1u);  // own lock: deeper recursion
  VexoUtilMutexUnlock(&m);
  // Two locks are held after the recursive one, so a single unlock must not let another thread in.
  EXPECT_EQ(TryOnOtherThread(&m, 0), 0u);
  VexoUtilMutexUnlock(&m);
  EXPECT_EQ(TryOnOtherThread(&m, 0), 1u);
  VexoUtilMutexDestroy(&m);
  EXPECT_EQ(VexoUtilMutexCreate(nullptr, 0), 0u);
  EXPECT_EQ(VexoUtilMutexLockTimeOut(nullptr, 0), 0u);
}

TEST(RuntimeExports, ClockCountsAndQueriesAnswer) {
  const uint64_t first = KelTimerRead();
  const uint64_t second = KelTimerRead();
  EXPECT_GE(second, first);
  EXPECT_EQ(VexoUtilCPUs(), 7u);
  // A marker value that refused queries must leave in place.
  uint32_t id = 0xABCD;
  EXPECT_EQ(VexoGetPlatformInfo(0, &id), 0u);
  EXPECT_EQ(VexoGetPlatformInfo(1031, &id), 0u);
  EXPECT_EQ(id, 0xABCDu);
}

TEST(RuntimeExports, SoundGlobalLockOnlyOnceTheLocksExist) {
  // Before the library-wide locks exist both calls do nothing.
  if (!vexo::G().LocksExist) {
    VexoUtilSoundGlobalUnlock();
    VexoUtilSoundGlobalLock();
    VexoUtilSoundGlobalUnlock();
  }
  // Without this the lock calls below would do nothing and the other thread would not be kept out.
  vexo::EnsureGlobalLocks();
  VexoUtilSoundGlobalLock();
  VexoUtilSoundGlobalLock();
  // Starts true, so the check passes only if the other thread really ran and was refused.
  bool other_got = true;
  std::thread([&] {
    VexoMutex* sound = reinterpret_cast<VexoMutex*>(&vexo::G().SoundGlobalLock);
    other_got = VexoUtilMutexLockTimeOut(sound, 0) != 0;
  }).join();
  EXPECT_FALSE(other_got);
  VexoUtilSoundGlobalUnlock();
  VexoUtilSoundGlobalUnlock();
}

}  // namespace

namespace {

// Keeps a thread alive until the flag is set, so its ID can be queried while it runs.
uint32_t WaitForRelease(void* flag) {
  while (!vexo::AtomicLoad(static_cast<uint32_t*>(flag))) vexo::SleepMs(1);
  return 0;
}

TEST(RuntimeExports, PlatformInfoGivesTheRunningThreadsId) {
  // Borrows the library's own sound thread record, so the test first makes sure that no sound
  // thread is using it.
  vexo::BackgroundThread& sound = vexo::G().Sound;
  ASSERT_EQ(vexo::AtomicLoad(&sound.Running), 0u) << "no sound thread runs in this test program";
  uint32_t release = 0;
  ASSERT_TRUE(vexo::ThreadCreate(&sound.Thread, WaitForRelease, &release, 0, vexo::kPriorityNormal, 0,
                                 "Vexo Snd"));
  uint32_t id = 0;
  EXPECT_EQ(VexoGetPlatformInfo(1, &id), 0u);  // created but not marked running
  vexo::AtomicStore(&sound.Running, 1u);
  EXPECT_EQ(VexoGetPlatformInfo(1, &id), 1u);
  EXPECT_EQ(id, vexo::ThreadOsId(&sound.Thread));
  EXPECT_NE(id, 0u);
  EXPECT_EQ(VexoGetPlatformInfo(2, &id), 0u);  // no reader
  // The flag lives on this stack, so the thread must end before the test returns. The checks since
  // its creation are non-fatal for that reason: none can leave early and skip the wait.
  vexo::AtomicStore(&release, 1u);
  vexo::ThreadWait(&sound.Thread);
  vexo::AtomicStore(&sound.Running, 0u);
}

}  // namespace
