/*
 * Output goes to a hidden temporary file beside the target, and a rename on commit gives it the
 * real name. A process-wide list holds each temporary name until its output is committed or
 * destroyed. Fail() exits without running the destructors of local objects, so it relies on that
 * list to delete what is unfinished.
 */
#include "output_file.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "command.h"

namespace vexo_tool {

namespace {

// Temporary names of the outputs not yet committed.
std::vector<std::string>& Unfinished() {
  static std::vector<std::string> names;
  return names;
}

void Forget(const std::string& temp) {
  auto& names = Unfinished();
  names.erase(std::remove(names.begin(), names.end(), temp), names.end());
}

std::string FolderOf(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  return folder.empty() ? "." : folder.string();
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path) {
  const std::filesystem::path p(path);
  // The target's own folder keeps the later rename within one file system. For out/a.png the
  // pattern is out/.a.png.partial-XXXXXX, and mkstemp replaces the X's in place.
  temp_ = (p.parent_path() / ("." + p.filename().string() + ".partial-XXXXXX")).string();
  const int fd = mkstemp(temp_.data());
  if (fd < 0) Fail("cannot write " + path + ": " + std::strerror(errno));
  // mkstemp makes the file private; the finished output gets the usual permissions.
  const mode_t mask = umask(0);
  // The mask can only be read by setting it, so the old value is put back at once; a mask of 022
  // gives the file mode 0644.
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  Unfinished().push_back(temp_);
}

OutputFile::~OutputFile() {
  if (committed_) return;
  if (file_) std::fclose(file_);
  std::remove(temp_.c_str());
  Forget(temp_);
}

FILE* OutputFile::file() {
  if (!file_) {
    file_ = std::fopen(temp_.c_str(), "wb");
    if (!file_) Fail("cannot write " + path_ + ": " + std::strerror(errno));
  }
  return file_;
}

void OutputFile::Commit() {
  if (committed_) return;
  if (file_) {
    const bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
    // Closed even when the flush failed, and file_ is cleared before Fail() so that the handle
    // cannot be closed twice.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!ok || !closed) Fail("cannot write " + path_);
  }
  // A file already at path_ is replaced in one step, and stays untouched if anything failed before
  // this.
  if (std::rename(temp_.c_str(), path_.c_str()) != 0) Fail("cannot write " + path_ + ": " + std::strerror(errno));
  committed_ = true;
  Forget(temp_);
}

void RemoveUnfinishedOutputs() {
  for (const std::string& temp : Unfinished()) std::remove(temp.c_str());
  Unfinished().clear();
}

void CheckFreeSpace(const std::string& path, uint64_t bytes) {
  struct statvfs fs;
  if (statvfs(FolderOf(path).c_str(), &fs) != 0) return;
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
  // 4096 give 4096000 bytes.
  const uint64_t free_bytes = uint64_t(fs.f_bavail) * fs.f_frsize;
  if (bytes > free_bytes)
    Fail(path + " would take " + std::to_string(bytes) + " bytes, but only " + std::to_string(free_bytes) +
         " are free there");
}

}  // namespace vexo_tool
