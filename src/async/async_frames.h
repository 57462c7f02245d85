// A movie's frame on the decode threads: its eight slots (one per possible first slice of a
// range; 0 when free, else thread number | 0x100 while the reply is outstanding | 0x200 while
// queued), queuing slice ranges, and collecting the replies.
//
// Failures are reported the way the player reports them: the pending error text is passed on to
// VexoSetError.
#pragma once

#include <cstdint>

#include "async/async_threads.h"

namespace vexo {

// A frame is spread over at most this many threads (longer lists are cut).
inline constexpr int32_t kAsyncMostThreadsPerFrame = 8;

// True while any slot is in use.
bool AsyncSlotsBusy(const uint32_t* slots);

// Checks every listed thread number (in range and running) and orders the first eight by free
// request space, largest first, keeping the given order among equals. Returns how many were
// kept; 0 for an empty list or when a number is out of range or not running (the error is
// reported and nothing else happens).
int32_t AsyncOrderThreads(const int32_t* list, int32_t count, int32_t ordered[kAsyncMostThreadsPerFrame]);

// Queues the slice range `range` of `movie` on thread n and marks its slot. While the request
// queue is full, takes replies of that thread so that it can move on. False (slot left free,
// error reported) when the thread takes no requests.
bool AsyncQueueRange(int32_t n, void* movie, uint32_t* slots, uint32_t range);

// Takes replies of thread n, the first waiting up to `timeout_us` (negative: no limit), then as
// long as more are waiting; each clears the reply-pending bit of the slot it answers, in
// whichever movie it names. A waiter for another movie is woken afterwards so that it rechecks
// its slots. True when at least one reply was taken.
bool AsyncDrain(int32_t n, int64_t timeout_us, void* movie);

// Collects the replies of every slot that waits for one: a time-out of 0 tries once, a positive
// one gives up after that many microseconds, a negative one waits as long as it takes. True when
// no slot waits for a reply any more.
bool AsyncAwaitReplies(void* movie, uint32_t* slots, int64_t timeout_us);

}  // namespace vexo
