// Decodes a movie frame by frame into frame buffers the tool registers itself, optionally
// splitting each frame's slices over several threads of its own, or over the library's decode
// threads, as a game would.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "decode_threads.h"
#include "vexo.h"

namespace vexo_tool {

class FrameSource {
 public:
  // Registers frame buffers on `movie` (opened with VEXO_OPEN_NO_FRAME_BUFFERS). With
  // async_threads > 0 the frames are decoded on the library's decode threads 0..async_threads-1
  // (started here, stopped again by the destructor) instead of on `threads` threads.
  FrameSource(HVEXO movie, int threads, int async_threads = 0);
  ~FrameSource();
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  // Decodes the current frame (whole, or split over the threads).
  void Decode();
  // The planes of the last decoded frame.
  const VexoPlane* Planes() const { return set_.Buffers[set_.CurrentBuffer]; }
  const VexoFrameBufferSet& Set() const { return set_; }

 private:
  void Worker();
  void ClaimUntilDone();

  HVEXO movie_;
  VexoFrameBufferSet set_{};
  std::vector<uint8_t> memory_;
  std::vector<std::thread> workers_;
  DecodeThreads async_;  // the library's decode threads, when asked for
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::atomic<uint64_t> generation_{0};  // written under mutex_, polled without it
  std::atomic<int> running_{0};  // workers still decoding this frame
  std::atomic<bool> stop_{false};
};

}  // namespace vexo_tool
