// Compiled with the flags the build gives the library's *_avx2.cpp files.
#include "probe.h"

namespace vexo::test {

InstructionSets ProbeAvx2Flags() { return CompiledInstructionSets(); }

}  // namespace vexo::test
