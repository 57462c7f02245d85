// Threads (result, name, priority, processor), priority codes, the clock and CPU flags.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "runtime/clock.h"
#include "runtime/cpu.h"
#include "runtime/thread.h"

namespace vexo {
namespace {

// Compares the thread, priority, clock and CPU-flag calls with what the system reports or with
// fixed tables. Observe runs on the created thread and writes the name, ID, priority and allowed
// processors it finds there into a record owned by the test. No lock guards that record, so
// ThreadWait has to return before the test reads it.
struct Seen {
  char Name[32];
  uint32_t Id;
  int32_t Priority;
  int Cpus;
  int OnlyCpu;  // the one processor the thread may use, or -1
};

uint32_t Observe(void* argument) {
  Seen* s = static_cast<Seen*>(argument);
  pthread_getname_np(pthread_self(), s->Name, sizeof(s->Name));
  s->Id = static_cast<uint32_t>(CurrentThreadId());
  s->Priority = platform::ThreadCurrentPriority();
  cpu_set_t set;
  pthread_getaffinity_np(pthread_self(), sizeof(set), &set);
  s->Cpus = CPU_COUNT(&set);
  s->OnlyCpu = -1;
  // The search runs only when a single processor is allowed; otherwise OnlyCpu stays -1.
  for (int i = 0; i < CPU_SETSIZE && s->Cpus == 1; ++i) {
    if (CPU_ISSET(i, &set)) s->OnlyCpu = i;
  }
  return 42;
}

TEST(Thread, RunsNamedAndReturnsItsResult) {
  ThreadRecord record{};
  Seen seen{};
  ASSERT_TRUE(ThreadCreate(&record, Observe, &seen, 64 * 1024, kPriorityNormal, 0, "Vexo IO"));
  // Read before the wait, because the wait releases the thread and the ID then reads as 0.
  const uint32_t id = ThreadOsId(&record);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, CurrentThreadId());
  EXPECT_EQ(ThreadWait(&record), 42u);
  EXPECT_EQ(seen.Id, id);
  EXPECT_STREQ(seen.Name, "Vexo IO");
  EXPECT_EQ(ThreadOsId(&record), 0u);  // released
  EXPECT_EQ(ThreadWait(&record), 42u);  // a second wait only returns the result
  ThreadRecord never{};
  EXPECT_EQ(ThreadOsId(&never), 0u);
}

TEST(Thread, LongNameIsShortenedForTheOs) {
  ThreadRecord record{};
  Seen seen{};
  ASSERT_TRUE(ThreadCreate(&record, Observe, &seen, 0, 0, 0, "VexoAsy0-and-a-much-longer-name-than-fits"));
  ThreadWait(&record);
  // Linux allows 16 bytes with the terminator and refuses a longer name outright, so the name has
  // to be cut before it is set.
  EXPECT_STREQ(seen.Name, "VexoAsy0-and-a-");  // 15 characters
}

TEST(Thread, LowerPriorityAndOneProcessorApplyBeforeItRuns) {
  cpu_set_t mine;
  pthread_getaffinity_np(pthread_self(), sizeof(mine), &mine);
  // The test process may itself be confined to some processors, so the first one it may use is
  // picked rather than a fixed number.
  uint32_t allowed = 0;
  while (!CPU_ISSET(allowed, &mine)) ++allowed;
  ThreadRecord record{};
  Seen seen{};
  ASSERT_TRUE(ThreadCreate(&record, Observe, &seen, 0, kPriorityLowest, ProcessorChoice(allowed, true), "low"));
  ThreadWait(&record);
  if (getpriority(PRIO_PROCESS, static_cast<id_t>(getpid())) <= 9) {
    EXPECT_EQ(seen.Priority, -2);  // else the OS has no lower step left
  }
  EXPECT_EQ(seen.OnlyCpu, static_cast<int>(allowed));

  // Bits 4-7 form of the choice, without the restriction: only the ideal processor is set.
  ThreadRecord other{};
  ASSERT_TRUE(ThreadCreate(&other, Observe, &seen, 0, kPriorityOfCreator, 0x01F0, "ideal"));
  ThreadWait(&other);
  EXPECT_EQ(seen.Priority, platform::ThreadCurrentPriority());
  EXPECT_EQ(seen.Cpus, CPU_COUNT(&mine));  // inherited, not restricted
}

TEST(Thread, PriorityCodes) {
  struct Case {
    uint32_t code;
    int32_t delta;
    uint32_t adjusted;
  };
  // Codes 1 to 5 stand for priorities -2 to +2. A code whose low four bits are all ones carries a
  // raw priority in the bits above: 0x1F holds 1, adding 1 gives 2, and the result is code 5. Sums
  // are clamped, so code 2 with -5 goes from -1 to -6, then to -2, which is code 1.
  const Case cases[] = {
      {3, +1, 4},           // background reader
      {3, +2, 5},           // sound thread
      {5, +1, 5},           // clamped at +2
      {1, -1, 1},           // clamped at -2
      {2, -5, 1},
      {0x1F, +1, 5},        // raw priority 1
      {0xFFFFFFFF, +1, 3},  // raw priority -1
      {0x5F, -1, 0x5F},     // raw priority 5 is never applied
      {0, +1, 0},           // leaves the priority alone
      {7, +1, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PriorityAdjust(c.code, c.delta), c.adjusted) << c.code << " " << c.delta;
  }
  int32_t p;
  EXPECT_TRUE(MapPriority(6, &p));
  // Code 6 has no fixed step; it resolves to the priority of the calling thread.
  EXPECT_EQ(p, platform::ThreadCurrentPriority());
}

TEST(Clock, NeverGoesBackwardsOnAnyThread) {
  std::vector<std::thread> threads;
  std::atomic<bool> backwards{false};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      uint64_t last = TimerRead();
      for (int i = 0; i < 100000; ++i) {
        const uint64_t now = TimerRead();
        // Equal readings are fine, since many reads fall within one millisecond. Each thread
        // compares only its own readings.
        if (now < last) backwards = true;
        last = now;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(backwards.load());
  const uint64_t before = TimerRead();
  SleepMs(30);
  // One millisecond of slack below the sleep, and no upper bound, because a busy machine may
  // oversleep.
  EXPECT_GE(TimerRead() - before, 29u);
}

TEST(Cpu, MaskLimitsTheDetectedFlags) {
  // Taken before this test sets a mask, as the reference for the checks below.
  const uint32_t all = CpuFlags();
#if defined(__x86_64__)
  EXPECT_TRUE(all & kCpuSse2);
#endif
  if (all & kCpuAvx2) {
    EXPECT_TRUE(all & kCpuSse41);
  }
  SetCpuMask(kCpuSse2 | kCpuSsse3);
  EXPECT_EQ(CpuFlags(), all & (kCpuSse2 | kCpuSsse3));
  SetCpuMask(0);
  EXPECT_EQ(CpuFlags(), 0u);
  // The mask outlives the test, so it is opened fully again for the tests that follow.
  SetCpuMask(~0u);
  EXPECT_EQ(CpuFlags(), all);
}

}  // namespace
}  // namespace vexo
