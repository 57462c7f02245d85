// Runtime services: the lock's fast and contended paths, the clock, the allocator and the
// event. Baselines in the same program: std::mutex and the C heap.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <mutex>

#include "runtime/clock.h"
#include "runtime/event.h"
#include "runtime/lock.h"
#include "runtime/memory.h"

namespace vexo {
namespace {

// Each benchmark repeats one service's operation in a loop, and the baselines do the same work
// through the standard library. The two threaded tests bump one global counter, each under its own
// lock. SharedLock gives all threads of a test the same record, created on the first call; C++
// runs a static initialiser once even when threads arrive together, so the record is not created
// twice. It is never destroyed, unlike the local records in the other tests.
LockRecord* SharedLock() {
  static LockRecord* lock = [] {
    static LockRecord record;
    LockCreate(&record);
    return &record;
  }();
  return lock;
}

std::mutex g_std_mutex;
uint64_t g_counter;

void BM_LockUnlock(benchmark::State& state) {
  LockRecord* lock = SharedLock();
  for (auto _ : state) {
    Lock(lock);
    benchmark::DoNotOptimize(++g_counter);
    Unlock(lock);
  }
}
// Wall-clock time is used because CPU time would leave out what a thread spends blocked on the
// lock.
BENCHMARK(BM_LockUnlock)->Threads(1)->Threads(2)->UseRealTime();

void BM_StdMutexBaseline(benchmark::State& state) {
  for (auto _ : state) {
    std::lock_guard<std::mutex> guard(g_std_mutex);
    benchmark::DoNotOptimize(++g_counter);
  }
}
BENCHMARK(BM_StdMutexBaseline)->Threads(1)->Threads(2)->UseRealTime();

void BM_RecursiveLock(benchmark::State& state) {
  LockRecord lock;
  LockCreate(&lock);
  // Held across the whole loop, so each Lock inside is a nested one by the owning thread.
  Lock(&lock);
  for (auto _ : state) {
    Lock(&lock);
    Unlock(&lock);
  }
  Unlock(&lock);
  LockDestroy(&lock);
}
BENCHMARK(BM_RecursiveLock);

void BM_TimerRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TimerRead());
}
BENCHMARK(BM_TimerRead);

void BM_RawAllocFree(benchmark::State& state) {
  for (auto _ : state) {
    void* p = RawAlloc(static_cast<uint64_t>(state.range(0)));
    benchmark::DoNotOptimize(p);
    RawFree(p);
  }
}
BENCHMARK(BM_RawAllocFree)->Arg(64)->Arg(1 << 20);

void BM_MallocBaseline(benchmark::State& state) {
  for (auto _ : state) {
    void* p = std::malloc(static_cast<size_t>(state.range(0)));
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(BM_MallocBaseline)->Arg(64)->Arg(1 << 20);

void BM_EventSignalWait(benchmark::State& state) {
  EventRecord event;
  EventCreate(&event, 0);
  for (auto _ : state) {
    // Signals first, since no other thread would raise the event.
    EventSignal(&event, 1);
    benchmark::DoNotOptimize(EventWait(&event, 0));
  }
  EventDestroy(&event);
}
BENCHMARK(BM_EventSignalWait);

}  // namespace
}  // namespace vexo

BENCHMARK_MAIN();
