// Finding the cues due at a time, and cues by their place in the table.
#include <algorithm>

#include "subtitles/subtitle_table.h"

namespace vexo {

namespace {

// Narrowing stops at ranges of this many keys; the scan then covers them.
constexpr uint32_t kLinearRange = 32;
// Keys before the search point that the scan still looks at, and the most keys it looks at.
constexpr uint32_t kScanBack = 4;
constexpr uint32_t kScanKeys = 37;

}  // namespace

const char* FindCurrentSubtitle(const SubtitleTable* table, uint32_t time, int32_t* skip, uint32_t* start,
                                uint32_t* end) {
  if (!table || table->Count == 0) return nullptr;
  const uint64_t* keys = SubtitleKeys(table);
  const uint32_t count = table->Count;
  if (time < SubtitleKeyStart(keys[0]) || time > table->LastEnd) return nullptr;

  // First key whose start is not before `time`, to within kLinearRange keys. Starts are
  // compared as numbers: times beyond the 28 bits of a key's start field still order right.
  uint32_t lo = 0, hi = count;
  while (hi - lo > kLinearRange) {
    const uint32_t mid = (lo + hi) / 2;
    if (SubtitleKeyStart(keys[mid]) < time)
      lo = mid + 1;
    else
      hi = mid;
  }

  const int32_t given = skip ? *skip : 0;
  int32_t to_skip = given;
  const uint32_t first = lo > kScanBack ? lo - kScanBack : 0;
  const uint32_t last = std::min(count, first + kScanKeys);
  for (uint32_t i = first; i < last; ++i) {
    const uint32_t cue_start = SubtitleKeyStart(keys[i]);
    const uint32_t cue_end = cue_start + SubtitleKeyDuration(keys[i]);
    if (time < cue_start || time > cue_end) continue;
    if (to_skip > 0) {
      --to_skip;
      continue;
    }
    if (start) *start = cue_start;
    if (end) *end = cue_end;
    if (skip) *skip = int32_t(uint32_t(given) + 1u);
    return SubtitleText(table, keys[i]);
  }
  return nullptr;
}

const char* SubtitleByIndex(const SubtitleTable* table, uint32_t index, int32_t* start, int32_t* end) {
  if (!table || index >= table->Count) return nullptr;
  const uint64_t key = SubtitleKeys(table)[index];
  const uint32_t cue_start = SubtitleKeyStart(key);
  if (start) *start = int32_t(cue_start);
  if (end) *end = int32_t(cue_start + SubtitleKeyDuration(key));
  return SubtitleText(table, key);
}

}  // namespace vexo
