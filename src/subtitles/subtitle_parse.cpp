// Parsing numbered-cue subtitle text in place (see subtitle_table.h for the result).
//
// A cue is an index line, a time line ("00:00:01,500 --> 00:00:03,000": four numbers for the
// start, four for the end, any non-digit separators), one or more text lines and a blank line.
// The parser works in two passes over the one buffer:
//   1. Cue by cue, it writes a record [key][text][0] at the front of the buffer, where the key's
//      low 20 bits hold the text's length for now. A cue spends at least 17 characters on its
//      index and times, so a record (9 bytes more than its text) always lands on bytes that were
//      already read.
//   2. It gathers the texts before the keys (a stable partition by rotations), places the table
//      header at the next multiple of 8 after the texts, turns each key's length into the text's
//      position and sorts the keys when the file listed cues out of time order.
// Every read is bounded by the file's size; only the table may reach into the slack after it.
#include <algorithm>
#include <cstring>

#include "subtitles/subtitle_table.h"

namespace vexo {

namespace {

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsLineEnd(uint8_t c) { return c == '\n' || c == '\r'; }

// Start of the next paragraph break at or after `from`: a run of characters of code 32 or below
// that holds two '\n'. The file's size when there is none.
uint32_t NextParagraphBreak(const uint8_t* b, uint32_t size, uint32_t from) {
  uint32_t i = from;
  while (i < size) {
    if (b[i] > 32) {
      ++i;
      continue;
    }
    const uint32_t run = i;
    uint32_t lines = 0;
    for (; i < size && b[i] <= 32; ++i) {
      if (b[i] == '\n' && ++lines == 2) return run;
    }
  }
  return size;
}

// Looks for the first digit among the `window` characters from `from`. A '\n' ends the search
// unless `cross_lines`. On failure *at is where the search stopped.
bool FindDigit(const uint8_t* b, uint32_t size, uint32_t from, uint32_t window, bool cross_lines, uint32_t* at) {
  for (uint32_t i = from; i < from + window; ++i) {
    if (i >= size) {
      *at = size;
      return false;
    }
    if (IsDigit(b[i])) {
      *at = i;
      return true;
    }
    if (!cross_lines && b[i] == '\n') {
      *at = i;
      return false;
    }
  }
  *at = from + window;
  return false;
}

// Reads a time (hours, minutes, seconds, milliseconds) from `from`. The hours must begin within
// 6 characters (crossing line ends only when `cross_lines`), each further number within 3
// characters after the one before, never across a '\n'. A number right after a '-' counts as
// 0. A number running into the end of the file may have been cut short, so it fails the time.
// On success *at is just past the milliseconds, on failure where the reading stopped.
bool ReadTime(const uint8_t* b, uint32_t size, uint32_t from, bool cross_lines, uint32_t* value, uint32_t* at) {
  static constexpr uint32_t kScale[4] = {3600000u, 60000u, 1000u, 1u};
  uint32_t pos = from, total = 0;
  for (int part = 0; part < 4; ++part) {
    uint32_t digit;
    if (!FindDigit(b, size, pos, part == 0 ? 6 : 3, part == 0 && cross_lines, &digit)) {
      *at = digit;
      return false;
    }
    uint32_t number = 0, i = digit;
    for (; i < size && IsDigit(b[i]); ++i) number = number * 10u + uint32_t(b[i] - '0');
    if (i >= size) {
      *at = size;
      return false;
    }
    if (digit > 0 && b[digit - 1] == '-') number = 0;
    total += number * kScale[part];
    pos = i;
  }
  *value = total;
  *at = pos;
  return true;
}

// Moves the `count` records [key][text][0] at `records` so that all texts (each with its zero)
// come first and all keys after them, both in their original order. Returns the texts' bytes.
uint32_t GatherTextsBeforeKeys(uint8_t* records, uint32_t count) {
  auto text_length = [](const uint8_t* record) {
    uint64_t key;
    std::memcpy(&key, record, 8);
    return SubtitleKeyText(key);
  };
  if (count == 1) {
    const uint32_t text = text_length(records) + 1;
    std::rotate(records, records + 8, records + 8 + text);
    return text;
  }
  const uint32_t half = count / 2;
  uint8_t* middle = records;
  for (uint32_t i = 0; i < half; ++i) middle += 8 + text_length(middle) + 1;
  const uint32_t front = GatherTextsBeforeKeys(records, half);
  const uint32_t back = GatherTextsBeforeKeys(middle, count - half);
  // [front texts][front keys][back texts][back keys] -> [front texts][back texts][front keys][back keys]
  std::rotate(records + front, middle, middle + back);
  return front + back;
}

}  // namespace

SubtitleParseResult ParseSubtitles(uint8_t* b, uint32_t size, SubtitleTable** table) {
  *table = nullptr;
  if (size <= kSubtitleMinBytes || size >= kSubtitleParseLimit) return SubtitleParseResult::kUnparsable;
  if ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF)) return SubtitleParseResult::kUtf16;
  uint32_t pos = (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) ? 3 : 0;

  uint32_t write = 0;  // end of the records written so far
  uint32_t count = 0, last_end = 0;
  uint64_t previous = 0;  // start and duration of the cue before, to notice cues out of order
  bool in_order = true;

  while (pos < size) {
    // Find the cue: an index number within 8 characters, then the start and end times. After a
    // failed look, go on after the line ends that follow where it stopped, or else at the next
    // paragraph break.
    uint32_t start = 0, end = 0, after = 0;
    for (uint32_t failures = 0;;) {
      const uint32_t limit = std::min(pos + 8, size);
      uint32_t i = pos;
      while (i < limit && !IsDigit(b[i])) ++i;
      uint32_t stop = limit;
      if (i < limit) {
        while (i < size && IsDigit(b[i])) ++i;
        if (ReadTime(b, size, i, true, &start, &stop) && ReadTime(b, size, stop, false, &end, &stop)) {
          after = stop;
          break;
        }
      }
      if (++failures == 9) return SubtitleParseResult::kUnparsable;
      bool new_line = false;
      uint32_t r = stop;
      for (; r < size && IsLineEnd(b[r]); ++r) new_line |= b[r] == '\n';
      pos = new_line ? r : NextParagraphBreak(b, size, r);
      if (pos >= size) break;
    }
    if (pos >= size) break;

    // The text: nothing when a blank line and the next cue's index follow the time line, else
    // everything up to the next paragraph break (or the end of the file).
    uint32_t text = after, lines = 0;
    for (; text < size && IsLineEnd(b[text]); ++text) lines += b[text] == '\n';
    const bool empty = lines >= 2 && text < size && IsDigit(b[text]);
    const uint32_t text_end = empty ? text : NextParagraphBreak(b, size, text);
    const uint32_t length = text_end - text;

    // The cue's record. It must end before the text does, so that neither the key nor the zero
    // lands on bytes still to be read; the cue's index and times (17 characters at least) always
    // leave that room, so this only guards against a broken assumption.
    if (write + 9 > text) return SubtitleParseResult::kUnparsable;
    start = std::min(start, kSubtitleMaxStart);
    const uint32_t duration = end > start ? std::min(end - start, kSubtitleMaxDuration) : 0;
    last_end = std::max(last_end, start + duration);
    const uint64_t order = uint64_t(start) << 16 | duration;
    if (count > 0 && order < previous) in_order = false;
    previous = order;
    const uint64_t key = MakeSubtitleKey(start, duration, length);
    std::memcpy(b + write, &key, 8);
    std::memmove(b + write + 8, b + text, length);
    b[write + 8 + length] = 0;
    write += 8 + length + 1;
    count += 1;

    // On to the next cue: past the break and any other characters up to and including ' '.
    pos = text_end;
    while (pos < size && b[pos] <= 0x20) ++pos;
  }

  const uint32_t text_bytes = count ? GatherTextsBeforeKeys(b, count) : 0;
  const uint32_t table_at = (text_bytes + 7) & ~7u;
  const uint64_t table_end = uint64_t(table_at) + sizeof(SubtitleTable) + 8ull * count;
  if (table_end > uint64_t(size) + kSubtitleTableSlack) return SubtitleParseResult::kUnparsable;
  uint8_t* keys_at = b + table_at + sizeof(SubtitleTable);
  std::memmove(keys_at, b + text_bytes, 8ull * count);
  auto* t = reinterpret_cast<SubtitleTable*>(b + table_at);
  t->Count = count;
  t->TextBase = -int32_t(table_at);
  t->LastEnd = last_end;
  t->Reserved = 0;
  uint64_t* keys = reinterpret_cast<uint64_t*>(keys_at);
  uint32_t position = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t length = SubtitleKeyText(keys[i]);
    keys[i] = (keys[i] & ~uint64_t(0xFFFFF)) | position;
    position += length + 1;
  }
  if (!in_order) std::sort(keys, keys + count);
  *table = t;
  return SubtitleParseResult::kParsed;
}

}  // namespace vexo
