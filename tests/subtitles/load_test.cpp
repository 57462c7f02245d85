// Subtitles through the public calls: loading a file into a movie, the error texts, the reuse
// and release of the buffer, and the cues due at the current frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/fixtures.h"
#include "core/movie.h"
#include "vexo.h"

namespace vexo::test {
namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The cues run from 200 to 500 ms and from 400 to 1000 ms, so both are due between 400 and 500.
// The second ends with a single CRLF and no blank line, which is why the tests expect that CRLF in
// its text, while the first text has lost its line ends.
const std::string kTwoCues =
    "1\r\n00:00:00,200 --> 00:00:00,500\r\nFirst line\r\nsecond line\r\n\r\n"
    "2\r\n00:00:00,400 --> 00:00:01,000\r\nOverlapping\r\n";

// A movie of 20 frames at 10 frames per second opened from memory: frame f is due at f * 100 ms.
class SubtitleMovie : public ::testing::Test {
 protected:
  void SetUp() override {
    MovieSpec spec;
    spec.frames = 20;
    spec.rate = 10;
    image_ = BuildMovie(spec);
    // image_ is a member, so the bytes given to the open stay alive until after TearDown has
    // closed the movie.
    movie_ = VexoOpen(reinterpret_cast<const char*>(image_.data()), VEXO_OPEN_FROM_MEMORY | VEXO_OPEN_NO_FRAME_BUFFERS);
    ASSERT_NE(movie_, nullptr) << VexoGetError();
  }
  void TearDown() override { VexoClose(movie_); }
  // The cues due at frame f, each as "start-end:text".
  std::vector<std::string> DueAt(uint32_t f) {
    VexoGoto(movie_, f, 1);
    EXPECT_EQ(movie_->CurrentFrame, f);
    std::vector<std::string> due;
    int32_t n = 0;
    uint32_t start, end;
    // n starts at 0 and goes back in on each turn. The call moves it past the cue it returned, so
    // overlapping cues come one by one until null ends the loop.
    while (const char* text = VexoCurrentSubtitle(movie_, &n, &start, &end)) {
      due.push_back(std::to_string(start) + "-" + std::to_string(end) + ":" + text);
      // If the count stopped advancing, the same cue would come back for ever; this ends the loop
      // at nine entries and lets the comparison fail instead.
      if (due.size() > 8) break;
    }
    return due;
  }
  Movie* record() { return ToMovie(movie_); }
  std::vector<uint8_t> image_;
  HVEXO movie_ = nullptr;
};

TEST_F(SubtitleMovie, CuesAreDueAtTheirFrames) {
  TempFile file(Bytes(kTwoCues));
  ASSERT_EQ(VexoLoadSubtitles(movie_, file.path(), 0, 0), 1u);
  // The frames sit on or near the edges: 100 ms is before both cues, 200 ms is the first start,
  // 400 ms lies in both, 600 ms is past the first end, 1000 ms is the second end and still counts,
  // and 1100 ms is past it.
  EXPECT_EQ(DueAt(1), std::vector<std::string>{});
  EXPECT_EQ(DueAt(2), (std::vector<std::string>{"200-500:First line\r\nsecond line"}));
  EXPECT_EQ(DueAt(4), (std::vector<std::string>{"200-500:First line\r\nsecond line", "400-1000:Overlapping\r\n"}));
  EXPECT_EQ(DueAt(6), (std::vector<std::string>{"400-1000:Overlapping\r\n"}));
  EXPECT_EQ(DueAt(10), (std::vector<std::string>{"400-1000:Overlapping\r\n"}));
  EXPECT_EQ(DueAt(11), std::vector<std::string>{});

  // The playback speed of the sound output scales the frame's time: at 2.0, frame 3 is at 600 ms.
  record()->SoundTracks[0].Speed = 0x20000;
  // At speed 1.0 frame 3 would be at 300 ms and give the first cue, so this result can only come
  // from the scaled time.
  EXPECT_EQ(DueAt(3), (std::vector<std::string>{"400-1000:Overlapping\r\n"}));
  record()->SoundTracks[0].Speed = 0x10000;

  int32_t start = -1, end = -1;
  EXPECT_STREQ(VexoGetSubtitleByIndex(movie_, 1, &start, &end), "Overlapping\r\n");
  EXPECT_EQ(start, 400);
  EXPECT_EQ(end, 1000);
  EXPECT_EQ(VexoGetSubtitleByIndex(movie_, 2, &start, &end), nullptr);
}

TEST_F(SubtitleMovie, FailedLoadsSetTheirTextAndLeaveNoSubtitles) {
  TempFile good(Bytes(kTwoCues));
  TempFile le(Bytes("\xFF\xFE" + kTwoCues)), be(Bytes("\xFE\xFF" + kTwoCues));
  // The short text is a well-formed cue of 23 bytes, so only its length can make it fail. The
  // large file has 0x100000 bytes and the largest one, a byte less, gets past the size limit and
  // fails in the parser, which finds nothing but line ends.
  TempFile too_short(Bytes("1\n0:0:1,0 --> 0:0:2,0\nA")), too_large(std::vector<uint8_t>(0x100000, '\n'));
  TempFile largest(std::vector<uint8_t>(0xFFFFF, '\n'));
  const std::string missing = std::string(good.path()) + ".missing";
  // The paths are borrowed from the TempFile objects and from the string above, which have to stay
  // in scope while the cases run.
  struct Case {
    const char* path;
    const char* error;
  };
  const Case cases[] = {
      {missing.c_str(), "Error opening file."},
      {too_large.path(), "Out of memory."},
      {le.path(), "Error: UTF16 subtitles not supported."},
      {be.path(), "Error: UTF16 subtitles not supported."},
      {too_short.path(), "Error: couldn't parse subtitles file."},
      {largest.path(), "Error: couldn't parse subtitles file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Each case starts with two loaded cues, so a failed load that kept the old subtitles would
    // show in the lookups below.
    ASSERT_EQ(VexoLoadSubtitles(movie_, good.path(), 0, 0), 1u);
    // Neighbouring cases expect the same text, so a text left over from the case before has to be
    // cleared or it could pass for the new one.
    VexoSetError("");
    EXPECT_EQ(VexoLoadSubtitles(movie_, c.path, 0, 0), 0u);
    EXPECT_STREQ(VexoGetError(), c.error);
    EXPECT_EQ(VexoGetSubtitleByIndex(movie_, 0, nullptr, nullptr), nullptr);
    // Frame 4 is the one where both cues of the good file are due, so an empty list means neither
    // survived.
    EXPECT_EQ(DueAt(4), std::vector<std::string>{});
  }
}

// Callbacks that announce more bytes than they deliver.
uint32_t g_short_closes = 0;
// The real file is opened and only the announced size is raised by 10, so a reader that trusts it
// gets fewer bytes than it asked for.
uint32_t ShortOpen(uint64_t* slot, const char* name, uint64_t* size) {
  const uint32_t ok = DefaultFileOpen(slot, name, size);
  if (ok && size) *size += 10;
  return ok;
}
// Counting the closes lets the test see that the failure path closes the file exactly once.
uint32_t ShortClose(uint64_t* slot) {
  ++g_short_closes;
  return DefaultFileClose(slot);
}

TEST_F(SubtitleMovie, AShortReadFails) {
  TempFile file(Bytes(kTwoCues));
  g_short_closes = 0;
  VexoSetOSFileCallbacks(ShortOpen, DefaultFileRead, DefaultFileSeek, ShortClose);
  EXPECT_EQ(VexoLoadSubtitles(movie_, file.path(), 0, 0), 0u);
  // The setter takes no movie, so the callbacks apply beyond this test and are set back before
  // anything else loads a file.
  VexoSetOSFileCallbacks(nullptr, nullptr, nullptr, nullptr);
  EXPECT_STREQ(VexoGetError(), "Error reading file.");
  EXPECT_EQ(g_short_closes, 1u);
}

// Callbacks that serve the first g_memory_size bytes of g_memory_file as a file of that size.
const std::string* g_memory_file = nullptr;
uint64_t g_memory_size = 0;
// The name is ignored, and slot[0] holds the read position that the read and the seek share.
uint32_t MemoryOpen(uint64_t* slot, const char*, uint64_t* size) {
  slot[0] = 0;
  if (size) *size = g_memory_size;
  return 1;
}
uint64_t MemoryRead(uint64_t* slot, void* dest, uint64_t bytes) {
  // The subtraction is unsigned, so the position must not be beyond g_memory_size. At the end it
  // gives 0 bytes.
  const uint64_t n = std::min(bytes, g_memory_size - slot[0]);
  std::memcpy(dest, g_memory_file->data() + slot[0], n);
  slot[0] += n;
  return n;
}
// A seek to exactly the size succeeds, and the read after it returns 0.
uint32_t MemorySeek(uint64_t* slot, uint64_t position) { return (slot[0] = position) <= g_memory_size; }
uint32_t MemoryClose(uint64_t* slot) { return (slot[0] = ~0ull), 1; }

TEST_F(SubtitleMovie, EveryTruncationLoadsOrFailsWithItsText) {
  // The line end after the two cues completes the blank line that ends the second one. Cue 3 ends
  // before it starts and has no text, so the start and end check below also covers a cue whose
  // times are reversed.
  const std::string file = "\xEF\xBB\xBF" + kTwoCues + "\r\n3\r\n00:00:01,000 --> 00:00:00,000\r\n\r\n" +
                           "4\r\n00:00:02,000 --> 00:00:02,500\r\nEnd\r\n";
  g_memory_file = &file;
  VexoSetOSFileCallbacks(MemoryOpen, MemoryRead, MemorySeek, MemoryClose);
  uint32_t loaded = 0;
  // The loop variable is the size the callbacks serve, so each turn loads a prefix one byte
  // longer, from the empty file up to the whole one.
  for (g_memory_size = 0; g_memory_size <= file.size(); ++g_memory_size) {
    SCOPED_TRACE(g_memory_size);
    VexoSetError("");
    if (VexoLoadSubtitles(movie_, "memory", 0, 0)) {
      ++loaded;
      EXPECT_STREQ(VexoGetError(), "");
      int32_t start, end;
      for (uint32_t i = 0; VexoGetSubtitleByIndex(movie_, i, &start, &end); ++i) EXPECT_LE(start, end);
    } else {
      EXPECT_STREQ(VexoGetError(), "Error: couldn't parse subtitles file.");
      EXPECT_LE(g_memory_size, 23u);
    }
  }
  VexoSetOSFileCallbacks(nullptr, nullptr, nullptr, nullptr);
  // Sizes 0 to 23 are the 24 that fail, out of file.size() + 1 sizes tried, which leaves
  // file.size() - 23 loads.
  EXPECT_EQ(loaded, file.size() - 23);
  // The last turn served the whole file and its cues are still loaded; ordered by start, the one
  // at 2000 ms has index 3.
  EXPECT_STREQ(VexoGetSubtitleByIndex(movie_, 3, nullptr, nullptr), "End\r\n");
}

// The refusal is an all-ones address and not null, so a plain null test would take it for a block.
void* Refuse(uint64_t) { return reinterpret_cast<void*>(~uintptr_t{0}); }
void Release(void*) {}

TEST_F(SubtitleMovie, AFailedAllocationFails) {
  TempFile file(Bytes(kTwoCues));
  // The allocator is swapped after SetUp has opened the movie, so the refusal is met by the load
  // and not by the open.
  VexoSetMemory(Refuse, Release);
  EXPECT_EQ(VexoLoadSubtitles(movie_, file.path(), 0, 0), 0u);
  VexoSetMemory(nullptr, nullptr);
  EXPECT_STREQ(VexoGetError(), "Out of memory.");
  // The all-ones address must not be left in the record, where it would look like a buffer to
  // reuse or release.
  EXPECT_EQ(record()->Subtitles.Buffer, nullptr);
  EXPECT_EQ(VexoLoadSubtitles(movie_, file.path(), 0, 0), 1u);
}

TEST_F(SubtitleMovie, ABigEnoughBufferIsReusedAndANullNameUnloads) {
  std::string big = kTwoCues + "\r\n\r\n";
  // Cues 3 to 39 add 37 to the first two, so the last index is 38. They share one start and one
  // text, so the order among them does not matter.
  for (int i = 3; i < 40; ++i) big += std::to_string(i) + "\n00:00:02,000 --> 00:00:03,000\nMore\n\n";
  TempFile big_file(Bytes(big)), small_file(Bytes(kTwoCues));
  const uint64_t memory_before = record()->MemoryTotal;
  ASSERT_EQ(VexoLoadSubtitles(movie_, big_file.path(), 0, 0), 1u);
  uint8_t* buffer = record()->Subtitles.Buffer;
  const uint32_t capacity = record()->Subtitles.Capacity;
  EXPECT_GE(capacity, big.size());
  // The movie's memory count grows by the capacity of the buffer, not by the length of the file.
  EXPECT_EQ(record()->MemoryTotal, memory_before + capacity);
  EXPECT_STREQ(VexoGetSubtitleByIndex(movie_, 38, nullptr, nullptr), "More");

  ASSERT_EQ(VexoLoadSubtitles(movie_, small_file.path(), 0, 0), 1u);
  EXPECT_EQ(record()->Subtitles.Buffer, buffer);
  EXPECT_EQ(record()->Subtitles.Capacity, capacity);
  // The buffer still has its old capacity, but index 2 must be empty: no cue of the larger file
  // may show through.
  EXPECT_EQ(VexoGetSubtitleByIndex(movie_, 2, nullptr, nullptr), nullptr);
  EXPECT_STREQ(VexoGetSubtitleByIndex(movie_, 0, nullptr, nullptr), "First line\r\nsecond line");

  // Unloading returns 0 like a failure does, so the return value alone does not tell the two
  // apart.
  EXPECT_EQ(VexoLoadSubtitles(movie_, nullptr, 0, 0), 0u);
  EXPECT_EQ(record()->Subtitles.Buffer, nullptr);
  EXPECT_EQ(record()->Subtitles.Capacity, 0u);
  EXPECT_EQ(record()->Subtitles.Table, nullptr);
  EXPECT_EQ(VexoCurrentSubtitle(movie_, nullptr, nullptr, nullptr), nullptr);

  // Loaded subtitles are freed by the close (the sanitizer run checks for the leak).
  ASSERT_EQ(VexoLoadSubtitles(movie_, big_file.path(), 0, 0), 1u);
}

TEST(SubtitleCalls, NullMovieAndMovieWithoutRate) {
  int32_t n = 0, s = 0, e = 0;
  EXPECT_EQ(VexoLoadSubtitles(nullptr, "x.srt", 0, 0), 0u);
  EXPECT_EQ(VexoLoadSubtitles(nullptr, nullptr, 0, 0), 0u);
  EXPECT_EQ(VexoCurrentSubtitle(nullptr, &n, nullptr, nullptr), nullptr);
  EXPECT_EQ(VexoGetSubtitleByIndex(nullptr, 0, &s, &e), nullptr);
  EXPECT_EQ(n, 0);

  // The open refuses a forced frame rate of 0; a record whose rate is 0 anyway has frames
  // without a time, so nothing is ever due (and nothing divides by 0).
  std::vector<uint8_t> image = BuildMovie(MovieSpec{});
  HVEXO movie = VexoOpen(reinterpret_cast<const char*>(image.data()), VEXO_OPEN_FROM_MEMORY | VEXO_OPEN_NO_FRAME_BUFFERS);
  ASSERT_NE(movie, nullptr);
  TempFile file(Bytes("1\n00:00:00,000 --> 01:00:00,000\nAlways\n\n"));
  ASSERT_EQ(VexoLoadSubtitles(movie, file.path(), 0, 0), 1u);
  // This first lookup shows that the cue is due at the current frame, so the null below is caused
  // by the rate alone.
  EXPECT_STREQ(VexoCurrentSubtitle(movie, nullptr, nullptr, nullptr), "Always");
  movie->RateNumerator = 0;
  EXPECT_EQ(VexoCurrentSubtitle(movie, nullptr, nullptr, nullptr), nullptr);
  // A lookup by index needs no time and so works without a rate.
  EXPECT_STREQ(VexoGetSubtitleByIndex(movie, 0, nullptr, nullptr), "Always");
  movie->RateNumerator = 30;
  VexoClose(movie);
}

}  // namespace
}  // namespace vexo::test
