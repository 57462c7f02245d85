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

}  // namespace vexo
