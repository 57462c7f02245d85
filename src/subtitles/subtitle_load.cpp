// Loading a subtitle file into a movie's subtitle buffer (see subtitle_load.h).
#include "subtitles/subtitle_load.h"

#include "io/os_file.h"
#include "runtime/memory.h"

namespace vexo {

// Loads a subtitle file into the store's single buffer and has it parsed there. The table pointer
// is cleared first, the file's bytes go to the front of the buffer, and the parser builds the
// table among those same bytes. Table therefore points into Buffer, so a table or cue text
// obtained earlier must not be used after the next load or unload. SubtitleLoadErrorText turns the
// outcome into a message.
void UnloadSubtitles(SubtitleStore* store) {
  RawFree(store->Buffer);
  store->Buffer = nullptr;
  store->Capacity = 0;
  store->Table = nullptr;
}

SubtitleLoadResult LoadSubtitleFile(SubtitleStore* store, const char* name, uint64_t* allocated) {
  store->Table = nullptr;
  if (!name) {
    UnloadSubtitles(store);
    return SubtitleLoadResult::kUnloaded;
  }
  // The file is opened, read and closed with one set of callbacks, even if a game installs
  // another set meanwhile.
  const OsFileCallbacks files = OsFiles();
  uint64_t slot[2] = {~0ull, 0};
  uint64_t size = 0;
  if (!files.Open(slot, name, &size)) return SubtitleLoadResult::kOpenFailed;
  // This test comes before the cast to 32 bits, so neither the cast nor adding the slack can
  // overflow.
  if (size >= kSubtitleFileLimit) {
    files.Close(slot);
    return SubtitleLoadResult::kTooLarge;
  }
  const uint32_t needed = uint32_t(size) + kSubtitleTableSlack;
  // A buffer that is too small is freed, not grown, because its old contents are about to be
  // overwritten anyway. A 1000-byte file needs 1016 bytes, so a capacity of 1016 or more is
  // reused.
  if (store->Buffer && store->Capacity < needed) UnloadSubtitles(store);
  if (!store->Buffer) {
    store->Buffer = static_cast<uint8_t*>(RawAlloc(needed));
    if (!store->Buffer) {
      files.Close(slot);
      return SubtitleLoadResult::kOutOfMemory;
    }
    store->Capacity = needed;
    *allocated += needed;
  }
  // An empty file skips the read and still passes the length check; the parser then rejects it as
  // too short.
  const uint64_t got = size ? files.Read(slot, store->Buffer, size) : 0;
  files.Close(slot);
  if (got != size) return SubtitleLoadResult::kReadFailed;

  SubtitleTable* table = nullptr;
  switch (ParseSubtitles(store->Buffer, uint32_t(size), &table)) {
    case SubtitleParseResult::kParsed:
      store->Table = table;
      return SubtitleLoadResult::kLoaded;
    case SubtitleParseResult::kUtf16:
      return SubtitleLoadResult::kUtf16;
    case SubtitleParseResult::kUnparsable:
      break;
  }
  return SubtitleLoadResult::kUnparsable;
}

const char* SubtitleLoadErrorText(SubtitleLoadResult result) {
  switch (result) {
    case SubtitleLoadResult::kLoaded:
    case SubtitleLoadResult::kUnloaded:
      return nullptr;
    case SubtitleLoadResult::kOpenFailed:
      return "Error opening file.";
    case SubtitleLoadResult::kTooLarge:
    case SubtitleLoadResult::kOutOfMemory:
      return "Out of memory.";
    case SubtitleLoadResult::kReadFailed:
      return "Error reading file.";
    case SubtitleLoadResult::kUtf16:
      return "Error: UTF16 subtitles not supported.";
    case SubtitleLoadResult::kUnparsable:
      break;
  }
  return "Error: couldn't parse subtitles file.";
}

}  // namespace vexo
