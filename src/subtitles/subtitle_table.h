// The subtitle table: numbered-cue subtitle text turned in place into a sorted table of cue
// keys whose texts stay in the same buffer, and the lookups over it.
//
// Layout of a parsed buffer (one allocation: the file's bytes followed by kSubtitleTableSlack
// bytes of room):
//
//     [text 0][0][text 1][0] ... [pad to 8][SubtitleTable: 16 bytes][keys: u64 x Count]
//
// A key packs a cue as start (bits 36-63, milliseconds, at most 0xFFFFFFF), duration (bits
// 20-35, milliseconds, at most 0xFFFF) and the text's position from the buffer start (bits
// 0-19), so ascending keys are ordered by start, then duration, then text position. A cue
// covers the times start ... start + duration, both included. Texts are returned as the file
// holds them (line breaks kept, no decoding of the encoding).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexo {

// Files of this size or less hold no cue and are rejected.
inline constexpr uint32_t kSubtitleMinBytes = 23;
// Files must be smaller than this to be parsed (text positions have 20 bits).
inline constexpr uint32_t kSubtitleParseLimit = 0xFFFFF;
// Room the parser needs after the file's bytes: with it the table of every parsable file fits
// (each cue spends at least 17 characters on its index and times, more than its key needs, but
// the table header and its alignment can exceed what one or two tiny cues leave over).
inline constexpr uint32_t kSubtitleTableSlack = 16;
inline constexpr uint32_t kSubtitleMaxStart = 0xFFFFFFF;
inline constexpr uint32_t kSubtitleMaxDuration = 0xFFFF;

struct SubtitleTable {
  uint32_t Count;     // number of cues (keys)
  int32_t TextBase;   // byte distance from the table to the buffer start (0 or negative)
  uint32_t LastEnd;   // largest start + duration of any cue, in milliseconds
  uint32_t Reserved;  // 0; keeps the keys 8-byte aligned
  // Count keys (u64) follow.
};
static_assert(sizeof(SubtitleTable) == 16);
static_assert(offsetof(SubtitleTable, Count) == 0);
static_assert(offsetof(SubtitleTable, TextBase) == 4);
static_assert(offsetof(SubtitleTable, LastEnd) == 8);

constexpr uint64_t MakeSubtitleKey(uint32_t start, uint32_t duration, uint32_t text) {
  return uint64_t(start) << 36 | uint64_t(duration & 0xFFFFu) << 20 | (text & 0xFFFFFu);
}
constexpr uint32_t SubtitleKeyStart(uint64_t key) { return uint32_t(key >> 36); }
constexpr uint32_t SubtitleKeyDuration(uint64_t key) { return uint32_t(key >> 20) & 0xFFFFu; }
constexpr uint32_t SubtitleKeyText(uint64_t key) { return uint32_t(key) & 0xFFFFFu; }

inline const uint64_t* SubtitleKeys(const SubtitleTable* table) {
  return reinterpret_cast<const uint64_t*>(table + 1);
}
inline const char* SubtitleText(const SubtitleTable* table, uint64_t key) {
  return reinterpret_cast<const char*>(table) + table->TextBase + SubtitleKeyText(key);
}

enum class SubtitleParseResult : uint32_t {
  kParsed = 0,
  kUtf16,      // the file starts with a UTF-16 byte-order mark (FF FE or FE FF)
  kUnparsable, // too short or too long, or nine non-cue paragraphs in a row
};

// Parses `size` bytes of numbered-cue text in `buffer` (8-byte aligned, at least size +
// kSubtitleTableSlack bytes) in place and builds the sorted table inside it; *table gets its
// address on success (null otherwise; the buffer's contents are then undefined). A file without
// any cue parses into an empty table. A UTF-8 byte-order mark is skipped.
SubtitleParseResult ParseSubtitles(uint8_t* buffer, uint32_t size, SubtitleTable** table);

// The cue covering time `time` (milliseconds): binary search for the first key starting at or
// after `time`, then a scan of at most 37 keys from 4 before the search point. `skip` (null
// counts as 0) says how many covering cues to pass over first; on success *skip becomes its
// value on entry + 1, so calling with a count starting at 0 until the result is null collects
// every covering cue. Stores the cue's start and end (each pointer may be null) and returns its
// text; null when no covering cue is found, for an empty table and for a null table.
const char* FindCurrentSubtitle(const SubtitleTable* table, uint32_t time, int32_t* skip, uint32_t* start,
                                uint32_t* end);

// Cue number `index` in key order: stores its start and end (each pointer may be null) and
// returns its text; null when the table is null or index >= Count.
const char* SubtitleByIndex(const SubtitleTable* table, uint32_t index, int32_t* start, int32_t* end);

}  // namespace vexo
