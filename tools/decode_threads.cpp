#include "decode_threads.h"

#include <string>

#include "command.h"

namespace vexo_tool {

DecodeThreads::DecodeThreads(int count) {
  for (int32_t n = 0; n < count; ++n) {
    if (!VexoStartAsyncThread(n)) {
      Stop();
      Fail("cannot start decode thread " + std::to_string(n));
    }
    threads_.push_back(n);
  }
}

DecodeThreads::~DecodeThreads() { Stop(); }

void DecodeThreads::Stop() {
  if (threads_.empty()) return;
  VexoRequestStopAsyncThreadsMulti(threads_.data(), count());
  VexoWaitStopAsyncThreadsMulti(threads_.data(), count());
  threads_.clear();
}

void DecodeThreads::Decode(HVEXO movie) {
  // Refused (frame already decoded, read failed): nothing is outstanding, nothing to wait for.
  if (VexoDoFrameAsyncMulti(movie, threads_.data(), count())) VexoDoFrameAsyncWait(movie, -1);
}

}  // namespace vexo_tool
