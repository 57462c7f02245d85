/*
 * Opens a movie or ends the command with the library's error text, and reads a file's first four
 * bytes without involving the library.
 */
#include "movie_file.h"

#include <fstream>

#include "command.h"

namespace vexo_tool {

OpenMovie::OpenMovie(const std::string& path, uint32_t flags) {
  movie_ = VexoOpen(path.c_str(), flags);
  if (!movie_) Fail(path + ": " + VexoGetError());
}

OpenMovie::~OpenMovie() {
  if (movie_) VexoClose(movie_);
}

std::string ReadMagic(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4];
  if (!in.read(magic, 4)) return {};
  return std::string(magic, 4);
}

}  // namespace vexo_tool
