// Named threads with priority and processor choice, sleep and processor pause.
#pragma once

#include <cstdint>

#include "runtime/records.h"

namespace vexo {

using ThreadEntry = uint32_t (*)(void* argument);

// Priority codes: 1..5 = -2..+2 around normal, 6 = the creator's priority, low nibble all ones =
// raw priority in the upper bits (the code shifted right by 4, sign kept). Any other code leaves
// the priority alone; only -2..+2 are ever applied.
inline constexpr uint32_t kPriorityLowest = 1;
inline constexpr uint32_t kPriorityBelowNormal = 2;
inline constexpr uint32_t kPriorityNormal = 3;
inline constexpr uint32_t kPriorityAboveNormal = 4;
inline constexpr uint32_t kPriorityHighest = 5;
inline constexpr uint32_t kPriorityOfCreator = 6;

// Processor choice (0 = none): bits 4-15 all ones -> processor in bits 16-23; else bits 4-7 all
// ones -> processor in bits 8-15. Bit 1 also restricts the thread to that one processor.
inline constexpr uint32_t ProcessorChoice(uint32_t processor, bool only_there) {
  return 0xFFF0u | ((processor & 0xFF) << 16) | (only_there ? 2u : 0u);
}

// Creates a thread named `name` (at most 31 characters kept; null or empty = unnamed) that runs
// entry(argument). False when the OS cannot create it.
bool ThreadCreate(ThreadRecord* thread, ThreadEntry entry, void* argument, uint32_t stack_size,
                  uint32_t priority_code, uint32_t processor_choice, const char* name);
// Waits for the thread to end, releases it, returns the entry function's result.
uint32_t ThreadWait(ThreadRecord* thread);
// OS thread ID of a created, not yet released thread (0 if none).
uint32_t ThreadOsId(const ThreadRecord* thread);
// Applies a processor choice to a created thread: ideal processor, and with bit 1 the affinity
// mask 1 << (processor mod 32). False when no processor is chosen or the OS refuses.
bool ThreadSetProcessor(ThreadRecord* thread, uint32_t processor_choice);
// Restricts a created thread to the processors whose bits are set in `mask`. False when the
// thread is released or none of those processors exists.
bool ThreadSetAffinity(ThreadRecord* thread, uint64_t mask);
// Maps a priority code to -2..+2 (or a raw priority); false when the code leaves it alone.
bool MapPriority(uint32_t code, int32_t* priority);
// Maps code to a priority, adds delta clamped to -2..+2 and returns that priority's code (the
// code unchanged when it does not map into -2..+2).
uint32_t PriorityAdjust(uint32_t code, int32_t delta);
// OS thread ID of the calling thread (nonzero).
uint64_t CurrentThreadId();
void SleepMs(uint32_t ms);
void CpuPause();

}  // namespace vexo
