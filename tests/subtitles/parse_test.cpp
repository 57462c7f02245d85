// The subtitle parser and its lookups on texts built in the test: worked examples, line-end
// forms, damaged and truncated files, tiny and many cues.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "subtitles/subtitle_table.h"

namespace vexo {
namespace {

struct Cue {
  uint32_t start = 0, end = 0;
  std::string text;
  bool operator==(const Cue& o) const { return start == o.start && end == o.end && text == o.text; }
};

// gtest uses this operator to print a cue in a failed comparison; without it the message would
// show raw bytes.
std::ostream& operator<<(std::ostream& os, const Cue& c) {
  return os << "{" << c.start << ", " << c.end << ", \"" << c.text << "\"}";
}

// A parse of one file in its own buffer (8-byte aligned, file bytes then the slack, which is
// filled with digits so that a read past the file's end would change the result).
struct Parsed {
  explicit Parsed(const std::string& file) : size(uint32_t(file.size())) {
    // The sum is rounded up to whole 8-byte words, which also gives the buffer its alignment. The
    // byte 0x35 is the character 5, so a time field read past the file's end would pick up more
    // digits.
    storage.assign((file.size() + kSubtitleTableSlack + 7) / 8, 0x3535353535353535ull);
    std::memcpy(bytes(), file.data(), file.size());
    // The parser works in place: texts and table end up in the same bytes that held the file, so
    // the file's content is gone afterwards.
    result = ParseSubtitles(bytes(), size, &table);
  }
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(storage.data()); }
  // The cues come in table order, by start time and not by position in the file. Texts are copied
  // into strings, so the list may outlive the Parsed it came from.
  std::vector<Cue> cues() const {
    std::vector<Cue> out;
    if (!table) return out;
    for (uint32_t i = 0; i < table->Count; ++i) {
      // Outputs that the lookup left untouched would turn into 0xFFFFFFFF and fail the comparison.
      int32_t s = -1, e = -1;
      const char* text = SubtitleByIndex(table, i, &s, &e);
      out.push_back({uint32_t(s), uint32_t(e), text});
    }
    return out;
  }
  std::vector<uint64_t> storage;
  uint32_t size;
  // Points into storage, so a copied Parsed would still refer to the buffer of the original.
  SubtitleTable* table = nullptr;
  SubtitleParseResult result;
};

// The two line ends after the text form the blank line that closes a cue. Tests of a last cue
// without one build their text by hand.
std::string CueText(int index, const std::string& times, const std::string& text, const std::string& nl = "\n") {
  return std::to_string(index) + nl + times + nl + text + nl + nl;
}

TEST(SubtitleParse, WorkedExampleGivesTheKeyAndTextInTheTableLayout) {
  const std::string file = "1\n00:00:01,500 --> 00:00:03,000\nHello\n\n";
  Parsed p(file);
  ASSERT_EQ(p.result, SubtitleParseResult::kParsed);
  ASSERT_EQ(p.table->Count, 1u);
  // The texts come first, then the 16-byte header at the next multiple of 8, then the keys.
  const uint8_t* table_at = reinterpret_cast<uint8_t*>(p.table);
  // "Hello" and its terminator take 6 bytes, so the next multiple of 8 is 8. TextBase leads from
  // the table back to the texts, hence -8.
  EXPECT_EQ(table_at - p.bytes(), 8);
  EXPECT_EQ(p.table->TextBase, -8);
  EXPECT_EQ(p.table->LastEnd, 3000u);
  // The key holds the start and the duration, not the end: 3000 - 1500 gives the second 1500.
  EXPECT_EQ(SubtitleKeys(p.table)[0], MakeSubtitleKey(1500, 1500, 0));
  EXPECT_STREQ(reinterpret_cast<const char*>(p.bytes()), "Hello");
  EXPECT_EQ(p.cues(), (std::vector<Cue>{{1500, 3000, "Hello"}}));
}

TEST(SubtitleParse, TextsKeepTheirLineBreaksAndTheLastCueItsLineEnds) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<Cue> want;
  };
  const std::string times1 = "00:00:01,000 --> 00:00:02,000", times2 = "00:00:03,000 --> 00:00:04,500";
  // Two cases show the order of the caps. 100 hours are 360000000 ms, so the start is cut to
  // 268435455; the end is still far more than 65535 ms later, so the duration is cut too and
  // counted from the capped start. In the five-minute case 300000 - 1000 is 299000, cut to 65535,
  // which gives the end 66535.
  const Case cases[] = {
      {"LF, multi-line", CueText(1, times1, "One\nline two") + CueText(2, times2, "Two"),
       {{1000, 2000, "One\nline two"}, {3000, 4500, "Two"}}},
      {"CRLF, multi-line", CueText(1, times1, "One\r\nline two", "\r\n") + CueText(2, times2, "Two", "\r\n"),
       {{1000, 2000, "One\r\nline two"}, {3000, 4500, "Two"}}},
      {"last cue ends with LF", CueText(1, times1, "One") + "2\n" + times2 + "\nLast\n",
       {{1000, 2000, "One"}, {3000, 4500, "Last\n"}}},
      {"last cue ends with CRLF", CueText(1, times1, "One") + "2\r\n" + times2 + "\r\nLast\r\n",
       {{1000, 2000, "One"}, {3000, 4500, "Last\r\n"}}},
      {"last text runs to the end of the file", CueText(1, times1, "One") + "2\n" + times2 + "\nLast",
       {{1000, 2000, "One"}, {3000, 4500, "Last"}}},
      {"several blank lines and spaces between cues", CueText(1, times1, "One") + " \n\n\n  " + CueText(2, times2, "Two"),
       {{1000, 2000, "One"}, {3000, 4500, "Two"}}},
      {"a title paragraph before the cues", "My Movie\n\n" + CueText(1, times1, "One"), {{1000, 2000, "One"}}},
      {"a minutes field of -5 counts as 0", CueText(1, "00:-5:01,000 --> 00:-5:02,000", "One"), {{1000, 2000, "One"}}},
      {"an end before the start gives duration 0", CueText(1, "00:00:05,000 --> 00:00:04,000", "Back"),
       {{5000, 5000, "Back"}}},
      {"durations are capped at 65535 ms", CueText(1, "00:00:01,000 --> 00:05:00,000", "Long"),
       {{1000, 1000 + 65535, "Long"}}},
      {"starts are capped at 0xFFFFFFF ms", CueText(1, "100:00:00,000 --> 100:00:01,000", "Late"),
       {{0xFFFFFFF, 0xFFFFFFF + 65535, "Late"}}},
      {"an empty text leaves the next index alone", "1\n" + times1 + "\n\n2\n" + times2 + "\nTwo\n\n",
       {{1000, 2000, ""}, {3000, 4500, "Two"}}},
      {"a time cut off by the end of the file drops its cue", CueText(1, times1, "One") + "2\n00:00:03,000 --> 00:00:0",
       {{1000, 2000, "One"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p(c.file);
    ASSERT_EQ(p.result, SubtitleParseResult::kParsed);
    // Where a case has two cues, the first in the file also starts first, so table order and file
    // order agree here.
    EXPECT_EQ(p.cues(), c.want);
  }
}

TEST(SubtitleParse, AByteOrderMarkIsSkippedAndNeverInAText) {
  const std::string plain = CueText(1, "00:00:01,000 --> 00:00:02,000", "Bonjour") +
                            CueText(2, "00:00:03,000 --> 00:00:04,000", "Monde");
  Parsed with_mark("\xEF\xBB\xBF" + plain), without(plain);
  ASSERT_EQ(with_mark.result, SubtitleParseResult::kParsed);
  ASSERT_EQ(without.result, SubtitleParseResult::kParsed);
  // The same text without the mark is the reference, so times, texts and the number of cues are
  // all compared at once.
  EXPECT_EQ(with_mark.cues(), without.cues());
  EXPECT_EQ(with_mark.cues()[0].text, "Bonjour");
}

TEST(SubtitleParse, RejectsShortUtf16AndNonCueFiles) {
  const std::string cue = CueText(1, "00:00:01,000 --> 00:00:02,000", "Hi");
  // Each "Some words" with its blank line is one paragraph without a cue. Eight of them are
  // skipped before the real cue is found; the ninth makes the parser give up.
  std::string paragraphs9, paragraphs8;
  for (int i = 0; i < 9; ++i) paragraphs9 += "Some words\n\n";
  for (int i = 0; i < 8; ++i) paragraphs8 += "Some words\n\n";
  struct Case {
    const char* name;
    std::string file;
    SubtitleParseResult want;
  };
  // The marked text of 23 bytes is reported as unparsable and not as UTF-16, which fixes the order
  // of the checks: length first, then the mark.
  const Case cases[] = {
      {"empty", "", SubtitleParseResult::kUnparsable},
      {"23 bytes", std::string(23, 'a'), SubtitleParseResult::kUnparsable},
      {"UTF-16 LE", "\xFF\xFE" + cue, SubtitleParseResult::kUtf16},
      {"UTF-16 BE", "\xFE\xFF" + cue, SubtitleParseResult::kUtf16},
      {"UTF-16 mark on 23 bytes", "\xFF\xFE" + std::string(21, 'a'), SubtitleParseResult::kUnparsable},
      {"nine paragraphs without a cue", paragraphs9 + cue, SubtitleParseResult::kUnparsable},
      {"eight paragraphs without a cue", paragraphs8 + cue, SubtitleParseResult::kParsed},
      {"too long", cue + std::string(kSubtitleParseLimit, ' '), SubtitleParseResult::kUnparsable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p(c.file);
    EXPECT_EQ(p.result, c.want);
    // The table pointer is set exactly when the parse succeeds, so callers may test either one.
    EXPECT_EQ(p.table != nullptr, c.want == SubtitleParseResult::kParsed);
  }
}

TEST(SubtitleParse, AFileWithoutCuesGivesAnEmptyTable) {
  // The text is over the minimum length and is a single paragraph, so it counts as parsed with no
  // cues rather than as an error.
  Parsed p("Just some text without any cue in it at all.\n");
  ASSERT_EQ(p.result, SubtitleParseResult::kParsed);
  EXPECT_EQ(p.table->Count, 0u);
  int32_t skip = 0;
  EXPECT_EQ(FindCurrentSubtitle(p.table, 0, &skip, nullptr, nullptr), nullptr);
  EXPECT_EQ(SubtitleByIndex(p.table, 0, nullptr, nullptr), nullptr);
  // A lookup that finds nothing leaves the count as it was.
  EXPECT_EQ(skip, 0);
}

// Cues in the shortest time form spend less on their index and times than a table built from
// the count of paragraph breaks would keep aside; every one of them still loads, and files whose
// table and texts need more than the file's own bytes use the slack.
TEST(SubtitleParse, TinyCuesAllLoad) {
  std::string file;
  std::vector<Cue> want;
  for (int i = 0; i < 2000; ++i) {
    const int s = i % 10;
    // A cue takes 21 bytes here, with a colon before the milliseconds and a plain space instead of
    // the arrow. It needs 8 bytes for its key and 2 for its text and terminator.
    file += std::to_string(i % 10) + "\n0:0:" + std::to_string(s) + ":0 0:0:" + std::to_string(s) + ":9\nA\n\n";
    want.push_back({uint32_t(s * 1000), uint32_t(s * 1000 + 9), "A"});
  }
  // Each start occurs 200 times, but cues with equal starts are equal in end and text too, so the
  // order among them cannot fail the test.
  std::stable_sort(want.begin(), want.end(), [](const Cue& a, const Cue& b) { return a.start < b.start; });
  Parsed p(file);
  ASSERT_EQ(p.result, SubtitleParseResult::kParsed);
  EXPECT_EQ(p.cues(), want);

  // 24 bytes: an 8-byte text, the header and one key take 32.
  Parsed tiny("1 0:0:0:1 0:0:0:5ABCDEFG");
  // 24 bytes is the shortest length accepted. The text begins straight after the last digit of the
  // end time, and the 32 bytes needed reach 8 bytes past the file into the slack.
  ASSERT_EQ(tiny.size, 24u);
  ASSERT_EQ(tiny.result, SubtitleParseResult::kParsed);
  EXPECT_EQ(tiny.cues(), (std::vector<Cue>{{1, 5, "ABCDEFG"}}));
}

TEST(SubtitleLookup, OverlappingCuesComeOneByOneWithTheSkipCount) {
  Parsed p(CueText(1, "00:00:01,000 --> 00:00:05,000", "First") + CueText(2, "00:00:02,000 --> 00:00:03,000", "Second") +
           CueText(3, "00:00:04,000 --> 00:00:04,000", "Instant"));
  ASSERT_EQ(p.result, SubtitleParseResult::kParsed);
  int32_t skip = 0;
  uint32_t start = 0, end = 0;
  EXPECT_STREQ(FindCurrentSubtitle(p.table, 2500, &skip, &start, &end), "First");
  EXPECT_EQ(skip, 1);
  EXPECT_EQ(start, 1000u);
  EXPECT_EQ(end, 5000u);
  EXPECT_STREQ(FindCurrentSubtitle(p.table, 2500, &skip, &start, &end), "Second");
  EXPECT_EQ(skip, 2);
  EXPECT_EQ(FindCurrentSubtitle(p.table, 2500, &skip, &start, &end), nullptr);
  // The count moves only when a cue is returned, so asking again at the same time gives null
  // again.
  EXPECT_EQ(skip, 2);
  // Both ends are included; a cue of duration 0 covers its start only; a null count is 0; a
  // negative count returns the first cue and is incremented too.
  EXPECT_STREQ(FindCurrentSubtitle(p.table, 3000, nullptr, nullptr, nullptr), "First");
  skip = 1;
  // At 4000 ms the due cues are First and Instant, so a count of 1 passes over First. Second has
  // ended by then and is not counted: the skip is among due cues, not among table entries.
  EXPECT_STREQ(FindCurrentSubtitle(p.table, 4000, &skip, nullptr, nullptr), "Instant");
  skip = 1;
  // One millisecond later only First is due, and the count of 1 skips it.
  EXPECT_EQ(FindCurrentSubtitle(p.table, 4001, &skip, nullptr, nullptr), nullptr);
  skip = -3;
  EXPECT_STREQ(FindCurrentSubtitle(p.table, 1000, &skip, nullptr, nullptr), "First");
  EXPECT_EQ(skip, -2);
  EXPECT_EQ(FindCurrentSubtitle(p.table, 999, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(FindCurrentSubtitle(p.table, 5001, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(FindCurrentSubtitle(nullptr, 1000, nullptr, nullptr, nullptr), nullptr);
}

TEST(SubtitleLookup, TenThousandScrambledCuesAreSortedAndFound) {
  constexpr int kCues = 10000;
  std::vector<int> order(kCues);
  for (int i = 0; i < kCues; ++i) order[i] = i;
  std::mt19937 rng(16);
  // The fixed seed gives the same shuffle on each run with the same library, so a failure can be
  // repeated.
  std::shuffle(order.begin(), order.end(), rng);
  auto stamp = [](uint32_t ms) {
    char text[16];
    // The largest time is 15000700 ms, which becomes 04:10:00,700: 12 characters and the
    // terminator, within the 16 of the array.
    std::snprintf(text, sizeof text, "%02u:%02u:%02u,%03u", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return std::string(text);
  };
  std::string file;
  for (int n = 0; n < kCues; ++n) {
    // Cues last 1200 ms and start 1500 ms apart, so 300 ms gaps separate them and at most one is
    // due at a time. The check one millisecond after each end relies on this.
    const uint32_t i = order[n], start = 1000 + 1500 * i;
    // The number in the file follows the file position n, while the text names the time slot i, so
    // the checks below can tell sorting by start from keeping the file's order.
    file += CueText(n + 1, stamp(start) + " --> " + stamp(start + 1200), "Cue " + std::to_string(i));
  }
  Parsed p(file);
  ASSERT_EQ(p.result, SubtitleParseResult::kParsed);
  ASSERT_EQ(p.table->Count, uint32_t(kCues));
  const uint64_t* keys = SubtitleKeys(p.table);
  // Keys are compared as plain integers, and that order must also be the order of the starts, as
  // the loop below confirms cue by cue.
  EXPECT_TRUE(std::is_sorted(keys, keys + kCues));
  for (uint32_t i = 0; i < kCues; ++i) {
    int32_t s, e;
    ASSERT_EQ(std::string(SubtitleByIndex(p.table, i, &s, &e)), "Cue " + std::to_string(i));
    ASSERT_EQ(s, int32_t(1000 + 1500 * i));
    ASSERT_EQ(e, s + 1200);
    for (uint32_t t : {uint32_t(s), uint32_t(s) + 600, uint32_t(e)}) {
      int32_t skip = 0;
      ASSERT_EQ(std::string(FindCurrentSubtitle(p.table, t, &skip, nullptr, nullptr)), "Cue " + std::to_string(i));
      ASSERT_EQ(FindCurrentSubtitle(p.table, t, &skip, nullptr, nullptr), nullptr);
    }
    ASSERT_EQ(FindCurrentSubtitle(p.table, uint32_t(e) + 1, nullptr, nullptr, nullptr), nullptr);
  }
  EXPECT_EQ(p.table->LastEnd, 1000u + 1500u * (kCues - 1) + 1200u);
}

// Every prefix of a valid file parses into a prefix of the whole file's cues (the last one may
// have lost the end of its text, or gained the line ends before the cut) or is rejected as too
// short; nothing is read
// past the prefix (the digits after it would change a time).
TEST(SubtitleParse, EveryTruncationLoadsAPrefixOrFailsCleanly) {
  // In the file the starts are 1500, 2000, 100 and 7000 ms. The third cue has no text, and the
  // minutes field of -1 in the fourth counts as 0.
  const std::string file = "\xEF\xBB\xBF" + CueText(1, "00:00:01,500 --> 00:00:03,000", "Hello\r\nthere", "\r\n") +
                           CueText(2, "00:00:02,000 --> 00:00:02,500", "Overlap") + "3\n00:00:00,100 --> 00:00:00,900\n\n" +
                           CueText(4, "00:-1:07,000 --> 00:00:08,250", "Last one");
  const std::vector<Cue> whole = Parsed(file).cues();
  ASSERT_EQ(whole.size(), 4u);
  // The table sorts the 100 ms cue to index 0. This list undoes the sorting, because a cut removes
  // cues from the end of the file and not from the end of the table.
  std::vector<Cue> file_order = {whole[1], whole[2], whole[0], whole[3]};
  ASSERT_EQ(file_order[0].text, "Hello\r\nthere");
  for (size_t n = 0; n <= file.size(); ++n) {
    SCOPED_TRACE(n);
    Parsed p(file.substr(0, n));
    if (n <= kSubtitleMinBytes) {
      EXPECT_EQ(p.result, SubtitleParseResult::kUnparsable);
      continue;
    }
    ASSERT_EQ(p.result, SubtitleParseResult::kParsed);
    std::vector<Cue> got = p.cues();
    ASSERT_LE(got.size(), file_order.size());
    for (const Cue& c : got) {
      // A cut text keeps the line ends it ends with (no paragraph break follows any more).
      std::string text = c.text;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      // Start and end must match exactly, so a cue whose time was cut has to be missing and may
      // not appear with a shorter number. Only the text may be a prefix.
      auto same = std::find_if(file_order.begin(), file_order.end(), [&](const Cue& w) {
        return w.start == c.start && w.end == c.end && w.text.compare(0, text.size(), text) == 0;
      });
      EXPECT_NE(same, file_order.end()) << c;
      // With two cues loaded, the one at file position 0 gives 1 < 2 and must have its full text;
      // the one at position 1 gives 2 < 2 and may be cut. The unstripped text is measured, so
      // added line ends fail as well.
      if (same != file_order.end() && same - file_order.begin() + 1 < ptrdiff_t(got.size())) {
        EXPECT_EQ(c.text.size(), same->text.size()) << "only the last cue in the file may be cut: " << c;
      }
    }
  }
}

}  // namespace
}  // namespace vexo
