// Platform files: read-only files opened by UTF-16 name. The handle is the file descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "platform/platform.h"

namespace vexo::platform {

namespace {

// UTF-16 to the UTF-8 that open(2) takes; false for an unpaired surrogate or an empty name.
bool ToUtf8(const char16_t* name, std::string* out) {
  for (size_t i = 0; name[i] != 0; ++i) {
    uint32_t cp = name[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t low = name[i + 1];
      if (low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return !out->empty();
}

// A handle names a descriptor only if it fits one; anything else (the invalid value, a
// damaged slot) is refused instead of being truncated to some other open file.
bool ToDescriptor(FileHandle file, int* fd) {
  if (file > static_cast<FileHandle>(INT_MAX)) return false;
  *fd = static_cast<int>(file);
  return true;
}

}  // namespace

FileHandle FileOpen(const char16_t* name) {
  std::string utf8;
  if (name == nullptr || !ToUtf8(name, &utf8)) return kInvalidFile;
  int fd;
  do {
    fd = ::open(utf8.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kInvalidFile;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {  // a folder is not a file to read
    ::close(fd);
    return kInvalidFile;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return static_cast<FileHandle>(fd);
}

bool FileRead(FileHandle file, void* dest, uint32_t bytes, uint32_t* done) {
  *done = 0;
  int fd;
  if (!ToDescriptor(file, &fd)) return false;
  // Like the console's read, keep reading until the count is complete or the file ends.
  uint8_t* out = static_cast<uint8_t*>(dest);
  uint32_t total = 0;
  while (total < bytes) {
    ssize_t got = ::read(fd, out + total, bytes - total);
    if (got < 0) {
      if (errno == EINTR) continue;
      *done = total;
      return false;
    }
    if (got == 0) break;
    total += static_cast<uint32_t>(got);
  }
  *done = total;
  return true;
}

bool FileSeek(FileHandle file, uint64_t position) {
  int fd;
  if (!ToDescriptor(file, &fd) || position > static_cast<uint64_t>(INT64_MAX)) return false;
  return ::lseek(fd, static_cast<off_t>(position), SEEK_SET) >= 0;
}

bool FileSize(FileHandle file, uint64_t* size) {
  int fd;
  struct stat st;
  if (!ToDescriptor(file, &fd) || ::fstat(fd, &st) != 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool FileClose(FileHandle file) {
  int fd;
  if (!ToDescriptor(file, &fd)) return false;
  return ::close(fd) == 0;
}

}  // namespace vexo::platform
