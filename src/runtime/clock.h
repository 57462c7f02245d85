// The library clock: milliseconds since the first read, never going backwards.
#pragma once

#include <cstdint>

namespace vexo {

uint64_t TimerRead();
// Low 32 bits, as most callers keep it.
inline uint32_t Now32() { return static_cast<uint32_t>(TimerRead()); }

}  // namespace vexo
