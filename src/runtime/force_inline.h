// Helpers that a fast kernel file (compiled for a newer instruction set) shares with other files
// are force-inlined: an ordinary inline function would be emitted as a shared symbol under each
// instruction set, and the linker would keep one copy for every caller, plain code included.
#pragma once

#define VEXO_FORCE_INLINE inline __attribute__((always_inline))
