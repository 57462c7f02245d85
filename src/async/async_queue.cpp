// Message queue of a decode thread. The ring and its counters are guarded by the queue's lock;
// waiting happens on the events, outside the lock.
#include "async/async_queue.h"

#include <algorithm>
#include <cstring>

#include "runtime/atomic.h"
#include "runtime/event.h"
#include "runtime/lock.h"

namespace vexo {

namespace {

// Copies messages as raw bytes through a ring: a post writes its bytes and then signals Items,
// while a take waits on Items before it reads. A writer whose post was refused waits on Space and
// posts again; SpaceToken keeps at most one signal outstanding there. Message boundaries are not
// stored, so a taker must ask for the size that was posted.
constexpr int32_t kMostPhantomMessages = 16;
// A decode thread's next request and the game's replies usually follow within a fraction of a
// frame: the taker polls this long (microseconds) before it sleeps.
constexpr uint32_t kTakePollMicroseconds = 500;

// The unsigned difference stays right when WriteCount wraps first: 4 - 0xFFFFFFFC gives 8. Ring
// positions stay continuous too, because 256 divides 2^32.
uint32_t Used(const AsyncQueue* q) { return q->WriteCount - q->ReadCount; }

}  // namespace

AsyncQueueCreated AsyncQueueCreate(AsyncQueue* queue) {
  std::memset(queue, 0, sizeof(*queue));
  if (!EventCreate(&queue->Items, 0)) return AsyncQueueCreated::kEventFailed;
  if (!EventCreate(&queue->Space, 1)) {
    EventDestroy(&queue->Items);
    return AsyncQueueCreated::kEventFailed;
  }
  if (!LockCreate(&queue->Lock)) {
    EventDestroy(&queue->Space);
    EventDestroy(&queue->Items);
    return AsyncQueueCreated::kLockFailed;
  }
  queue->SpaceToken = 1;
  // Set last, so a queue whose creation failed keeps Valid at 0 and AsyncQueueDestroy leaves it
  // alone.
  AtomicStore(&queue->Valid, 1u);
  return AsyncQueueCreated::kOk;
}

void AsyncQueueDestroy(AsyncQueue* queue) {
  if (!AtomicLoad(&queue->Valid)) return;
  AtomicStore(&queue->Valid, 0u);
  LockDestroy(&queue->Lock);
  EventDestroy(&queue->Space);
  EventDestroy(&queue->Items);
}

uint32_t AsyncQueueFree(AsyncQueue* queue) {
  LockGuard guard(&queue->Lock);
  return kAsyncRingBytes - Used(queue);
}

bool AsyncQueuePost(AsyncQueue* queue, const void* data, uint32_t length) {
  {
    LockGuard guard(&queue->Lock);
    if (kAsyncRingBytes - Used(queue) < length) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; i < length; ++i) queue->Ring[(queue->WriteCount + i) % kAsyncRingBytes] = bytes[i];
    queue->WriteCount += length;
    queue->MessageCount += 1;
  }
  EventSignal(&queue->Items, 1);
  return true;
}

AsyncTaken AsyncQueueTake(AsyncQueue* queue, uint32_t ms, void* buffer, uint32_t length) {
  if (!EventWait(&queue->Items, ms, kTakePollMicroseconds)) return AsyncTaken::kNothing;
  bool wake_writer = false;
  uint32_t taken;
  {
    LockGuard guard(&queue->Lock);
    queue->MessageCount -= 1;
    // An empty ring gives 0, reported as kPhantom. A phantom count can also be spent on a real
    // message, and then a later take finds the ring empty.
    taken = std::min(length, Used(queue));
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < taken; ++i) bytes[i] = queue->Ring[(queue->ReadCount + i) % kAsyncRingBytes];
    queue->ReadCount += taken;
    // Only the first take after a writer consumed the token signals Space; later ones find 1 and
    // add no signal.
    if (queue->SpaceToken == 0) {
      queue->SpaceToken = 1;
      wake_writer = true;
    }
  }
  if (wake_writer) EventSignal(&queue->Space, 1);
  return taken != 0 ? AsyncTaken::kMessage : AsyncTaken::kPhantom;
}

void AsyncQueueWake(AsyncQueue* queue) {
  {
    LockGuard guard(&queue->Lock);
    if (queue->MessageCount >= kMostPhantomMessages) return;
    queue->MessageCount += 1;
  }
  EventSignal(&queue->Items, 1);
}

void AsyncQueueWaitForSpace(AsyncQueue* queue) {
  // May return at once on an earlier signal, such as the initial one, so the caller must retry its
  // post in a loop.
  EventWait(&queue->Space, kWaitForever);
  LockGuard guard(&queue->Lock);
  queue->SpaceToken -= 1;
}

}  // namespace vexo
