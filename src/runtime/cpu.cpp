// Processor features (SSE2, SSSE3, SSE4.1, AVX2) read once with cpuid, limited by a mask.
#include "runtime/cpu.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace vexo {

namespace {

uint32_t Detect() {
  uint32_t flags = 0;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
  if (d & (1u << 26)) flags |= kCpuSse2;
  if (c & (1u << 9)) flags |= kCpuSsse3;
  if (c & (1u << 19)) flags |= kCpuSse41;
  // AVX2 also needs the OS to save the 256-bit registers (OSXSAVE and XCR0 bits 1 and 2).
  const bool avx = (c & (1u << 28)) && (c & (1u << 27));
  if (avx) {
    unsigned xcr0_lo, xcr0_hi;
    __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    if ((xcr0_lo & 6u) == 6u && __get_cpuid_max(0, nullptr) >= 7) {
      __cpuid_count(7, 0, a, b, c, d);
      if (b & (1u << 5)) flags |= kCpuAvx2;
    }
  }
#endif
  return flags;
}

std::atomic<uint32_t> g_mask{~0u};

}  // namespace

uint32_t CpuFlags() {
  static const uint32_t detected = Detect();
  return detected & g_mask.load(std::memory_order_relaxed);
}

void SetCpuMask(uint32_t mask) { g_mask.store(mask, std::memory_order_relaxed); }

}  // namespace vexo
