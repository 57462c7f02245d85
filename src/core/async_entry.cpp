// Decoding a movie's frame on the decode threads: queuing its slice ranges, collecting the
// replies and finishing the frame, and the close hook that waits for a frame still in flight.
#include "async/async_frames.h"
#include "async/async_threads.h"
#include "core/globals.h"
#include "core/movie.h"
#include "core/playback.h"
#include "runtime/atomic.h"
#include "video2/slice_table.h"

namespace vexo {

namespace {

constexpr char kInProgress[] = "There is already an async decompression in progress on this HVEXO.";

static_assert(sizeof(Movie::AsyncBusy) / sizeof(uint32_t) == kAsyncSlotCount);

// What a decode thread runs for a request: the decode driver on one slice range.
uint64_t DecodeRange(void* movie, uint32_t range) { return DecodeDriver(static_cast<Movie*>(movie), range & 0xFF); }
uint32_t* Slots(void* movie) { return static_cast<Movie*>(movie)->AsyncBusy; }
constexpr AsyncClient kClient{DecodeRange, Slots};

// Hands a claimed range back to the slice table (the claim of 1/`workers` of the frame added
// its full share to NextSlice), unless slices were claimed after it.
void GiveBack(SliceTable* table, uint32_t range, uint32_t workers) {
  const uint32_t count = AtomicLoad(&table->SliceCount);
  uint32_t share = (workers + count - 1) / workers;
  if (share == 0) share = 1;
  const uint32_t first = range & 0xF;
  AtomicCas(&table->NextSlice, first + share, first);
}

// Ends a frame whose replies are all in. Slices that were handed back because their request
// could not be queued are decoded here, so that the frame is always whole.
void FinishFrame(Movie* m) {
  for (uint32_t& slot : m->AsyncBusy) AtomicStore(&slot, 0u);
  if (const uint32_t rest = ClaimSlices(&m->Slices, 1, 1)) DecodeDriver(m, rest);
  DecodeDriver(m, kDriverEnd);
}

// The close hook: waits for a frame still in flight and finishes it.
void AsyncWaitAll(Movie* m) {
  if (!AsyncSlotsBusy(m->AsyncBusy)) return;
  AsyncAwaitReplies(m, m->AsyncBusy, -1);
  FinishFrame(m);
}

}  // namespace

}  // namespace vexo

using namespace vexo;

extern "C" {

VEXO_API uint32_t VexoDoFrameAsyncMulti(HVEXO handle, const int32_t* threads, int32_t count) {
  if (!handle) return 0;
  Movie* m = ToMovie(handle);
  // Checked before the frame is begun: beginning it again would clear the seam counts of
  // ranges still being decoded.
  if (AsyncSlotsBusy(m->AsyncBusy)) {
    VexoSetError(kInProgress);
    return 0;
  }
  int32_t ordered[kAsyncMostThreadsPerFrame];
  const int32_t workers = AsyncOrderThreads(threads, count, ordered);
  if (workers == 0) return 0;
  if (!DecodeDriver(m, kDriverBegin)) return 0;
  AsyncSetClient(&kClient);
  AtomicStore(&G().AsyncCloseHook, static_cast<CloseHook>(AsyncWaitAll));
  // A movie that cannot be split goes to the first thread as one range.
  const uint32_t share = (OpenFlags(m) & VEXO_OPEN_WHOLE_FRAMES) ? 1 : static_cast<uint32_t>(workers);
  uint32_t queued = 0;
  for (int32_t i = 0; i < workers; ++i) {
    const uint32_t range = ClaimSlices(&m->Slices, 1, share);
    if (range == 0) break;
    if (AtomicLoad(&m->AsyncBusy[range & 0xF]) != 0 || !AsyncQueueRange(ordered[i], m, m->AsyncBusy, range)) {
      // Not queued: the slices go back, so that the wait (or VexoDoFrame, when nothing was
      // queued) still decodes them.
      GiveBack(&m->Slices, range, share);
      break;
    }
    ++queued;
  }
  return queued != 0 ? 1 : 0;
}

VEXO_API uint32_t VexoDoFrameAsync(HVEXO handle, int32_t thread_a, int32_t thread_b) {
  const int32_t threads[2] = {thread_a, thread_b};
  return VexoDoFrameAsyncMulti(handle, threads, thread_a == thread_b ? 1 : 2);
}

VEXO_API uint32_t VexoDoFrameAsyncWait(HVEXO handle, int32_t timeout_us) {
  if (!handle) return 1;
  Movie* m = ToMovie(handle);
  if (!AsyncSlotsBusy(m->AsyncBusy)) return 1;
  if (!AsyncAwaitReplies(m, m->AsyncBusy, timeout_us)) return 0;
  FinishFrame(m);
  return 1;
}

}  // extern "C"
