#include "frame_source.h"

#include <cstring>

namespace vexo_tool {

namespace {
constexpr size_t kAlign = 64;
}  // namespace

FrameSource::FrameSource(HVEXO movie, int threads, int async_threads) : movie_(movie), async_(async_threads) {
  VexoGetFrameBuffersInfo(movie_, &set_);
  // Lay out every wanted plane in one vector, 64-byte aligned, pitch rounded to 64.
  size_t total = kAlign;
  for (uint32_t b = 0; b < set_.BufferCount; ++b)
    for (int p = 0; p < 5; ++p) {
      if (!set_.Buffers[b][p].Wanted) continue;
      bool luma = p == VEXO_PLANE_Y || p == VEXO_PLANE_ALPHA || p == VEXO_PLANE_FIFTH;
      uint32_t width = luma ? set_.LumaWidth : set_.ChromaWidth;
      uint32_t height = luma ? set_.LumaHeight : set_.ChromaHeight;
      set_.Buffers[b][p].Pitch = (width + kAlign - 1) / kAlign * kAlign;
      total += size_t(set_.Buffers[b][p].Pitch) * height;
    }
  memory_.assign(total, 0);
  uint8_t* cursor = memory_.data() + (kAlign - reinterpret_cast<uintptr_t>(memory_.data()) % kAlign) % kAlign;
  for (uint32_t b = 0; b < set_.BufferCount; ++b)
    for (int p = 0; p < 5; ++p) {
      VexoPlane& plane = set_.Buffers[b][p];
      if (!plane.Wanted) continue;
      bool luma = p == VEXO_PLANE_Y || p == VEXO_PLANE_ALPHA || p == VEXO_PLANE_FIFTH;
      plane.Data = cursor;
      cursor += size_t(plane.Pitch) * (luma ? set_.LumaHeight : set_.ChromaHeight);
    }
  VexoRegisterFrameBuffers(movie_, &set_);
  if (async_.empty()) {
    for (int i = 1; i < threads; ++i) workers_.emplace_back([this] { Worker(); });
  }
}

FrameSource::~FrameSource() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

void FrameSource::ClaimUntilDone() {
  while (VexoDoFramePlane(movie_, VEXO_FRAME_SHARE_ONE)) {
  }
}

void FrameSource::Worker() {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
    }
    ClaimUntilDone();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (--running_ == 0) done_.notify_one();
    }
  }
}

void FrameSource::Decode() {
  if (!async_.empty()) {
    async_.Decode(movie_);
    return;
  }
  if (workers_.empty()) {
    VexoDoFrame(movie_);
    return;
  }
  VexoDoFramePlane(movie_, VEXO_FRAME_BEGIN);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = static_cast<int>(workers_.size());
    ++generation_;
  }
  wake_.notify_all();
  ClaimUntilDone();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return running_ == 0; });
  }
  VexoDoFramePlane(movie_, VEXO_FRAME_END);
}

}  // namespace vexo_tool
