// OS file callbacks: the name converter, the default callbacks on real files, the chunked read
// and replacing the table.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "io/os_file.h"

namespace vexo {
namespace {

// Checks four parts of the OS file layer: name conversion, the default callbacks on real files,
// chunked reading and the replaceable callback table. Conversion runs from a table of byte strings
// into a buffer with guard units behind its capacity. File tests share a fixture that makes a
// scratch folder, restores the default callbacks and deletes what was created. Chunked reading
// uses a fake reader that logs request sizes, so no large file or buffer is needed. The callback
// table and the fake reader's state outlive a single test, so each user sets them first.
struct ConvertCase {
  const char* label;
  std::string utf8;
  uint32_t capacity;
  std::u16string expected;
  bool altered;
};

TEST(Utf8ToUtf16, Cases) {
  const std::string long_ascii(300, 'a');
  // Capacity counts the terminator: "abc" fits in 4 units but becomes "ab" in 3. A surrogate pair
  // is kept or dropped whole, so "a" plus a four-byte sequence needs 1 + 2 + 1 = 4 units and
  // yields just "a" in 3. A broken sequence becomes "!", and a byte that failed to continue it is
  // read again: E2 28 A1 gives "!", "(" and "!". Overlong forms are decoded but still reported: C1
  // 81 is (1 << 6) | 1 = 0x41, "A".
  const ConvertCase cases[] = {
      {"invalid lead and lone continuation", "\xE2\x28\xA1", 16, u"!(!", true},
      {"four-byte sequence", "\xF0\x9F\x98\x80", 16, {0xD83D, 0xDE00}, false},
      {"300 characters cut to 258", long_ascii, 259, std::u16string(258, u'a'), true},
      {"fits exactly", "abc", 4, u"abc", false},
      {"one unit short", "abc", 3, u"ab", true},
      {"two and three bytes", "\xC3\xA9\xE2\x82\xAC", 8, {0xE9, 0x20AC}, false},
      {"pair without room for both units", "a\xF0\x9F\x98\x80", 3, u"a", true},
      {"pair with no room", "\xF0\x9F\x98\x80", 2, u"", true},
      {"surrogate code point", "\xED\xA0\x80z", 8, u"!z", true},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 8, u"!", true},
      {"five-byte lead, four consumed", "\xF8\x80\x80\x80y", 8, u"!y", true},
      {"lone continuation before text", "\x80" "a", 8, u"!a", true},
      {"cut three-byte sequence", "\xE2\x82", 8, u"!", true},
      {"overlong letter is decoded", "\xC1\x81", 8, u"A", true},
      {"overlong zero ends the name", "ab\xC0\x80" "cd", 8, u"ab", true},
      {"empty", "", 8, u"", false},
  };
  for (const ConvertCase& c : cases) {
    // Four extra units filled with 0x7777 make a write past the capacity visible without leaving
    // the vector.
    std::vector<char16_t> out(c.capacity + 4, 0x7777);
    // Starts as the opposite of the expected value, so the check passes only if the converter
    // writes the flag in both cases.
    bool altered = !c.altered;
    const uint32_t n = Utf8ToUtf16(c.utf8.c_str(), out.data(), c.capacity, &altered);
    EXPECT_EQ(n, c.expected.size()) << c.label;
    EXPECT_EQ(std::u16string(out.data(), n), c.expected) << c.label;
    EXPECT_EQ(out[n], 0) << c.label;
    EXPECT_EQ(altered, c.altered) << c.label;
    EXPECT_EQ(out[c.capacity], 0x7777) << c.label;  // never beyond the capacity
  }
}

// With no capacity there is no room even for the terminator, so the buffer must stay as it was.
// The flag argument is left out here, so callers need not ask for it.
TEST(Utf8ToUtf16, CapacityZeroAndOne) {
  char16_t out[2] = {0x7777, 0x7777};
  EXPECT_EQ(Utf8ToUtf16("abc", out, 0), 0u);
  EXPECT_EQ(out[0], 0x7777);  // nothing written
  EXPECT_EQ(Utf8ToUtf16("abc", out, 1), 0u);
  EXPECT_EQ(out[0], 0);  // only the terminator
  EXPECT_EQ(out[1], 0x7777);
}

// A scratch folder with files, removed afterwards.
class OsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vexo-io-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The table is shared by the whole process, so a replacement left by another test would
    // otherwise be used here.
    VexoSetOSFileCallbacks(nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    // Newest first, so files inside a subfolder go before the subfolder itself; remove() deletes a
    // directory only when it is empty, and so does the rmdir below.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) std::remove(it->c_str());
    rmdir(dir_.c_str());
  }
  // The name may contain a subfolder, which must already exist. The full path is recorded for
  // TearDown and returned.
  std::string Make(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr) << path;
    if (f) {
      std::fwrite(content.data(), 1, content.size(), f);
      std::fclose(f);
    }
    made_.push_back(path);
    return path;
  }
  std::string MakeDir(const std::string& name) {
    const std::string path = dir_ + "/" + name;
    mkdir(path.c_str(), 0700);
    made_.push_back(path);
    return path;
  }
  std::string dir_;
  std::vector<std::string> made_;
};

// Walks one handle through its life. After the seek to 7, a request for 32 bytes gets 10 - 7 = 3,
// and the next gets 0, which is how the end of the file shows.
TEST_F(OsFileTest, OpenReadSeekClose) {
  const std::string path = Make("movie.vx2", "0123456789");
  const OsFileCallbacks& f = OsFiles();
  uint64_t slot[2] = {0, 0};
  uint64_t size = 0;
  ASSERT_EQ(f.Open(slot, path.c_str(), &size), 1u);
  EXPECT_EQ(size, 10u);
  char buffer[32] = {};
  EXPECT_EQ(f.Read(slot, buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(f.Read(slot, buffer, 0), 0u);
  EXPECT_EQ(f.Seek(slot, 7), 1u);
  EXPECT_EQ(f.Read(slot, buffer, 32), 3u);  // past the end: what exists
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_EQ(f.Read(slot, buffer, 32), 0u);
  EXPECT_EQ(f.Seek(slot, 0), 1u);
  EXPECT_EQ(f.Read(slot, buffer, 10), 10u);
  EXPECT_EQ(f.Close(slot), 1u);
  // Closing marks the slot with all ones; a second close, a read or a seek on it then reports
  // failure.
  EXPECT_EQ(slot[0], ~0ull);
  EXPECT_EQ(f.Close(slot), 0u);
  EXPECT_EQ(f.Read(slot, buffer, 4), 0u);
  EXPECT_EQ(f.Seek(slot, 0), 0u);
}

// The size pointer is optional, and valid two-byte and four-byte sequences must not count as an
// altered name.
TEST_F(OsFileTest, OpenWithoutSizeAndNonAsciiName) {
  const std::string path = Make("caf\xC3\xA9-\xF0\x9F\x98\x80.vx2", "x");
  uint64_t slot[2] = {0, 0};
  ASSERT_EQ(DefaultFileOpen(slot, path.c_str(), nullptr), 1u);
  EXPECT_EQ(DefaultFileClose(slot), 1u);
}

TEST_F(OsFileTest, OpenFailures) {
  // Recognisable starting values show that a failed open leaves both the slot and the size
  // untouched.
  uint64_t slot[2] = {5, 5};
  uint64_t size = 99;
  EXPECT_EQ(DefaultFileOpen(slot, (dir_ + "/missing").c_str(), &size), 0u);
  EXPECT_EQ(DefaultFileOpen(slot, dir_.c_str(), &size), 0u);  // a folder
  EXPECT_EQ(DefaultFileOpen(slot, "", &size), 0u);
  EXPECT_EQ(DefaultFileOpen(slot, nullptr, &size), 0u);
  EXPECT_EQ(slot[0], 5u);
  EXPECT_EQ(size, 99u);
}

// The converter cuts or repairs names; the default open must then refuse them rather than open
// the file that the altered name happens to name.
TEST_F(OsFileTest, OpenRefusesAlteredNames) {
  uint64_t slot[2] = {0, 0};
  const std::string repaired = Make("!(!", "wrong file");
  // Opening the decoy by its real name first proves that it exists and is readable, so the refusal
  // below cannot come from a bad setup.
  ASSERT_EQ(DefaultFileOpen(slot, repaired.c_str(), nullptr), 1u);
  DefaultFileClose(slot);
  EXPECT_EQ(DefaultFileOpen(slot, (dir_ + "/\xE2\x28\xA1").c_str(), nullptr), 0u);

  const std::string overlong = Make("A", "wrong file");
  EXPECT_EQ(DefaultFileOpen(slot, (dir_ + "/\xC1\x81").c_str(), nullptr), 0u);

  // A file whose path is exactly the first 258 characters of a longer path.
  const std::string sub = MakeDir(std::string(100, 'd'));
  // Pads the path to exactly 258 characters, counting the slash: a 120-character folder path
  // leaves 258 - 120 - 1 = 137 for the name.
  const std::string cut_name(258 - sub.size() - 1, 'f');
  // Make puts the scratch folder in front again, so that prefix is stripped from the subfolder
  // path here.
  const std::string cut = Make(sub.substr(dir_.size() + 1) + "/" + cut_name, "wrong file");
  ASSERT_EQ(cut.size(), 258u);
  ASSERT_EQ(DefaultFileOpen(slot, cut.c_str(), nullptr), 1u);
  DefaultFileClose(slot);
  // 258 + 42 = 300 characters; cut at 258, this path would name the decoy.
  EXPECT_EQ(DefaultFileOpen(slot, (cut + std::string(42, 'b')).c_str(), nullptr), 0u);
}

// Stands in for the OS read and logs each request size. The read signature carries no context
// pointer, so the state is static and must be reset before each scenario.
struct ChunkLog {
  static inline std::vector<uint32_t> asked;
  static inline uint32_t give_total = 0;  // bytes the file still has
  static inline bool fail_second = false;
  static bool Read(uint64_t, void*, uint32_t bytes, uint32_t* done) {
    asked.push_back(bytes);
    if (fail_second && asked.size() == 2) {
      *done = 0;
      return false;
    }
    *done = bytes < give_total ? bytes : give_total;
    give_total -= *done;
    return true;
  }
};

TEST(ReadInChunks, SplitsAtHalfAGibibyteAndStopsAtTheEnd) {
  // The fake read never touches the destination, so no buffer of that size is needed.
  void* dest = reinterpret_cast<void*>(uintptr_t{0x1000});
  ChunkLog::asked.clear();
  ChunkLog::give_total = 0xFFFFFFFFu;
  EXPECT_EQ(ReadInChunks(3, dest, 0x30000000, ChunkLog::Read), 0x30000000u);
  EXPECT_EQ(ChunkLog::asked, (std::vector<uint32_t>{0x20000000, 0x10000000}));

  ChunkLog::asked.clear();
  ChunkLog::give_total = 100;  // a short file: the second request returns nothing
  // A short count does not end the loop; a read of nothing does. After 100 bytes, 0x2FFFFF9C are
  // still wanted, so the second request is again capped at 0x20000000.
  EXPECT_EQ(ReadInChunks(3, dest, 0x30000000, ChunkLog::Read), 100u);
  EXPECT_EQ(ChunkLog::asked, (std::vector<uint32_t>{0x20000000, 0x20000000}));

  ChunkLog::asked.clear();
  ChunkLog::give_total = 0xFFFFFFFFu;
  ChunkLog::fail_second = true;  // an OS error stops the loop
  // The full size would take three requests. The failed second one prevents the third, and the
  // bytes of the first are still reported.
  EXPECT_EQ(ReadInChunks(3, dest, 0x50000000, ChunkLog::Read), 0x20000000u);
  EXPECT_EQ(ChunkLog::asked.size(), 2u);
  ChunkLog::fail_second = false;
}

// These four are only compared by address, never called.
uint32_t FakeOpen(uint64_t*, const char*, uint64_t*) { return 7; }
uint64_t FakeRead(uint64_t*, void*, uint64_t) { return 7; }
uint32_t FakeSeek(uint64_t*, uint64_t) { return 7; }
uint32_t FakeClose(uint64_t*) { return 7; }

TEST(OsFileCallbacksTable, AllFourOrTheDefaults) {
  VexoSetOSFileCallbacks(FakeOpen, FakeRead, FakeSeek, FakeClose);
  EXPECT_EQ(OsFiles().Open, FakeOpen);
  EXPECT_EQ(OsFiles().Read, FakeRead);
  EXPECT_EQ(OsFiles().Seek, FakeSeek);
  EXPECT_EQ(OsFiles().Close, FakeClose);
  // One null entry rejects the whole set, so game and default callbacks are never mixed. This also
  // leaves the defaults installed for later tests.
  VexoSetOSFileCallbacks(FakeOpen, FakeRead, nullptr, FakeClose);
  EXPECT_EQ(OsFiles().Open, DefaultFileOpen);
  EXPECT_EQ(OsFiles().Read, DefaultFileRead);
  EXPECT_EQ(OsFiles().Seek, DefaultFileSeek);
  EXPECT_EQ(OsFiles().Close, DefaultFileClose);
}

}  // namespace
}  // namespace vexo
