// Loading a subtitle file through the OS file callbacks into a movie's one subtitle buffer.
#pragma once

#include <cstdint>

#include "subtitles/subtitle_table.h"

namespace vexo {

// A movie's subtitle state: the buffer (file bytes, texts and table share it), its capacity in
// bytes and the table inside it (null when no subtitles are loaded).
struct SubtitleStore {
  uint8_t* Buffer;
  uint32_t Capacity;
  uint32_t Reserved;
  SubtitleTable* Table;
};
static_assert(sizeof(SubtitleStore) == 24);

// Files of this size or more are refused before anything is allocated.
inline constexpr uint64_t kSubtitleFileLimit = 0x100000;

enum class SubtitleLoadResult : uint32_t {
  kLoaded = 0,
  kUnloaded,      // a null name: the buffer was freed
  kOpenFailed,    // "Error opening file."
  kTooLarge,      // "Out of memory." (a file of 1 MiB or more)
  kOutOfMemory,   // "Out of memory."
  kReadFailed,    // "Error reading file."
  kUtf16,         // "Error: UTF16 subtitles not supported."
  kUnparsable,    // "Error: couldn't parse subtitles file."
};

// Reads the file `name` with the OS file callbacks in force into the store's buffer (reusing it
// when it is big enough, else allocating file size + kSubtitleTableSlack bytes with the
// library's allocator and adding them to *allocated) and parses it. The table is null until a
// load succeeds; a failed load keeps the buffer. A null name frees the buffer (capacity 0).
SubtitleLoadResult LoadSubtitleFile(SubtitleStore* store, const char* name, uint64_t* allocated);

// Frees the buffer: no table, capacity 0.
void UnloadSubtitles(SubtitleStore* store);

// The error text of a failed load; null for kLoaded and kUnloaded.
const char* SubtitleLoadErrorText(SubtitleLoadResult result);

}  // namespace vexo
