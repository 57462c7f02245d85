// The seven numbered decode threads "VexoAsy0".."VexoAsy6": starting and stopping them, their
// request and reply queues, and the pending error text of the last failed operation.
//
// The threads know nothing of movies: a request names an opaque movie address and a slice range
// (decode flags byte: first slice in bits 0-3, slice count in bits 4-7), and the player installs
// the function that decodes such a range (AsyncSetClient) before it posts the first request.
#pragma once

#include <cstdint>

namespace vexo {

inline constexpr int32_t kAsyncThreadCount = 7;

// Thread states.
inline constexpr uint8_t kAsyncNotStarted = 0;
inline constexpr uint8_t kAsyncRunning = 1;
inline constexpr uint8_t kAsyncStopRequested = 2;

// A movie's eight async slots, one per possible first slice of a range: 0 when free, else the
// thread number | kAsyncReplyPending while the reply is outstanding | kAsyncQueued.
inline constexpr uint32_t kAsyncSlotCount = 8;
inline constexpr uint32_t kAsyncSlotThread = 0xFF;
inline constexpr uint32_t kAsyncReplyPending = 0x100;
inline constexpr uint32_t kAsyncQueued = 0x200;

// The player's side of the decode threads.
struct AsyncClient {
  // Runs the frame decode driver on `movie` for the slice range `range`; the driver's result.
  uint64_t (*DecodeRange)(void* movie, uint32_t range);
  // The movie's eight async slots (one per possible first slice of a range).
  uint32_t* (*Slots)(void* movie);
};

// Installs the player's side (kept for the life of the library).
void AsyncSetClient(const AsyncClient* client);
const AsyncClient* AsyncGetClient();

// Pending error text of the calling thread's last failed async operation; null when none. Each
// operation below clears it first.
const char* AsyncPendingError();
void AsyncClearPendingError();

// Starts thread n; 1 on success. Errors: "Out of range thread number.", "Already loaded on this
// thread number.", "CreateSemaphore failed.", "CreateMutex failed.", "CreateThread failed.".
uint32_t AsyncStartThread(int32_t n);
// Queues the stop message behind the requests already queued; 1 on success. Errors: "Out of
// range thread number.", "Thread number not started.", "Async queue full.".
uint32_t AsyncRequestStop(int32_t n);
// Waits for a thread whose stop was requested to end and releases it; 1 on success. Replies it
// left are handed to their movies' slots first (a later wait must not look for them on a thread
// started anew under the same number). Errors: "Out of range thread number.", "Wait
// not queued for this thread.".
uint32_t AsyncWaitStop(int32_t n);

// State of thread n (kAsyncNotStarted for numbers out of range).
uint8_t AsyncThreadState(int32_t n);
// OS thread ID of thread n; 1 if it is started. Errors: "Out of range thread number.",
// "Thread number not started.".
uint32_t AsyncThreadId(int32_t n, uint32_t* id);

// 1 when thread n is running; else 0 with "Out of range thread number." or "Thread number not
// started." (a thread whose stop was requested takes no more work).
uint32_t AsyncCheckRunning(int32_t n);
// Free bytes in thread n's request queue (0 for a thread that is not running).
uint32_t AsyncRequestSpace(int32_t n);
// What posting a request came to.
enum class AsyncPosted { kQueued, kQueueFull, kRefused };
// Posts a decode request for `movie` (256-byte aligned, not null) and `range` to thread n.
// kQueueFull: the request queue has no room ("Async queue full."). kRefused: the thread is out
// of range or not running ("Out of range thread number.", "Thread number not started."; a
// thread whose stop was requested takes no more work), or the movie address is not usable.
AsyncPosted AsyncPostRequest(int32_t n, void* movie, uint32_t range);

// One reply of a decode thread.
struct AsyncReply {
  void* Movie;
  uint32_t Range;
  uint64_t Result;
};
// What taking a reply brought.
enum class AsyncTake { kNothing, kReply, kPhantom };
// Takes one reply from thread n's reply queue, waiting up to `timeout_us` microseconds (0 polls,
// negative waits without limit; the wait is rounded up to whole milliseconds). A thread whose
// stop was requested can still be drained. Errors: "Out of range thread number.", "Thread
// number not started.", "Broken async queue.".
AsyncTake AsyncTakeReply(int32_t n, int64_t timeout_us, AsyncReply* reply);
// Wakes a reader of thread n's reply queue without data, so that it rechecks its slots.
void AsyncWakeReplyReader(int32_t n);

// The pending error texts.
inline constexpr const char kAsyncErrOutOfRange[] = "Out of range thread number.";
inline constexpr const char kAsyncErrNotStarted[] = "Thread number not started.";
inline constexpr const char kAsyncErrAlreadyLoaded[] = "Already loaded on this thread number.";
inline constexpr const char kAsyncErrQueueFull[] = "Async queue full.";
inline constexpr const char kAsyncErrBrokenQueue[] = "Broken async queue.";
inline constexpr const char kAsyncErrWaitNotQueued[] = "Wait not queued for this thread.";
inline constexpr const char kAsyncErrCreateSemaphore[] = "CreateSemaphore failed.";
inline constexpr const char kAsyncErrCreateMutex[] = "CreateMutex failed.";
inline constexpr const char kAsyncErrCreateThread[] = "CreateThread failed.";

}  // namespace vexo
