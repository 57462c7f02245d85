// The library clock: milliseconds of the performance counter since the first read. Reads on
// different processors may see the counter slightly apart, so the clock keeps the largest
// elapsed count seen and never goes backwards.
#include "runtime/clock.h"

#include "platform/platform.h"
#include "runtime/atomic.h"
#include "runtime/thread.h"

namespace vexo {

namespace {

struct ClockState {
  uint32_t State;  // 0 = not started, 2 = being initialised, 1 = ready
  uint64_t Frequency;
  uint64_t Base;
  uint64_t Largest;
};

ClockState g_clock{};

void EnsureClock() {
  int tries = 0;
  for (;;) {
    if (AtomicCas(&g_clock.State, 0u, 2u)) {
      AtomicStore(&g_clock.Frequency, platform::PerformanceFrequency());
      AtomicStore(&g_clock.Base, platform::PerformanceCounter());
      AtomicStore(&g_clock.State, 1u);
      return;
    }
    if (AtomicLoad(&g_clock.State) == 1) return;
    // Another thread is initialising: pause, then yield, then sleep and count again.
    CpuPause();
    ++tries;
    if (tries > 303) {
      SleepMs(1);
      tries = 0;
    } else if (tries > 300) {
      SleepMs(0);
    }
  }
}

}  // namespace

uint64_t TimerRead() {
  EnsureClock();
  const uint64_t frequency = AtomicLoad(&g_clock.Frequency);
  uint64_t elapsed = platform::PerformanceCounter() - AtomicLoad(&g_clock.Base);
  const uint64_t largest = AtomicLoad(&g_clock.Largest);
  if (elapsed < largest) {
    elapsed = largest;
  } else {
    AtomicCas(&g_clock.Largest, largest, elapsed);  // losing the race is harmless
  }
  return (elapsed * 1000 + frequency / 2 - 1) / frequency;
}

}  // namespace vexo
