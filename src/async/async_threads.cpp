// The decode threads: their table and states, start and stop, the loop each of them runs, and
// the request and reply traffic addressed by thread number.
#include "async/async_threads.h"

#include <cstring>

#include "async/async_queue.h"
#include "runtime/atomic.h"
#include "runtime/lock.h"
#include "runtime/memory.h"
#include "runtime/thread.h"

namespace vexo {

namespace {

constexpr uint32_t kRequestBytes = 8;
constexpr uint32_t kReplyBytes = 16;
constexpr uint32_t kStackBytes = 0x18000;
constexpr uint64_t kRangeMask = 0xFF;  // movie records are 256-byte aligned: the low byte is free

struct AsyncThread {
  ThreadRecord Thread;
  char Name[9];
  AsyncQueue Requests;  // game side -> thread
  AsyncQueue Replies;   // thread -> game side
};

static_assert(sizeof(AsyncQueue::Ring) == 256 && kRequestBytes * 32 == 256 && kReplyBytes * 16 == 256);

// Starting and stopping happen on one thread, but game threads read the table and the states
// while they post and take, so both go through atomic loads and stores.
AsyncThread* g_threads[kAsyncThreadCount];
uint8_t g_states[kAsyncThreadCount];
const AsyncClient* g_client = nullptr;
// Per calling thread, so that a decode thread's queue traffic or another game thread's calls
// never overwrite a text before its caller has seen it.
thread_local const char* t_pending_error = nullptr;

bool InRange(int32_t n) { return n >= 0 && n < kAsyncThreadCount; }
AsyncThread* Thread(int32_t n) { return InRange(n) ? AtomicLoad(&g_threads[n]) : nullptr; }
void SetState(int32_t n, uint8_t state) { AtomicStore(&g_states[n], state); }

uint32_t Fail(const char* text) {
  t_pending_error = text;
  return 0;
}

// The thread's loop: decode each request, answer it on the reply queue, end at the all-zero
// stop message.
uint32_t AsyncThreadMain(void* argument) {
  AsyncThread* t = static_cast<AsyncThread*>(argument);
  for (;;) {
    uint64_t request = 0;
    if (AsyncQueueTake(&t->Requests, kWaitForever, &request, kRequestBytes) != AsyncTaken::kMessage) continue;
    if (request == 0) return 1;
    const AsyncClient* client = AtomicLoad(&g_client);
    void* movie = reinterpret_cast<void*>(static_cast<uintptr_t>(request & ~kRangeMask));
    const uint64_t result = client ? client->DecodeRange(movie, static_cast<uint32_t>(request & kRangeMask)) : 0;
    const uint64_t reply[2] = {request, result};
    while (!AsyncQueuePost(&t->Replies, reply, kReplyBytes)) AsyncQueueWaitForSpace(&t->Replies);
  }
}

const char* QueueError(AsyncQueueCreated created) {
  return created == AsyncQueueCreated::kLockFailed ? kAsyncErrCreateMutex : kAsyncErrCreateSemaphore;
}

void Release(int32_t n, AsyncThread* t) {
  AtomicStore(&g_threads[n], static_cast<AsyncThread*>(nullptr));
  RawFree(t);
}

// Replies an ended thread left in its queue clear the reply-pending bits of the slots they
// answer, as taking them in a wait would have.
void HandOverReplies(AsyncThread* t) {
  const AsyncClient* client = AtomicLoad(&g_client);
  uint64_t message[2] = {0, 0};
  AsyncTaken taken;
  while ((taken = AsyncQueueTake(&t->Replies, 0, message, kReplyBytes)) != AsyncTaken::kNothing) {
    if (taken != AsyncTaken::kMessage || !client) continue;
    const uint32_t first = static_cast<uint32_t>(message[0] & 0xF);
    void* movie = reinterpret_cast<void*>(static_cast<uintptr_t>(message[0] & ~kRangeMask));
    if (first < kAsyncSlotCount) AtomicAnd(&client->Slots(movie)[first], ~kAsyncReplyPending);
  }
}

// Every started thread may run on the processors of every started thread number.
void ShareAffinity() {
  uint64_t mask = 0;
  for (int32_t i = 0; i < kAsyncThreadCount; ++i) {
    if (AtomicLoad(&g_states[i]) != kAsyncNotStarted) mask |= 1ull << i;
  }
  for (int32_t i = 0; i < kAsyncThreadCount; ++i) {
    if (AtomicLoad(&g_states[i]) != kAsyncNotStarted) ThreadSetAffinity(&g_threads[i]->Thread, mask);
  }
}

}  // namespace

void AsyncSetClient(const AsyncClient* client) { AtomicStore(&g_client, client); }
const AsyncClient* AsyncGetClient() { return AtomicLoad(&g_client); }

const char* AsyncPendingError() { return t_pending_error; }
void AsyncClearPendingError() { t_pending_error = nullptr; }

uint8_t AsyncThreadState(int32_t n) { return InRange(n) ? AtomicLoad(&g_states[n]) : kAsyncNotStarted; }

uint32_t AsyncStartThread(int32_t n) {
  AsyncClearPendingError();
  if (!InRange(n)) return Fail(kAsyncErrOutOfRange);
  if (AsyncThreadState(n) != kAsyncNotStarted) return Fail(kAsyncErrAlreadyLoaded);
  AsyncThread* t = static_cast<AsyncThread*>(RawAlloc(sizeof(AsyncThread)));
  if (!t) return 0;
  std::memset(static_cast<void*>(t), 0, sizeof(*t));
  AtomicStore(&g_threads[n], t);
  const AsyncQueueCreated requests = AsyncQueueCreate(&t->Requests);
  if (requests != AsyncQueueCreated::kOk) {
    Release(n, t);
    return Fail(QueueError(requests));
  }
  const AsyncQueueCreated replies = AsyncQueueCreate(&t->Replies);
  if (replies != AsyncQueueCreated::kOk) {
    AsyncQueueDestroy(&t->Requests);
    Release(n, t);
    return Fail(QueueError(replies));
  }
  std::memcpy(t->Name, "VexoAsy0", 9);
  t->Name[7] = static_cast<char>('0' + n);
  // Ideal processor n, no hard restriction.
  const uint32_t processor_choice = static_cast<uint32_t>(n) * 256 + 0xF0;
  if (!ThreadCreate(&t->Thread, AsyncThreadMain, t, kStackBytes, kPriorityNormal, processor_choice, t->Name)) {
    AsyncQueueDestroy(&t->Replies);
    AsyncQueueDestroy(&t->Requests);
    Release(n, t);
    return Fail(kAsyncErrCreateThread);
  }
  SetState(n, kAsyncRunning);
  ShareAffinity();
  return 1;
}

uint32_t AsyncRequestStop(int32_t n) {
  AsyncClearPendingError();
  if (!InRange(n)) return Fail(kAsyncErrOutOfRange);
  // A thread whose stop was already requested still counts as started.
  if (AsyncThreadState(n) == kAsyncNotStarted) return Fail(kAsyncErrNotStarted);
  const uint64_t stop = 0;
  if (!AsyncQueuePost(&Thread(n)->Requests, &stop, kRequestBytes)) return Fail(kAsyncErrQueueFull);
  SetState(n, kAsyncStopRequested);
  return 1;
}

uint32_t AsyncWaitStop(int32_t n) {
  AsyncClearPendingError();
  if (!InRange(n)) return Fail(kAsyncErrOutOfRange);
  if (AsyncThreadState(n) != kAsyncStopRequested) return Fail(kAsyncErrWaitNotQueued);
  AsyncThread* t = Thread(n);
  ThreadWait(&t->Thread);
  HandOverReplies(t);
  AsyncQueueDestroy(&t->Replies);
  AsyncQueueDestroy(&t->Requests);
  SetState(n, kAsyncNotStarted);
  Release(n, t);
  return 1;
}

uint32_t AsyncThreadId(int32_t n, uint32_t* id) {
  AsyncClearPendingError();
  if (!InRange(n)) return Fail(kAsyncErrOutOfRange);
  if (AsyncThreadState(n) == kAsyncNotStarted) return Fail(kAsyncErrNotStarted);
  const uint32_t os_id = ThreadOsId(&Thread(n)->Thread);
  if (os_id == 0) return Fail(kAsyncErrNotStarted);
  *id = os_id;
  return 1;
}

uint32_t AsyncCheckRunning(int32_t n) {
  AsyncClearPendingError();
  if (!InRange(n)) return Fail(kAsyncErrOutOfRange);
  if (AsyncThreadState(n) != kAsyncRunning) return Fail(kAsyncErrNotStarted);
  return 1;
}

uint32_t AsyncRequestSpace(int32_t n) {
  if (AsyncThreadState(n) != kAsyncRunning) return 0;
  return AsyncQueueFree(&Thread(n)->Requests);
}

AsyncPosted AsyncPostRequest(int32_t n, void* movie, uint32_t range) {
  if (!AsyncCheckRunning(n)) return AsyncPosted::kRefused;
  const uint64_t address = reinterpret_cast<uintptr_t>(movie);
  if (address == 0 || (address & kRangeMask) != 0) return AsyncPosted::kRefused;
  const uint64_t request = address | (range & kRangeMask);
  if (!AsyncQueuePost(&Thread(n)->Requests, &request, kRequestBytes)) {
    Fail(kAsyncErrQueueFull);
    return AsyncPosted::kQueueFull;
  }
  return AsyncPosted::kQueued;
}

AsyncTake AsyncTakeReply(int32_t n, int64_t timeout_us, AsyncReply* reply) {
  AsyncClearPendingError();
  const uint8_t state = AsyncThreadState(n);
  if (state != kAsyncStopRequested && (!InRange(n) || state == kAsyncNotStarted)) {
    Fail(InRange(n) ? kAsyncErrNotStarted : kAsyncErrOutOfRange);
    return AsyncTake::kNothing;
  }
  AsyncThread* t = Thread(n);
  if (!t || !AtomicLoad(&t->Replies.Valid)) {
    Fail(kAsyncErrBrokenQueue);
    return AsyncTake::kNothing;
  }
  uint32_t ms = kWaitForever;
  if (timeout_us >= 0) {
    const uint64_t rounded = (static_cast<uint64_t>(timeout_us) + 999) / 1000;
    ms = rounded >= kWaitForever ? kWaitForever - 1 : static_cast<uint32_t>(rounded);
  }
  uint64_t message[2] = {0, 0};
  const AsyncTaken taken = AsyncQueueTake(&t->Replies, ms, message, kReplyBytes);
  if (taken == AsyncTaken::kNothing) return AsyncTake::kNothing;
  if (taken == AsyncTaken::kPhantom) return AsyncTake::kPhantom;
  reply->Movie = reinterpret_cast<void*>(static_cast<uintptr_t>(message[0] & ~kRangeMask));
  reply->Range = static_cast<uint32_t>(message[0] & kRangeMask);
  reply->Result = message[1];
  return AsyncTake::kReply;
}

void AsyncWakeReplyReader(int32_t n) {
  if (AsyncThreadState(n) == kAsyncNotStarted) return;
  if (AsyncThread* t = Thread(n)) AsyncQueueWake(&t->Replies);
}

}  // namespace vexo
