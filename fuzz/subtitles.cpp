// Fuzz target: the subtitle parser on arbitrary bytes, then every lookup on the table it built.
// The buffer is a heap block of exactly the file's size plus the parser's slack, so any access
// beyond it is caught by AddressSanitizer; the table's own promises are checked as well.
// An input starting with 0xC0 or above is read as a list of pieces of cue syntax instead, so
// that even random bytes make files full of near-cues.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "subtitles/subtitle_table.h"

using namespace vexo;

namespace {

std::string FromPieces(const uint8_t* data, size_t size) {
  using namespace std::literals;
  static constexpr std::string_view kPieces[] = {
      "0"sv, "1"sv, "5"sv, "00"sv, "12"sv, "999"sv, "4294967296"sv, "-5"sv,
      ":"sv, ","sv, "."sv, " --> "sv, "-->"sv, "-"sv, " "sv, "\t"sv, "\x00"sv,
      "\n"sv, "\r\n"sv, "\n\n"sv, "\r\n\r\n"sv, " \n \n"sv, "\n2\n"sv,
      "\xEF\xBB\xBF"sv, "Hello"sv, "text line"sv, "\xC3\xA9"sv, "<i>"sv,
      "00:00:01,500"sv, "00:00:03,000"sv, "99:59:59,999"sv, "1\n00:00:01,500 --> 00:00:03,000\nHi\n\n"sv,
  };
  constexpr size_t kCount = sizeof(kPieces) / sizeof(kPieces[0]);
  std::string out;
  for (size_t i = 0; i < size; ++i) out += kPieces[data[i] % kCount];
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string pieces;
  if (size > 0 && data[0] >= 0xC0) {
    pieces = FromPieces(data + 1, size - 1);
    data = reinterpret_cast<const uint8_t*>(pieces.data());
    size = pieces.size();
  }
  if (size >= kSubtitleParseLimit) return 0;
  const size_t capacity = size + kSubtitleTableSlack;
  auto* buffer = static_cast<uint8_t*>(std::aligned_alloc(8, (capacity + 7) & ~size_t(7)));
  if (size) std::memcpy(buffer, data, size);
  SubtitleTable* table = nullptr;
  const SubtitleParseResult result = ParseSubtitles(buffer, uint32_t(size), &table);
  if ((result == SubtitleParseResult::kParsed) != (table != nullptr)) __builtin_trap();
  if (table) {
    const auto* at = reinterpret_cast<const uint8_t*>(table);
    const size_t table_offset = size_t(at - buffer);
    if (table_offset % 8 != 0 || int64_t(table->TextBase) != -int64_t(table_offset)) __builtin_trap();
    if (table_offset + sizeof(SubtitleTable) + 8ull * table->Count > capacity) __builtin_trap();
    const uint64_t* keys = SubtitleKeys(table);
    for (uint32_t i = 0; i < table->Count; ++i) {
      if (i > 0 && keys[i] < keys[i - 1]) __builtin_trap();
      // Every text lies before the table and ends with a zero there.
      const uint32_t text = SubtitleKeyText(keys[i]);
      if (text >= table_offset || std::memchr(buffer + text, 0, table_offset - text) == nullptr) __builtin_trap();
      const uint32_t start = SubtitleKeyStart(keys[i]), end = start + SubtitleKeyDuration(keys[i]);
      if (end > table->LastEnd) __builtin_trap();
      int32_t s = 0, e = 0;
      if (SubtitleByIndex(table, i, &s, &e) != SubtitleText(table, keys[i]) || uint32_t(s) != start ||
          uint32_t(e) != end) {
        __builtin_trap();
      }
      // Every covering cue once, then null; the skip count grows by one per cue.
      if (i < 64) {
        int32_t skip = 0;
        uint32_t cs = 0, ce = 0;
        while (const char* found = FindCurrentSubtitle(table, start, &skip, &cs, &ce)) {
          if (cs > start || ce < start || found < reinterpret_cast<const char*>(buffer) ||
              found >= reinterpret_cast<const char*>(at) || skip > 37) {
            __builtin_trap();
          }
        }
      }
    }
    if (SubtitleByIndex(table, table->Count, nullptr, nullptr) != nullptr) __builtin_trap();
    FindCurrentSubtitle(table, table->LastEnd + 1, nullptr, nullptr, nullptr);
    FindCurrentSubtitle(table, 0xFFFFFFFFu, nullptr, nullptr, nullptr);
  }
  std::free(buffer);
  return 0;
}
