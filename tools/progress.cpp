/*
 * Redraws a bar in place, and only when the whole percentage changes, so frequent updates stay
 * cheap.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace vexo_tool {

// A total of 0 becomes 1, which keeps the division in Update() defined and lets Finish() reach
// 100%.
Progress::Progress(std::string label, uint64_t total)
    : label_(std::move(label)), total_(total ? total : 1), enabled_(isatty(STDERR_FILENO) != 0) {}

Progress::~Progress() { Finish(); }

void Progress::Update(uint64_t done) {
  if (!enabled_) return;
  int percent = static_cast<int>(done * 100 / total_);
  if (percent == last_percent_) return;
  last_percent_ = percent;
  constexpr int kWidth = 40;
  // At 55 percent filled is 22: the precision cuts the marks to 22 and the padding covers the
  // other 18.
  int filled = percent * kWidth / 100;
  std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", label_.c_str(), filled,
               "########################################", kWidth - filled, "", percent);
  std::fflush(stderr);
}

void Progress::Finish() {
  if (!enabled_ || finished_) return;
  finished_ = true;
  Update(total_);
  std::fputc('\n', stderr);
}

}  // namespace vexo_tool
