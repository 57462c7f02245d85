// The platform services the library uses, and nothing else: aligned memory with an attribute
// word, files opened by UTF-16 name, the performance counter, sleep, threads that start
// suspended, critical sections and condition variables. Only this folder talks to the OS; every
// other file of the library goes through these calls. This build runs them on Linux.
#pragma once

#include <cstdint>

namespace vexo::platform {

// --- memory ---------------------------------------------------------------------------------
// Allocates `bytes` (at least 16-byte aligned); null when memory runs out. The attribute word
// selects the memory kind on the console; here it is only checked for symmetry with MemFree.
void* MemAlloc(uint64_t bytes, uint32_t attributes);
void MemFree(void* address, uint32_t attributes);

// --- files ----------------------------------------------------------------------------------
using FileHandle = uint64_t;
inline constexpr FileHandle kInvalidFile = ~0ull;

// Opens an existing file for sequential reading (others may read it too); the name is
// zero-terminated UTF-16. kInvalidFile on failure (missing, no access, bad name).
FileHandle FileOpen(const char16_t* name);
// Reads up to `bytes` from the current position; *done gets the count (less only at the end of
// the file). False when the OS reports an error.
bool FileRead(FileHandle file, void* dest, uint32_t bytes, uint32_t* done);
// Sets the current position, counted from the start of the file.
bool FileSeek(FileHandle file, uint64_t position);
bool FileSize(FileHandle file, uint64_t* size);
bool FileClose(FileHandle file);

// --- time -----------------------------------------------------------------------------------
// A monotonic counter and its ticks per second (10 MHz, as on the console).
uint64_t PerformanceCounter();
uint64_t PerformanceFrequency();
void Sleep(uint32_t ms);  // 0 gives up the rest of the time slice

// --- threads --------------------------------------------------------------------------------
using ThreadHandle = uint64_t;
using ThreadStart = uint32_t (*)(void* argument);

// Creates a thread that does not run `start` until ThreadResume (stack at least `stack_size`).
// Returns 0 when the OS cannot create it; *os_id gets the OS thread ID.
ThreadHandle ThreadCreateSuspended(ThreadStart start, void* argument, uint32_t stack_size,
                                   uint32_t* os_id);
void ThreadResume(ThreadHandle thread);
// Priority -2..+2 around normal; best effort (raising may be refused without privileges).
bool ThreadSetPriority(ThreadHandle thread, int32_t priority);
// The calling thread's priority on the same -2..+2 scale.
int32_t ThreadCurrentPriority();
// Preferred processor; a scheduling hint that this OS has no call for, so it is only recorded.
bool ThreadSetIdealProcessor(ThreadHandle thread, uint32_t processor);
// Restricts the thread to the processors in `mask` (false if none of them exists).
bool ThreadSetAffinityMask(ThreadHandle thread, uint64_t mask);
// Waits for the thread to end (false if the handle is invalid), then ThreadClose releases it.
bool ThreadJoin(ThreadHandle thread);
void ThreadClose(ThreadHandle thread);
// The name a debugger shows for the calling thread (the OS keeps at most 15 characters).
void ThreadSetCurrentName(const char* name);
// The OS ID of the calling thread (nonzero).
uint32_t CurrentThreadId();

// --- critical sections and condition variables ----------------------------------------------
// Storage of the OS objects, so that callers can keep them inside their own records.
struct CriticalSection {
  alignas(8) uint8_t Bytes[40];
};
struct ConditionVariable {
  alignas(8) uint8_t Bytes[48];
};

void CriticalSectionInit(CriticalSection* section);
void CriticalSectionDelete(CriticalSection* section);
void CriticalSectionEnter(CriticalSection* section);
void CriticalSectionLeave(CriticalSection* section);

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;
bool ConditionInit(ConditionVariable* condition);
// Test seam: the next `count` ConditionInit calls fail, as they do when the OS runs out of
// resources (tests reach the failure paths of lock creation with it).
void FailNextConditionInits(uint32_t count);
void ConditionDelete(ConditionVariable* condition);
// Leaves the section, waits for a wake-up or `ms` milliseconds (kInfinite = no limit), enters
// again. False on time-out (wake-ups may also be spurious: callers re-check their state).
bool ConditionSleep(ConditionVariable* condition, CriticalSection* section, uint32_t ms);
void ConditionWake(ConditionVariable* condition);
void ConditionWakeAll(ConditionVariable* condition);

}  // namespace vexo::platform
