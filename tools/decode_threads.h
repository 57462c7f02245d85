// The library's decode threads as a tool uses them: threads 0..count-1 started together, each
// frame spread over all of them and collected before it is used, and the threads stopped again
// at the end.
#pragma once

#include <cstdint>
#include <vector>

#include "vexo.h"

namespace vexo_tool {

class DecodeThreads {
 public:
  // Starts decode threads 0..count-1 (none for count 0); fails the command if one cannot start.
  explicit DecodeThreads(int count);
  ~DecodeThreads();
  DecodeThreads(const DecodeThreads&) = delete;
  DecodeThreads& operator=(const DecodeThreads&) = delete;

  bool empty() const { return threads_.empty(); }
  int count() const { return static_cast<int>(threads_.size()); }
  // Decodes the movie's current frame on the threads and waits until it is finished.
  void Decode(HVEXO movie);

 private:
  void Stop();

  std::vector<int32_t> threads_;
};

}  // namespace vexo_tool
