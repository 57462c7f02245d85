// A small message queue between a game thread and a decode thread: fixed-size messages in a
// 256-byte ring, a counting event per posted message and one that tells a blocked writer that
// room was freed.
#pragma once

#include <cstdint>

#include "runtime/records.h"

namespace vexo {

inline constexpr uint32_t kAsyncRingBytes = 256;

struct AsyncQueue {
  EventRecord Items;     // one count per message posted (phantom wake-ups included)
  EventRecord Space;     // signalled when a reader freed room and a writer may be waiting
  LockRecord Lock;       // guards everything below
  int32_t SpaceToken;    // 1 while Space holds an unconsumed signal or may be signalled again
  int32_t MessageCount;  // messages posted and not yet taken (phantom wake-ups included)
  uint32_t ReadCount;    // bytes taken so far
  uint32_t WriteCount;   // bytes posted so far
  uint32_t Valid;        // 1 while the queue exists
  uint8_t Ring[kAsyncRingBytes];  // position = count mod 256
};

// What creating a queue can run into.
enum class AsyncQueueCreated { kOk, kEventFailed, kLockFailed };

// Creates the two events (items 0, space 1) and the lock; on failure destroys what was made.
AsyncQueueCreated AsyncQueueCreate(AsyncQueue* queue);
void AsyncQueueDestroy(AsyncQueue* queue);

// Bytes that can still be posted.
uint32_t AsyncQueueFree(AsyncQueue* queue);

// Appends `length` bytes as one message; false when the ring lacks room (nothing is written).
bool AsyncQueuePost(AsyncQueue* queue, const void* data, uint32_t length);

// What a take brought.
enum class AsyncTaken { kNothing, kMessage, kPhantom };

// Waits up to `ms` (0 = poll, kWaitForever = no limit) for a message and copies up to `length`
// bytes of it into `buffer`. kPhantom: woken without data (another reader took the message this
// wake-up was meant for, or a phantom wake-up was posted).
AsyncTaken AsyncQueueTake(AsyncQueue* queue, uint32_t ms, void* buffer, uint32_t length);

// Wakes one reader without posting data, unless 16 or more messages are already waiting.
void AsyncQueueWake(AsyncQueue* queue);

// For a writer that found the ring full: waits until a reader freed room, then consumes the
// signal so that the next full ring waits again.
void AsyncQueueWaitForSpace(AsyncQueue* queue);

}  // namespace vexo
