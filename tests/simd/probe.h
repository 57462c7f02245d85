// What the compiler was allowed to use in a file compiled with a fast kernel file's flags.
#pragma once

namespace vexo::test {

struct InstructionSets {
  bool sse41 = false, sse42 = false, avx = false, avx2 = false;
  bool fma = false, bmi = false, bmi2 = false, lzcnt = false, f16c = false, avx512 = false;
};

InstructionSets ProbeSsse3Flags();  // probe_ssse3.cpp
InstructionSets ProbeAvx2Flags();   // probe_avx2.cpp

namespace {

// What the including file was compiled for; each probe file calls it under its own flags.
inline InstructionSets CompiledInstructionSets() {
  InstructionSets s;
#ifdef __SSE4_1__
  s.sse41 = true;
#endif
#ifdef __SSE4_2__
  s.sse42 = true;
#endif
#ifdef __AVX__
  s.avx = true;
#endif
#ifdef __AVX2__
  s.avx2 = true;
#endif
#ifdef __FMA__
  s.fma = true;
#endif
#ifdef __BMI__
  s.bmi = true;
#endif
#ifdef __BMI2__
  s.bmi2 = true;
#endif
#ifdef __LZCNT__
  s.lzcnt = true;
#endif
#ifdef __F16C__
  s.f16c = true;
#endif
#ifdef __AVX512F__
  s.avx512 = true;
#endif
  return s;
}

}  // namespace

}  // namespace vexo::test
