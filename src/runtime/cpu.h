// Processor features for choosing kernel variants at run time.
#pragma once

#include <cstdint>

namespace vexo {

enum CpuFlag : uint32_t {
  kCpuSse2 = 1u << 0,
  kCpuSsse3 = 1u << 1,
  kCpuSse41 = 1u << 2,
  kCpuAvx2 = 1u << 3,
};

// Features of this processor, limited by the mask (tests lower it to reach every kernel level).
uint32_t CpuFlags();
void SetCpuMask(uint32_t mask);

// The kernel levels from plain C++ up, each with the mask that stops there (for tests and
// benchmarks that run every level a processor has).
struct CpuLevel {
  const char* name;
  uint32_t mask;
};
inline constexpr CpuLevel kCpuLevels[] = {
    {"plain", 0},
    {"sse2", kCpuSse2},
    {"ssse3", kCpuSse2 | kCpuSsse3},
    {"sse41", kCpuSse2 | kCpuSsse3 | kCpuSse41},
    {"avx2", kCpuSse2 | kCpuSsse3 | kCpuSse41 | kCpuAvx2},
};

}  // namespace vexo
