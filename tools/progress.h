// A one-line progress bar on stderr, shown only when stderr is a terminal.
#pragma once

#include <cstdint>
#include <string>

namespace vexo_tool {

class Progress {
 public:
  Progress(std::string label, uint64_t total);
  ~Progress();
  void Update(uint64_t done);
  void Finish();

 private:
  std::string label_;
  uint64_t total_;
  bool enabled_;
  bool finished_ = false;
  int last_percent_ = -1;
};

}  // namespace vexo_tool
