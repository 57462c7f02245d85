// Queuing a frame's slice ranges on the decode threads and collecting the replies into the
// movies' slots.
#include "async/async_frames.h"

#include <algorithm>

#include "async/async_threads.h"
#include "runtime/atomic.h"
#include "runtime/clock.h"
#include "vexo.h"

namespace vexo {

namespace {

// Several game threads may wait on one reply queue, and a wake-up meant for one of them can be
// taken by another; so a wait for replies never blocks longer than this before it rechecks its
// slots.
constexpr int64_t kRecheckUs = 1000;

void ReportPendingError() {
  if (const char* text = AsyncPendingError()) VexoSetError(text);
}

}  // namespace

bool AsyncSlotsBusy(const uint32_t* slots) {
  for (uint32_t i = 0; i < kAsyncSlotCount; ++i) {
    if (AtomicLoad(&slots[i]) != 0) return true;
  }
  return false;
}

int32_t AsyncOrderThreads(const int32_t* list, int32_t count, int32_t ordered[kAsyncMostThreadsPerFrame]) {
  if (!list || count <= 0) return 0;
  // Every number is checked before any of them is used as an index.
  for (int32_t i = 0; i < count; ++i) {
    if (!AsyncCheckRunning(list[i])) {
      ReportPendingError();
      return 0;
    }
  }
  const int32_t kept = std::min(count, kAsyncMostThreadsPerFrame);
  uint32_t space[kAsyncMostThreadsPerFrame];
  for (int32_t i = 0; i < kept; ++i) {
    // Insertion keeps equal entries in their given order.
    const uint32_t free_bytes = AsyncRequestSpace(list[i]);
    int32_t at = i;
    while (at > 0 && space[at - 1] < free_bytes) {
      space[at] = space[at - 1];
      ordered[at] = ordered[at - 1];
      --at;
    }
    space[at] = free_bytes;
    ordered[at] = list[i];
  }
  return kept;
}

bool AsyncQueueRange(int32_t n, void* movie, uint32_t* slots, uint32_t range) {
  const uint32_t first = range & 0xF;
  if (first >= kAsyncSlotCount) return false;
  // The slot is marked before the request goes out: another game thread draining this thread's
  // replies may take the answer at once, and must find the slot waiting for it.
  AtomicStore(&slots[first], kAsyncReplyPending | kAsyncQueued | (static_cast<uint32_t>(n) & kAsyncSlotThread));
  for (;;) {
    const AsyncPosted posted = AsyncPostRequest(n, movie, range);
    if (posted == AsyncPosted::kQueued) return true;
    if (posted == AsyncPosted::kRefused) break;
    // A full request queue: taking replies lets the thread get on with its requests.
    AsyncDrain(n, kRecheckUs, movie);
  }
  AtomicStore(&slots[first], 0u);
  ReportPendingError();
  return false;
}

bool AsyncDrain(int32_t n, int64_t timeout_us, void* movie) {
  const AsyncClient* client = AsyncGetClient();
  bool any = false;
  uint32_t wake = 0;  // threads whose reply queues have a waiter for another movie
  int64_t wait = timeout_us;
  for (;;) {
    AsyncReply reply{};
    if (AsyncTakeReply(n, wait, &reply) != AsyncTake::kReply) break;
    wait = 0;
    any = true;
    const uint32_t first = reply.Range & 0xF;
    if (!client || first >= kAsyncSlotCount) continue;
    uint32_t* slot = &client->Slots(reply.Movie)[first];
    if (reply.Movie != movie) {
      const uint32_t other = AtomicLoad(slot) & kAsyncSlotThread;
      if (other < static_cast<uint32_t>(kAsyncThreadCount)) wake |= 1u << other;
    }
    AtomicAnd(slot, ~kAsyncReplyPending);
  }
  // After the takes, so that this drain does not swallow its own wake-ups.
  for (int32_t t = 0; t < kAsyncThreadCount; ++t) {
    if (wake & (1u << t)) AsyncWakeReplyReader(t);
  }
  return any;
}

bool AsyncAwaitReplies(void* movie, uint32_t* slots, int64_t timeout_us) {
  const uint32_t start = Now32();
  const int64_t wait = timeout_us < 0 ? kRecheckUs : std::min(timeout_us, kRecheckUs);
  for (;;) {
    bool pending = false;
    for (uint32_t i = 0; i < kAsyncSlotCount; ++i) {
      const uint32_t slot = AtomicLoad(&slots[i]);
      if (!(slot & kAsyncReplyPending)) continue;
      const int32_t n = static_cast<int32_t>(slot & kAsyncSlotThread);
      AsyncDrain(n, wait, movie);
      if (AsyncPendingError()) {
        ReportPendingError();
        // A thread that is no longer started cannot answer; it finished every request queued
        // before its stop message before it ended, so the range was decoded.
        if (AsyncThreadState(n) == kAsyncNotStarted) AtomicAnd(&slots[i], ~kAsyncReplyPending);
      }
      pending = pending || (AtomicLoad(&slots[i]) & kAsyncReplyPending) != 0;
    }
    if (!pending) return true;
    if (timeout_us == 0) return false;
    if (timeout_us > 0 && Now32() - start >= static_cast<uint64_t>(timeout_us) / 1000) return false;
  }
}

}  // namespace vexo
