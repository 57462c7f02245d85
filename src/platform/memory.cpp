// Platform memory: the console's attributed allocator, served by the C heap here.
#include <cstdlib>

#include "platform/platform.h"

namespace vexo::platform {

void* MemAlloc(uint64_t bytes, uint32_t /*attributes*/) {
  if (bytes == 0 || bytes > static_cast<uint64_t>(SIZE_MAX)) return nullptr;
  return std::malloc(static_cast<size_t>(bytes));
}

void MemFree(void* address, uint32_t /*attributes*/) { std::free(address); }

}  // namespace vexo::platform
