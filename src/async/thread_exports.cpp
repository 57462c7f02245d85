// Exported calls that start and stop the decode threads by number. They report failure only
// through their result; the text stays in the pending error.
#include "async/async_threads.h"
#include "vexo.h"

using namespace vexo;

namespace {

template <typename Single>
uint32_t ForEachThread(const int32_t* list, int32_t count, Single single) {
  uint32_t result = 0;
  if (!list) return 0;
  for (int32_t i = 0; i < count; ++i) result |= single(list[i]);
  return result;
}

}  // namespace

extern "C" {

VEXO_API uint32_t VexoStartAsyncThread(int32_t thread) { return AsyncStartThread(thread); }

VEXO_API uint32_t VexoRequestStopAsyncThread(int32_t thread) { return AsyncRequestStop(thread); }

VEXO_API uint32_t VexoRequestStopAsyncThreadsMulti(const int32_t* threads, int32_t count) {
  return ForEachThread(threads, count, AsyncRequestStop);
}

VEXO_API uint32_t VexoWaitStopAsyncThread(int32_t thread) { return AsyncWaitStop(thread); }

VEXO_API uint32_t VexoWaitStopAsyncThreadsMulti(const int32_t* threads, int32_t count) {
  return ForEachThread(threads, count, AsyncWaitStop);
}

}  // extern "C"
