// The four OS file callbacks (open, read, seek, close) through which the reader and the subtitle
// loader reach files, their defaults on the platform's files, and the UTF-8 to UTF-16 name
// converter the default open uses. A game may replace all four with VexoSetOSFileCallbacks.
#pragma once

#include <cstdint>

#include "vexo.h"

namespace vexo {

struct OsFileCallbacks {
  VexoFileOpenFunction* Open;
  VexoFileReadFunction* Read;
  VexoFileSeekFunction* Seek;
  VexoFileCloseFunction* Close;
};

// The table in force. It applies to files opened after it was installed, so a user that keeps
// a file open across calls should keep the table it opened the file with.
const OsFileCallbacks& OsFiles();
inline const OsFileCallbacks& Files() { return OsFiles(); }

// The defaults: the OS file handle lives in slot[0] (all ones once closed).
uint32_t DefaultFileOpen(uint64_t* slot, const char* name, uint64_t* size);
uint64_t DefaultFileRead(uint64_t* slot, void* dest, uint64_t bytes);
uint32_t DefaultFileSeek(uint64_t* slot, uint64_t position);
uint32_t DefaultFileClose(uint64_t* slot);

// Converts a zero-terminated UTF-8 name into at most `capacity` UTF-16 units including the
// terminator; returns the units written before the terminator. Invalid sequences become "!",
// as do surrogate code points and code points above 0x10FFFF; overlong forms are decoded; a
// name longer than the room is cut (never in the middle of a surrogate pair). *altered (if not
// null) tells whether the result differs from the name: cut short, a replacement made, or an
// overlong form decoded.
uint32_t Utf8ToUtf16(const char* name, char16_t* dest, uint32_t capacity, bool* altered = nullptr);

// The default read's loop: reads `bytes` in OS requests of at most 512 MiB each, stopping at an
// error or the end of the file; returns the bytes read. `read_chunk` is the OS read.
inline constexpr uint32_t kMaxReadChunk = 0x20000000u;
using OsReadChunk = bool (*)(uint64_t handle, void* dest, uint32_t bytes, uint32_t* done);
uint64_t ReadInChunks(uint64_t handle, void* dest, uint64_t bytes, OsReadChunk read_chunk);

}  // namespace vexo
