// Named threads with priority and processor choice, sleep and processor pause.
#pragma once

#include <cstdint>

#include "runtime/records.h"

namespace vexo {

using ThreadEntry = uint32_t (*)(void* argument);

// Priority codes: 1..5 = -2..+2 around normal, 6 = the creator's priority, low nibble all ones =
// raw priority in the upper bits. Processor choice: see the thread record documentation.
bool ThreadCreate(ThreadRecord* thread, ThreadEntry entry, void* argument, uint32_t stack_size,
                  uint32_t priority_code, uint32_t processor_choice, const char* name);
// Waits for the thread to end, releases it, returns the entry function's result.
uint32_t ThreadWait(ThreadRecord* thread);
// OS thread ID of a created thread (0 if none).
uint32_t ThreadOsId(const ThreadRecord* thread);
// Maps code to a priority, adds delta clamped to -2..+2 and returns that priority's code.
uint32_t PriorityAdjust(uint32_t code, int32_t delta);
// OS thread ID of the calling thread (nonzero).
uint64_t CurrentThreadId();
void SleepMs(uint32_t ms);
void CpuPause();

}  // namespace vexo
