// OS file callbacks: the table, its platform defaults and the name converter.
#include "io/os_file.h"

#include "platform/platform.h"

namespace vexo {

namespace {

constexpr char16_t kReplacement = u'!';
// The platform's name buffer: 260 units, of which the converter may use 259 including the
// terminator.
constexpr uint32_t kNameUnits = 260;

// Starts with the defaults, so files open before a game installs anything. OsFiles() hands out a
// reference to this table, so a later install shows through it; DefaultReaderOpen copies the table
// for that reason.
OsFileCallbacks g_files{DefaultFileOpen, DefaultFileRead, DefaultFileSeek, DefaultFileClose};

bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

const OsFileCallbacks& OsFiles() { return g_files; }

// Each pass of the loop decodes one sequence, swaps in the replacement if it is broken, then
// stores one or two units. `room` leaves out the terminator, so the final zero always fits.
uint32_t Utf8ToUtf16(const char* name, char16_t* dest, uint32_t capacity, bool* altered) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(name ? name : "");
  bool changed = false;
  // Not even a terminator fits, so `dest` stays untouched.
  if (capacity == 0) {
    if (altered) *altered = s[0] != 0;
    return 0;
  }
  uint32_t room = capacity - 1;
  uint32_t written = 0;
  for (;;) {
    if (room == 0) {
      // A name that fits exactly is not cut: "abc" with capacity 4 arrives here with s[0] at the
      // terminator.
      changed |= s[0] != 0;  // cut short
      break;
    }
    // Decode one sequence. Each byte is looked at only when the byte before it continued the
    // sequence, so the terminator is never passed.
    const uint32_t lead = s[0];
    uint32_t cp;
    uint32_t length;
    bool replaced = false;
    if (lead < 0x80) {
      cp = lead;
      length = 1;
    } else if (!IsContinuation(s[1])) {
      replaced = true;
      // Only the lead is consumed, so the byte after it is decoded afresh: C3 41 gives "!A", and a
      // terminator there still ends the loop.
      length = 1;
    } else if ((lead & 0xE0) == 0xC0) {
      // The mask drops the lead's marker bits: C3 A9 gives 0x0C0 | 0x29 = 0xE9.
      cp = ((lead * 64) & 0x7FF) | (s[1] & 0x3F);
      length = 2;
      changed |= cp < 0x80;  // overlong
    } else if (!IsContinuation(s[2])) {
      replaced = true;
      length = 2;
    } else {
      // The low 12 bits of a three-byte form: E2 82 AC gives 0x0AC here and 0x20AC with the lead.
      // A four-byte form shifts them up by six.
      const uint32_t partial = ((s[1] * 64u) & 0xFFF) | (s[2] & 0x3F);
      if ((lead & 0xF0) == 0xE0) {
        cp = partial | ((lead & 0x0F) << 12);
        length = 3;
        changed |= cp < 0x800;
      } else if (!IsContinuation(s[3])) {
        replaced = true;
        length = 3;
      } else {
        length = 4;
        if ((lead & 0xF8) == 0xF0) {
          cp = (partial << 6) | (s[3] & 0x3F) | ((lead & 0x07) << 18);
          changed |= cp < 0x10000;
        } else {
          // Leads that start no valid form, stray continuation bytes included, end here and take
          // all four bytes with them as one "!".
          replaced = true;
        }
      }
    }
    s += length;
    if (replaced) {
      cp = kReplacement;
      changed = true;
    }
    if (cp == 0) break;  // the end of the name (an overlong zero ends it early)

    if (cp <= 0xD7FF || (cp >= 0xE000 && cp <= 0xFFFF)) {
      dest[written++] = static_cast<char16_t>(cp);
      room -= 1;
    } else if (cp >= 0x10000 && cp <= 0x10FFFF) {
      if (room < 2) {
        changed = true;
        break;
      }
      dest[written++] = static_cast<char16_t>(0xD800 | ((cp - 0x10000) >> 10));
      // 0x10000 has no low ten bits, so nothing is subtracted here: 0x1F600 becomes D83D DE00.
      dest[written++] = static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
      room -= 2;
    } else {
      dest[written++] = kReplacement;
      room -= 1;
      changed = true;
    }
  }
  dest[written] = 0;
  if (altered) *altered = changed;
  return written;
}

uint64_t ReadInChunks(uint64_t handle, void* dest, uint64_t bytes, OsReadChunk read_chunk) {
  uint8_t* out = static_cast<uint8_t*>(dest);
  uint64_t total = 0;
  while (bytes > 0) {
    const uint32_t ask = bytes < kMaxReadChunk ? static_cast<uint32_t>(bytes) : kMaxReadChunk;
    uint32_t done = 0;
    const bool ok = read_chunk(handle, out, ask, &done);
    // An overlarge count would wrap `bytes` below zero and push `out` past the buffer.
    if (done > ask) done = ask;
    total += done;
    out += done;
    bytes -= done;
    // A short but successful read goes on with the rest; bytes delivered by a failing call are
    // still counted.
    if (!ok || done == 0) break;
  }
  return total;
}

uint32_t DefaultFileOpen(uint64_t* slot, const char* name, uint64_t* size) {
  if (slot == nullptr || name == nullptr) return 0;
  char16_t wide[kNameUnits];
  bool altered = false;
  // Capacity 259 leaves 258 units for the name itself; a longer one sets `altered`.
  Utf8ToUtf16(name, wide, kNameUnits - 1, &altered);
  wide[kNameUnits - 1] = 0;
  // A name that had to be cut or repaired names some other file: refuse it rather than open
  // that one.
  if (altered) return 0;
  const platform::FileHandle file = platform::FileOpen(wide);
  if (file == platform::kInvalidFile) return 0;
  if (size != nullptr) {
    uint64_t bytes = 0;
    if (!platform::FileSize(file, &bytes)) {
      // The slot is not filled yet, so the caller could not close this handle.
      platform::FileClose(file);
      return 0;
    }
    *size = bytes;
  }
  slot[0] = file;
  return 1;
}

uint64_t DefaultFileRead(uint64_t* slot, void* dest, uint64_t bytes) {
  if (bytes == 0) return 0;
  return ReadInChunks(slot[0], dest, bytes, platform::FileRead);
}

uint32_t DefaultFileSeek(uint64_t* slot, uint64_t position) {
  return platform::FileSeek(slot[0], position) ? 1 : 0;
}

uint32_t DefaultFileClose(uint64_t* slot) {
  const bool closed = platform::FileClose(slot[0]);
  // Cleared even when the close fails, so the old handle value is not used again.
  slot[0] = platform::kInvalidFile;
  return closed ? 1 : 0;
}

}  // namespace vexo

extern "C" VEXO_API void VexoSetOSFileCallbacks(VexoFileOpenFunction* open, VexoFileReadFunction* read,
                                                VexoFileSeekFunction* seek, VexoFileCloseFunction* close) {
  // All four change together, since the slot one open fills may mean nothing to another set's
  // read. A single null restores every default.
  if (open == nullptr || read == nullptr || seek == nullptr || close == nullptr) {
    vexo::g_files = {vexo::DefaultFileOpen, vexo::DefaultFileRead, vexo::DefaultFileSeek,
                     vexo::DefaultFileClose};
  } else {
    vexo::g_files = {open, read, seek, close};
  }
}
