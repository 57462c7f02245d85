// Compiled with the flags the build gives the library's *_ssse3.cpp files.
#include "probe.h"

namespace vexo::test {

InstructionSets ProbeSsse3Flags() { return CompiledInstructionSets(); }

}  // namespace vexo::test
