// Caller-owned records of the runtime services. Each record keeps its working part at the first
// 16-byte boundary inside it and the address of that part in its last 8 bytes, so a record may
// sit at any 8-byte aligned address (inside the movie record, in a game's structure, ...).
#pragma once

#include <cstdint>

namespace vexo {

struct LockRecord {   // recursive spin-then-block lock
  alignas(8) uint8_t Bytes[128];
};
struct EventRecord {  // counting event
  alignas(8) uint8_t Bytes[128];
};
struct ThreadRecord { // a named thread
  alignas(8) uint8_t Bytes[256];
};

static_assert(sizeof(LockRecord) == 128 && sizeof(EventRecord) == 128 && sizeof(ThreadRecord) == 256);

}  // namespace vexo
