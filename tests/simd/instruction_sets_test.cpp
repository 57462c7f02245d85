// The fast kernel files are compiled with exactly the instruction sets that the run-time check
// (runtime/cpu.h) tests before their kernels are used: nothing the check does not look at.
#include <gtest/gtest.h>

#include "probe.h"
#include "runtime/cpu.h"

namespace vexo::test {
namespace {

// The probes are compiled for their instruction set, so they run only where the processor has it.
TEST(InstructionSets, Ssse3FilesUseNothingPastSsse3) {
  if (!(CpuFlags() & kCpuSsse3)) GTEST_SKIP() << "no SSSE3 on this processor";
  const InstructionSets s = ProbeSsse3Flags();
  EXPECT_FALSE(s.sse41);
  EXPECT_FALSE(s.avx);
}

TEST(InstructionSets, Avx2FilesUseAvx2Alone) {
  if (!(CpuFlags() & kCpuAvx2)) GTEST_SKIP() << "no AVX2 on this processor";
  const InstructionSets s = ProbeAvx2Flags();
  EXPECT_TRUE(s.avx2);
  EXPECT_FALSE(s.fma) << "FMA is not checked at run time";
  EXPECT_FALSE(s.bmi);
  EXPECT_FALSE(s.bmi2) << "BMI2 is not checked at run time";
  EXPECT_FALSE(s.lzcnt);
  EXPECT_FALSE(s.f16c);
  EXPECT_FALSE(s.avx512);
}

}  // namespace
}  // namespace vexo::test
