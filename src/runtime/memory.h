// Aligned allocation through the game's allocator or the platform's, and the block allocator
// that carves many sub-buffers out of one allocation.
#pragma once

#include <cstdint>

#include "vexo.h"

namespace vexo {

// A 32-byte aligned block of `size` bytes; null for 0, 0xFFFFFFFF or when memory runs out.
void* RawAlloc(uint64_t size);
// Frees a block from RawAlloc with the allocator that served it; null is ignored.
void RawFree(void* address);
// Installs the game's allocator pair (either may be null).
void SetGameAllocator(VexoMemAllocFunction* allocate, VexoMemFreeFunction* free_function);

// Collects (slot, size) pairs, then satisfies them all from one allocation.
struct BlockAllocator {
  void*** Slots;
  uint64_t* Sizes;
  uint64_t Total;
  uint32_t Count;
  uint32_t Capacity;
};

// A block allocator with room for N pairs.
template <uint32_t N>
struct BlockAllocatorN {
  BlockAllocator Record;
  void** SlotStore[N];
  uint64_t SizeStore[N];
  BlockAllocatorN() : Record{reinterpret_cast<void***>(SlotStore), SizeStore, 0, 0, N} {}
  BlockAllocator* get() { return &Record; }
};

void BlockInit(BlockAllocator* block, void*** slots, uint64_t* sizes, uint32_t capacity);
// Reserves `size` bytes (rounded to 32, plus a 0..31 unit stagger); the address is written to
// *slot by BlockAllocate. Adding beyond the capacity stops the library.
void BlockAdd(BlockAllocator* block, void* slot, uint64_t size);
// Bytes collected so far (0 for a null record).
uint64_t BlockTotal(const BlockAllocator* block);
// Allocates base_size (rounded to 32) plus everything collected; fills the slots on success.
// The total and the pairs are reset whatever happens (a failed allocation leaves the slots
// untouched). A null record just allocates the base size.
void* BlockAllocate(BlockAllocator* block, uint64_t base_size);

}  // namespace vexo
