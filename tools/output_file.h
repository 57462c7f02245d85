// Output files of the tool's commands, written under a temporary name in the same folder and
// given their real name only when the command has succeeded, so that a failed command never
// leaves a partial file behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vexo_tool {

class OutputFile {
 public:
  // Creates the temporary file beside `path`; Fail()s when the folder cannot take it.
  explicit OutputFile(const std::string& path);
  // Removes the temporary file unless Commit() has renamed it.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& path() const { return path_; }
  // The temporary name, for writers that open the file themselves.
  const std::string& temp_path() const { return temp_; }
  // The temporary file opened for writing (opened on the first call).
  FILE* file();
  // Closes the file and renames it to its real name; Fail()s when either fails.
  void Commit();

 private:
  std::string path_;
  std::string temp_;
  FILE* file_ = nullptr;
  bool committed_ = false;
};

// Removes the temporary files of every output not yet committed (Fail() calls it before exit).
void RemoveUnfinishedOutputs();

// Fail()s when the file system holding `path` has fewer than `bytes` bytes free for it. Nothing
// happens when the free space cannot be found out.
void CheckFreeSpace(const std::string& path, uint64_t bytes);

}  // namespace vexo_tool
