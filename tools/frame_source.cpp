#include "frame_source.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace vexo_tool {

namespace {
constexpr size_t kAlign = 64;

// The share each thread claims first: with equal shares every thread decodes the same band of
// the picture frame after frame, so the reference pictures it reads stay in its own caches.
uint32_t FairShare(int threads) {
  switch (threads) {
    case 1: return VEXO_FRAME_SHARE_ALL;
    case 2: return VEXO_FRAME_SHARE_HALF;
    case 3: return VEXO_FRAME_SHARE_THIRD;
    case 4: return VEXO_FRAME_SHARE_QUARTER;
    default: return VEXO_FRAME_SHARE_EIGHTH;
  }
}

// How long the frame's thread polls for the workers to finish before it sleeps: a sleep and the
// wake-up after it cost more than the last slices usually take.
constexpr auto kFinishPoll = std::chrono::microseconds(2000);
// How long a worker polls for the next frame before it sleeps: the frame's thread only ends one
// frame and begins the next in between.
constexpr auto kNextFramePoll = std::chrono::microseconds(200);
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
  // The thread's own band first, then single slices of what is left.
  if (!VexoDoFramePlane(movie_, FairShare(static_cast<int>(workers_.size()) + 1))) return;
  while (VexoDoFramePlane(movie_, VEXO_FRAME_SHARE_ONE)) {
  }
}

void FrameSource::Worker() {
  uint64_t seen = 0;
  for (;;) {
    const auto poll_end = std::chrono::steady_clock::now() + kNextFramePoll;
    while (generation_.load() == seen && !stop_.load() && std::chrono::steady_clock::now() < poll_end)
      std::this_thread::yield();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
    }
    ClaimUntilDone();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (running_.fetch_sub(1) == 1) done_.notify_one();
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
    running_.store(static_cast<int>(workers_.size()));
    ++generation_;
  }
  wake_.notify_all();
  ClaimUntilDone();
  const auto poll_end = std::chrono::steady_clock::now() + kFinishPoll;
  while (running_.load() != 0 && std::chrono::steady_clock::now() < poll_end) std::this_thread::yield();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return running_.load() == 0; });
  }
  VexoDoFramePlane(movie_, VEXO_FRAME_END);
}

}  // namespace vexo_tool
