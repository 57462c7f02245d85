// Aligned allocation through the game's allocator or the platform's, and the block allocator.
//
// Every block is 32-byte aligned inside an over-allocation of 64 bytes. The byte just before
// the returned address holds the distance d (33..64) back to the raw allocation, the byte before
// that the kind (3 = the game's allocator, 0 = the platform's), and for kind 3 the 8 bytes at
// 16 before hold the game's free function in force when the block was made, so a block is
// always freed by the allocator that served it.
#include "runtime/memory.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "runtime/atomic.h"

namespace vexo {

namespace {

constexpr uint32_t kPlatformAttributes = 0x05E50000u;
constexpr uint64_t kOverhead = 64;
constexpr uint8_t kKindPlatform = 0;
constexpr uint8_t kKindGame = 3;

VexoMemAllocFunction* g_game_allocate = nullptr;
VexoMemFreeFunction* g_game_free = nullptr;

// Rounds up to a multiple of 32; false when that does not fit 64 bits.
bool RoundUp32(uint64_t size, uint64_t* rounded) {
  if (size > ~0ull - 31) return false;
  *rounded = (size + 31) & ~31ull;
  return true;
}

}  // namespace

// Games install the pair before they open movies; the atomic accesses only keep a late change
// from being a data race for threads that allocate meanwhile.
void SetGameAllocator(VexoMemAllocFunction* allocate, VexoMemFreeFunction* free_function) {
  AtomicStore(&g_game_free, free_function);
  AtomicStore(&g_game_allocate, allocate);
}

void* RawAlloc(uint64_t size) {
  if (size == 0 || size == 0xFFFFFFFFull || size > ~0ull - kOverhead) return nullptr;
  uint8_t* raw = nullptr;
  uint8_t kind = kKindPlatform;
  VexoMemAllocFunction* allocate = AtomicLoad(&g_game_allocate);
  VexoMemFreeFunction* free_function = AtomicLoad(&g_game_free);
  if (allocate != nullptr) {
    void* got = allocate(size + kOverhead);
    if (got == reinterpret_cast<void*>(~uintptr_t{0})) return nullptr;  // the game refuses
    if (got != nullptr) {
      raw = static_cast<uint8_t*>(got);
      kind = kKindGame;
    }
  }
  if (raw == nullptr) {
    raw = static_cast<uint8_t*>(platform::MemAlloc(size + kOverhead, kPlatformAttributes));
    if (raw == nullptr) return nullptr;
  }
  const uint32_t d = 64 - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(raw) % 32);
  uint8_t* block = raw + d;
  block[-1] = static_cast<uint8_t>(d);
  block[-2] = kind;
  if (kind == kKindGame) std::memcpy(block - 16, &free_function, sizeof(free_function));
  return block;
}

void RawFree(void* address) {
  if (address == nullptr) return;
  uint8_t* block = static_cast<uint8_t*>(address);
  uint8_t* raw = block - block[-1];
  if (block[-2] == kKindGame) {
    VexoMemFreeFunction* free_function;
    std::memcpy(&free_function, block - 16, sizeof(free_function));
    // A game that installed no free function keeps its memory rather than have it freed by an
    // allocator that never made it.
    if (free_function != nullptr) free_function(raw);
    return;
  }
  platform::MemFree(raw, kPlatformAttributes);
}

void BlockInit(BlockAllocator* block, void*** slots, uint64_t* sizes, uint32_t capacity) {
  block->Slots = slots;
  block->Sizes = sizes;
  block->Total = 0;
  block->Count = 0;
  block->Capacity = capacity;
}

void BlockAdd(BlockAllocator* block, void* slot, uint64_t size) {
  if (block->Count >= block->Capacity) std::abort();  // a programming error, never a data error
  uint64_t reserved = ~0ull;
  uint64_t r;
  if (RoundUp32(size, &r)) {
    // Stagger each sub-buffer by 0..31 units of 32 bytes so that consecutive ones do not start
    // at the same offset modulo 1 KiB.
    const uint64_t stagger = 32 * ((block->Total / 32 - r / 32 + 1) % 32);
    if (r <= ~0ull - stagger) reserved = r + stagger;
  }
  block->Slots[block->Count] = static_cast<void**>(slot);
  block->Sizes[block->Count] = reserved;
  block->Count += 1;
  // A total that no longer fits stays at the all-ones value, which no allocation can satisfy.
  block->Total = (reserved > ~0ull - block->Total) ? ~0ull : block->Total + reserved;
}

uint64_t BlockTotal(const BlockAllocator* block) { return block ? block->Total : 0; }

void* BlockAllocate(BlockAllocator* block, uint64_t base_size) {
  uint64_t base;
  const bool base_fits = RoundUp32(base_size, &base);
  if (block == nullptr) return base_fits ? RawAlloc(base) : nullptr;

  const uint64_t total = block->Total;
  block->Total = 0;
  const uint32_t count = block->Count;
  block->Count = 0;  // whatever happens, the next collection starts empty
  if (!base_fits || total > ~0ull - base) return nullptr;
  uint8_t* memory = static_cast<uint8_t*>(RawAlloc(base + total));
  if (memory == nullptr) return nullptr;
  uint8_t* cursor = memory + base;
  for (uint32_t i = 0; i < count; ++i) {
    *block->Slots[i] = cursor;
    cursor += block->Sizes[i];
  }
  return memory;
}

}  // namespace vexo
