// Opening a movie for the tool's commands, with the library's error text on failure.
#pragma once

#include <cstdint>
#include <string>

#include "vexo.h"

namespace vexo_tool {

// Owns an open movie; closes it when it goes out of scope.
class OpenMovie {
 public:
  OpenMovie(const std::string& path, uint32_t flags);  // Fail()s with the library's error text
  ~OpenMovie();
  OpenMovie(const OpenMovie&) = delete;
  OpenMovie& operator=(const OpenMovie&) = delete;
  HVEXO get() const { return movie_; }
  HVEXO operator->() const { return movie_; }

 private:
  HVEXO movie_ = nullptr;
};

// The first four bytes of the file ("VX2n", ...), or an empty string if unreadable.
std::string ReadMagic(const std::string& path);

}  // namespace vexo_tool
