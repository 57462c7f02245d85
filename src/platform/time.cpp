// Platform time: the monotonic clock as a 10 MHz performance counter, and sleep.
#include <sched.h>
#include <time.h>

#include <cerrno>

#include "platform/platform.h"

namespace vexo::platform {

uint64_t PerformanceCounter() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 10000000u + static_cast<uint64_t>(ts.tv_nsec) / 100u;
}

uint64_t PerformanceFrequency() { return 10000000u; }

void Sleep(uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace vexo::platform
