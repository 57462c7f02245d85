// Opening movies every way, the open's error texts, damaged input and clean failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "fixtures.h"
#include "io/reader.h"
#include "platform/platform.h"

namespace vexo::test {
namespace {

// Runs small generated movies through VexoOpen and checks either that they play or that the open
// fails with the exact error text. Most tests build a movie image, write it to a TempFile or hand
// it over in memory, open it, compare packets with PlayThrough and close it. Settings made with
// the VexoSet calls belong to the calling thread and are used up by its next open, so they are set
// again before each open that needs them. Later tests feed in damaged headers and indexes, refused
// allocations and locks that cannot be created, and compare file opens with closes to find handles
// left behind.
struct OpenWay {
  const char* name;
  uint32_t flags;
};

class OpenEachWay : public ::testing::TestWithParam<OpenWay> {};

// The flags of the case decide how the file is read; frame buffers are always left out, since
// PlayThrough compares the packet bytes and not decoded pictures.
TEST_P(OpenEachWay, PlaysEveryFrameAndLoopsBackToFrameOne) {
  MovieSpec s;
  s.frames = 40;
  s.video_bytes = 9000;  // about 360 KiB: larger than one ring block
  const std::vector<uint8_t> bytes = BuildMovie(s);
  TempFile file(bytes);
  // Must be in place before the open and outlive the close, so that both ends of each file handle
  // are counted.
  CountingFiles files;
  const uint32_t flags = GetParam().flags | VEXO_OPEN_NO_FRAME_BUFFERS;
  HVEXO h = VexoOpen(file.path(), flags);
  ASSERT_NE(h, nullptr) << VexoGetError();
  EXPECT_EQ(h->FrameCount, s.frames);
  EXPECT_EQ(h->FrameWidth, s.width);
  PlayThrough(h, s);
  VexoClose(h);
  // Compared with each other and not with a fixed number, because a read mode may open the file
  // more than once.
  EXPECT_EQ(files.counters.opens.load(), files.counters.closes.load());
}

// The case names become part of the test names, where gtest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Ways, OpenEachWay,
    ::testing::Values(OpenWay{"BackgroundReader", 0}, OpenWay{"CallerThread", VEXO_OPEN_NO_THREAD_IO},
                      OpenWay{"CallerThreadNoFill", VEXO_OPEN_NO_THREAD_IO | VEXO_OPEN_NO_IO_FILL},
                      OpenWay{"Preload", VEXO_OPEN_PRELOAD}, OpenWay{"KeepThreads", VEXO_OPEN_KEEP_THREADS},
                      OpenWay{"WillLoop", VEXO_OPEN_WILL_LOOP}),
    [](const ::testing::TestParamInfo<OpenWay>& info) { return std::string(info.param.name); });

TEST(Open, FromMemoryImagePlaysInPlace) {
  MovieSpec s;
  s.frames = 9;
  const std::vector<uint8_t> bytes = BuildMovie(s);
  HVEXO h = VexoOpen(reinterpret_cast<const char*>(bytes.data()), VEXO_OPEN_FROM_MEMORY);
  ASSERT_NE(h, nullptr) << VexoGetError();
  Movie* m = ToMovie(h);
  // The caller passed only VEXO_OPEN_FROM_MEMORY, so the open itself added this flag.
  EXPECT_TRUE(m->OpenFlagWord & VEXO_OPEN_NO_THREAD_IO);
  EXPECT_NE(m->FrameBufferSet, nullptr);
  // The packet is read where it lies in the caller's image.
  EXPECT_GE(m->FrameData, bytes.data());
  EXPECT_LT(m->FrameData, bytes.data() + bytes.size());
  // This movie has frame buffers, but its payload is a byte pattern and not coded video.
  // PlayThrough only needs the packets, so video is switched off.
  VexoSetVideoOnOff(h, 0);
  PlayThrough(h, s);
  VexoClose(h);
}

TEST(Open, WithFrameBuffersDecodesThroughTheVideoEntryPoint) {
  MovieSpec s;
  s.frames = 5;
  TempFile file(BuildMovie(s));
  HVEXO h = VexoOpen(file.path(), 0);
  ASSERT_NE(h, nullptr) << VexoGetError();
  Movie* m = ToMovie(h);
  ASSERT_NE(m->FrameBufferSet, nullptr);
  EXPECT_EQ(m->FrameBufferSet->BufferCount, 2u);
  for (uint32_t f = 1; f <= s.frames; ++f) {
    VexoDoFrame(h);
    // The two buffers take turns: frames 1 to 5 land in buffers 1, 0, 1, 0, 1.
    EXPECT_EQ(m->FrameBufferSet->CurrentBuffer, f % 2);
    VexoNextFrame(h);
  }
  VexoClose(h);
}

TEST(Open, OsFileHandleIsReadButNotClosed) {
  MovieSpec s;
  const std::vector<uint8_t> bytes = BuildMovie(s);
  TempFile file(bytes);
  std::u16string name;
  // The platform open takes a 16-bit name. Widening byte by byte is right only for an ASCII path,
  // which the temporary directory must therefore have.
  for (const char* p = file.path(); *p; ++p) name.push_back(char16_t(*p));
  platform::FileHandle os = platform::FileOpen(name.c_str());
  ASSERT_NE(os, platform::kInvalidFile);
  // With this flag the name argument is not a string: the handle value itself travels in the
  // pointer.
  HVEXO h = VexoOpen(reinterpret_cast<const char*>(uintptr_t(os)), VEXO_OPEN_FILE_HANDLE | VEXO_OPEN_NO_FRAME_BUFFERS);
  ASSERT_NE(h, nullptr) << VexoGetError();
  EXPECT_EQ(ToMovie(h)->Io.KeepFileOpen, 1u);
  PlayThrough(h, s);
  VexoClose(h);
  // Still open: the library must not have closed the game's handle.
  EXPECT_TRUE(platform::FileSeek(os, 0));
  EXPECT_TRUE(platform::FileClose(os));
}

TEST(Open, FileOffsetIsUsedOnceAndOnlyWithItsFlag) {
  MovieSpec s;
  const std::vector<uint8_t> bytes = BuildMovie(s);
  // Puts 1000 bytes of 0xA5 before the movie, so an open that starts at byte 0 finds no valid
  // magic there.
  TempFile file(bytes, 1000);
  VexoSetFileOffset(1000);
  HVEXO h = VexoOpen(file.path(), VEXO_OPEN_FILE_OFFSET | VEXO_OPEN_NO_FRAME_BUFFERS);
  ASSERT_NE(h, nullptr) << VexoGetError();
  EXPECT_EQ(ToMovie(h)->StartOffset, 1000u);
  PlayThrough(h, s);
  VexoClose(h);
  // The setting was consumed: the same open now starts at byte 0 (the junk prefix).
  EXPECT_EQ(VexoOpen(file.path(), VEXO_OPEN_FILE_OFFSET), nullptr);
  EXPECT_STREQ(VexoGetError(), "Not a Vexo file.");
}

TEST(Open, SmallReadBufferStreamsTheFile) {
  MovieSpec s;
  s.frames = 60;
  s.video_bytes = 20000;  // about 1.2 MiB through a 256 KiB ring
  TempFile file(BuildMovie(s));
  for (uint32_t thread_flag : {0u, uint32_t(VEXO_OPEN_NO_THREAD_IO)}) {
    // Set inside the loop because each open uses the setting up.
    VexoSetIOSize(0x40000);
    HVEXO h = VexoOpen(file.path(), VEXO_OPEN_IO_SIZE | VEXO_OPEN_NO_FRAME_BUFFERS | thread_flag);
    ASSERT_NE(h, nullptr) << VexoGetError();
    Movie* m = ToMovie(h);
    EXPECT_EQ(m->Io.RingSize, 0x40000u);
    // Guards the purpose of the test: if the ring could hold the whole file, playing it would
    // never need the ring to be refilled.
    EXPECT_LT(m->Io.RingSize, m->Io.FileSize);
    PlayThrough(h, s);
    // A jump back into the middle repositions the ring.
    VexoGoto(h, 30, 1);
    VexoDoFrame(h);
    EXPECT_EQ(h->PreviousFrame, 30u);
    EXPECT_TRUE(PacketMatches(h, s));
    VexoClose(h);
  }
}

TEST(Open, ForcedFrameRateTrackListSimulatedSpeed) {
  MovieSpec s;
  s.tracks = 3;
  TempFile file(BuildMovie(s));
  VexoSetFrameRate(25, 2);
  // Track 2 is listed twice on purpose, so the list holds three entries but only two different
  // tracks.
  const uint32_t ids[3] = {2, 2, 0};
  VexoSetSoundTrack(3, ids);
  VexoSetSimulate(50000000);
  HVEXO h = VexoOpen(file.path(), VEXO_OPEN_FRAME_RATE | VEXO_OPEN_TRACK_LIST | VEXO_OPEN_SIMULATE |
                                      VEXO_OPEN_NO_FRAME_BUFFERS);
  ASSERT_NE(h, nullptr) << VexoGetError();
  Movie* m = ToMovie(h);
  // The forced rate of 25/2, or 12.5 frames a second, replaces the playback rate, while
  // FileFrameRate keeps the 30 from the header.
  EXPECT_EQ(h->RateNumerator, 25u);
  EXPECT_EQ(h->RateDenominator, 2u);
  EXPECT_EQ(m->FileFrameRate, 30u);
  EXPECT_EQ(m->SimulatedRate, 50000000u);
  // No sound output exists: the movie plays without sound.
  EXPECT_EQ(m->OpenedTrackCount, 0u);
  EXPECT_EQ(h->SoundEnabled, 0u);
  // TrackCount is what the file contains and OpenedTrackCount is what is being played, so the two
  // differ here.
  EXPECT_EQ(h->TrackCount, 3u);
  PlayThrough(h, s);
  VexoClose(h);
  // Every setting was one-shot, the track list included.
  const PreOpenSettings& st = ThreadSettings();
  // 0xFFFFFFFF is the "not set" value of these settings, while the track list goes back to one
  // entry, track 0.
  EXPECT_EQ(st.FrameRate, 0xFFFFFFFFu);
  EXPECT_EQ(st.Simulate, 0xFFFFFFFFu);
  EXPECT_EQ(st.TrackCount, 1u);
  EXPECT_EQ(st.TrackIds[0], 0u);
}

TEST(Open, TrackSettingResetsAfterAFailedOpen) {
  const uint32_t ids[2] = {4, 5};
  VexoSetSoundTrack(2, ids);
  // The flags do not include VEXO_OPEN_TRACK_LIST and the file does not exist, yet the list must
  // still be reset. Otherwise it would carry over to a later open on this thread.
  EXPECT_EQ(VexoOpen("/nonexistent/vexo/movie.vx2", 0), nullptr);
  EXPECT_EQ(ThreadSettings().TrackCount, 1u);
  EXPECT_EQ(ThreadSettings().TrackIds[0], 0u);
}

// Opens on several threads at once: each thread's pre-open settings reach its own opens only,
// and each thread reads its own error text.
TEST(Open, ThreadsOpenAtOnceWithTheirOwnSettingsAndErrorTexts) {
  MovieSpec s;
  TempFile file(BuildMovie(s));
  const std::vector<uint8_t> not_a_movie(64, 0x5A);
  // The worker threads only count mismatches in these atomics; the checks run on the main thread
  // after the join.
  std::atomic<int> wrong_rate{0}, wrong_text{0};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes it while the thread runs.
    // The rest is captured by reference and stays alive until the join below.
    threads.emplace_back([&, t] {
      const std::string own = "thread " + std::to_string(t);
      for (int round = 0; round < 40; ++round) {
        // The rates 100 to 103 differ per thread, so a setting that reached another thread's open
        // shows up as a wrong numerator.
        VexoSetFrameRate(100 + t, 1);
        HVEXO h = VexoOpen(file.path(), VEXO_OPEN_FRAME_RATE | VEXO_OPEN_NO_FRAME_BUFFERS);
        if (!h || h->RateNumerator != 100 + t) ++wrong_rate;
        VexoClose(h);
        // Odd threads fail on a missing file, even ones on a memory image that is not a movie.
        const bool odd = (t & 1) != 0;
        const std::string missing = "/nonexistent/vexo/" + own + ".vx2";
        const char* image = reinterpret_cast<const char*>(not_a_movie.data());
        h = odd ? VexoOpen(missing.c_str(), 0) : VexoOpen(image, VEXO_OPEN_FROM_MEMORY);
        const char* want = odd ? "Error opening file." : "Not a Vexo file.";
        if (h || std::strcmp(VexoGetError(), want) != 0) ++wrong_text;
        VexoSetError(own.c_str());
        // Gives the other threads a chance to write their own error text between this thread's
        // write and its read.
        std::this_thread::yield();
        if (own != VexoGetError()) ++wrong_text;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong_rate.load(), 0);
  EXPECT_EQ(wrong_text.load(), 0);
}

uint32_t g_replacement_opens = 0;
VexoIOHeaderReadFunction* g_default_header_read = nullptr;
uint32_t g_replacement_header_reads = 0;
// Counts the call and passes it on unchanged, so the movie still opens from real data.
uint64_t CountingHeaderRead(VexoIO* io, uint64_t offset, void* dest, uint64_t bytes) {
  ++g_replacement_header_reads;
  return g_default_header_read(io, offset, dest, bytes);
}
uint32_t ReplacementOpen(VexoIO* io, const char* name, uint32_t flags) {
  ++g_replacement_opens;
  if (!DefaultReaderOpen(io, name, flags)) return 0;
  // Order matters: the default open fills in HeaderRead, which is saved here before the next line
  // replaces it. Saving it after the replacement would make CountingHeaderRead call itself without
  // end.
  g_default_header_read = io->HeaderRead;
  io->HeaderRead = CountingHeaderRead;
  return 1;
}
uint32_t RefusingOpen(VexoIO*, const char*, uint32_t) {
  // The reader sets its text before it returns 0; the test expects VexoOpen to leave it there and
  // not put a general message over it.
  VexoSetError("archive entry missing");
  return 0;
}

TEST(Open, ReplacementReaderFromSetIO) {
  MovieSpec s;
  TempFile file(BuildMovie(s));
  VexoSetIO(ReplacementOpen);
  HVEXO h = VexoOpen(file.path(), VEXO_OPEN_IO_FUNCTION | VEXO_OPEN_NO_FRAME_BUFFERS);
  ASSERT_NE(h, nullptr) << VexoGetError();
  // The counters are never reset, so this expects no earlier use of ReplacementOpen in the
  // process.
  EXPECT_EQ(g_replacement_opens, 1u);
  EXPECT_EQ(g_replacement_header_reads, 2u);  // the 44 header bytes, then table and index
  PlayThrough(h, s);
  VexoClose(h);
  // One-shot: the next open uses the default reader again.
  h = VexoOpen(file.path(), VEXO_OPEN_IO_FUNCTION);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(g_replacement_opens, 1u);
  VexoClose(h);
  // A replacement's own error text is kept.
  VexoSetIO(RefusingOpen);
  EXPECT_EQ(VexoOpen(file.path(), VEXO_OPEN_IO_FUNCTION), nullptr);
  EXPECT_STREQ(VexoGetError(), "archive entry missing");
}

TEST(Open, LoadOnlyHoldsTheWholeFile) {
  MovieSpec s;
  const std::vector<uint8_t> bytes = BuildMovie(s);
  TempFile file(bytes);
  CountingFiles files;
  HVEXO h = VexoOpen(file.path(), VEXO_OPEN_LOAD_ONLY);
  ASSERT_NE(h, nullptr) << VexoGetError();
  Movie* m = ToMovie(h);
  // Neither of these two flags was passed: load-only brings both with it.
  EXPECT_TRUE(m->OpenFlagWord & VEXO_OPEN_PRELOAD);
  EXPECT_TRUE(m->OpenFlagWord & VEXO_OPEN_NO_THREAD_IO);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(m) % 256, 0u);
  // The resident copy starts at byte 0 of the file, header included.
  EXPECT_EQ(std::memcmp(m->ResidentData, bytes.data(), bytes.size()), 0);
  EXPECT_EQ(files.counters.opens.load(), 1u);
  // Checked before VexoClose, so the file must already have been closed during the open.
  EXPECT_EQ(files.counters.closes.load(), 1u);
  VexoClose(h);
}

// --- errors ----------------------------------------------------------------------------------

std::vector<uint8_t> WithWord(std::vector<uint8_t> bytes, size_t offset, uint32_t value) {
  // The vector is taken by value, so the caller's image stays intact and calls can be nested to
  // damage several words.
  PutU32(bytes, offset, value);
  return bytes;
}

// One damaged image and the exact error text it must give; the label only appears in failure
// output.
struct BadFile {
  const char* what;
  std::vector<uint8_t> bytes;
  const char* message;
};

TEST(OpenErrors, EveryMessageFromSomeFixture) {
  MovieSpec s;
  const std::vector<uint8_t> good = BuildMovie(s);
  // Word 16 is the index capacity. When it equals the frame count and there are no tracks, the
  // index starts right after the 44-byte header.
  const uint32_t index = GetU32(good, 16) == s.frames ? 44 : 0;  // VX2f: no extra block, no tracks
  ASSERT_EQ(index, 44u);
  // Ends inside the 44-byte header.
  std::vector<uint8_t> short_file(good.begin(), good.begin() + 30);
  // Holds the whole header but only 6 of the 52 index bytes (13 entries of 4 bytes for 12 frames).
  std::vector<uint8_t> header_only(good.begin(), good.begin() + 50);
  // The capacity of 5000000 and the 999 tracks would each count as a corrupt header, so this image
  // shows that the check for zero frames comes first.
  std::vector<uint8_t> zero_frames = WithWord(WithWord(WithWord(good, 8, 0), 16, 5000000), 40, 999);
  // A frame's size is the distance between two neighbouring index entries, whose low two bits are
  // masked off. Moving the second entry to 0x10000004 past the first makes frame 1 four bytes
  // larger than 256 MiB.
  std::vector<uint8_t> big_frame = WithWord(good, 44 + 4, (GetU32(good, 44) & ~3u) + 0x10000004u);
  // The index has one entry more than there are frames, and that last one marks the end of the
  // last frame. Here it points 4096 bytes past the real end.
  std::vector<uint8_t> past_end = WithWord(good, 44 + 4 * s.frames, GetU32(good, 44 + 4 * s.frames) + 4096);
  const std::vector<BadFile> cases = {
      {"short", short_file, "Not a Vexo file."},
      {"magic l", WithWord(good, 0, Magic('V', 'X', '2', 'l')), "Not a Vexo file."},
      {"magic VXOj", WithWord(good, 0, Magic('V', 'X', 'O', 'j')), "Not a Vexo file."},
      {"zero frames first", zero_frames, "The file doesn't contain any compressed frames yet."},
      {"capacity below frames", WithWord(good, 16, s.frames - 1), "The file has a corrupt header."},
      {"capacity 1000001", WithWord(good, 16, 1000001), "The file has a corrupt header."},
      {"tracks 257", WithWord(good, 40, 257), "The file has a corrupt header."},
      {"width 0x8000", WithWord(good, 20, 0x8000), "The file has a corrupt header."},
      {"height 0x8000", WithWord(good, 24, 0x8000), "The file has a corrupt header."},
      {"rate 0", WithWord(good, 28, 0), "The file has a corrupt header."},
      {"divisor 0", WithWord(good, 32, 0), "The file has a corrupt header."},
      {"index cut off", header_only, "Error reading Vexo header."},
      {"frame over 256 MiB", big_frame, "This file has bad frame size data."},
      {"index past the data", past_end, "This file has bad frame size data."},
  };
  CountingFiles files;
  for (const BadFile& c : cases) {
    TempFile file(c.bytes);
    for (uint32_t flags : {0u, uint32_t(VEXO_OPEN_PRELOAD), uint32_t(VEXO_OPEN_NO_THREAD_IO)}) {
      EXPECT_EQ(VexoOpen(file.path(), flags), nullptr) << c.what;
      EXPECT_STREQ(VexoGetError(), c.message) << c.what;
    }
    // VexoOpen is given no length for a memory image, so the two images that were cut short are
    // opened only as files; from memory they would be read past their end.
    if (c.bytes.size() >= good.size()) {
      EXPECT_EQ(VexoOpen(reinterpret_cast<const char*>(c.bytes.data()), VEXO_OPEN_FROM_MEMORY), nullptr) << c.what;
      EXPECT_STREQ(VexoGetError(), c.message) << c.what;
    }
  }
  EXPECT_EQ(files.counters.opens.load(), files.counters.closes.load());
  EXPECT_EQ(VexoOpen("/nonexistent/vexo/movie.vx2", 0), nullptr);
  EXPECT_STREQ(VexoGetError(), "Error opening file.");
}

TEST(OpenErrors, HeaderFieldsAreNormalised) {
  MovieSpec s;
  std::vector<uint8_t> bytes = BuildMovie(s);
  // Stores the width as -64; the open must turn it back into 64.
  PutU32(bytes, 20, uint32_t(-int32_t(s.width)));
  // Extra high bits above the real height of 32, which the open must drop. The track count word
  // below gets a high bit in the same way and must read as 0.
  PutU32(bytes, 24, 0x81000000u + s.height);
  PutU32(bytes, 40, 0x40000000u);
  PutU32(bytes, 36, 0x100u);
  // Bit 0x100 is passed in the open flags as well as stored in the header flags. It must not
  // survive in OpenFlagWord.
  HVEXO h = VexoOpen(reinterpret_cast<const char*>(bytes.data()), VEXO_OPEN_FROM_MEMORY | 0x100);
  ASSERT_NE(h, nullptr) << VexoGetError();
  EXPECT_EQ(h->FrameWidth, s.width);
  EXPECT_EQ(h->FrameHeight, s.height);
  EXPECT_EQ(h->TrackCount, 0u);
  EXPECT_EQ(h->OpenFlagWord & 0x100u, 0u);
  // Not passed by the caller: the open sets it for this image, and so no frame buffer set is made.
  EXPECT_TRUE(h->OpenFlagWord & VEXO_OPEN_NO_FRAME_BUFFERS);
  EXPECT_EQ(ToMovie(h)->FrameBufferSet, nullptr);
  VexoClose(h);
}

TEST(OpenErrors, SpareIndexCapacityAndExtraHeaderBlock) {
  // Ten frames in an index with room for twelve, behind an extra header block with a colour block.
  ContainerWriter w;
  w.SetVideo(64, 32, 30, 1, Magic('V', 'X', '2', 'n')).SetIndexCapacity(12);
  w.SetColourBlock12({4096, 0, 0, 0, 4096, 0, 0, 0, 4096, 0, 0, 0}).SetExtraWords({1, 2, 3});
  MovieSpec s;
  // PlayThrough must wrap after the ten frames written, not after the twelve the index has room
  // for.
  s.frames = 10;
  for (uint32_t f = 1; f <= s.frames; ++f) w.AddFrame(VideoBytes(s, f), f == 1);
  const std::vector<uint8_t> bytes = w.Finish();
  TempFile file(bytes);
  for (int from_memory = 0; from_memory < 2; ++from_memory) {
    HVEXO h = from_memory ? VexoOpen(reinterpret_cast<const char*>(bytes.data()), VEXO_OPEN_FROM_MEMORY | VEXO_OPEN_NO_FRAME_BUFFERS)
                          : VexoOpen(file.path(), VEXO_OPEN_NO_FRAME_BUFFERS);
    ASSERT_NE(h, nullptr) << VexoGetError();
    Movie* m = ToMovie(h);
    EXPECT_EQ(m->IndexCapacity, 12u);
    // Colour values are stored as fixed point with 4096 standing for 1.0.
    EXPECT_FLOAT_EQ(m->ColourMatrix[0], 1.0f);
    EXPECT_EQ(m->ExtraHeaderSize, 12u);  // the three extra words, after the colour block
    PlayThrough(h, s);
    VexoClose(h);
  }
}

// An allocator that refuses the n-th request and every later one.
std::atomic<int> g_allocations_left{0};
void* LimitedAlloc(uint64_t bytes) {
  // fetch_sub returns the value before the subtraction: with 2 left, two requests see 2 and 1 and
  // succeed, the third sees 0 and is refused. The counter then goes negative, so later requests
  // are refused too. A refusal is the all-ones pointer, not null.
  if (g_allocations_left.fetch_sub(1) <= 0) return reinterpret_cast<void*>(~uintptr_t{0});
  return std::malloc(bytes);
}
void LimitedFree(void* p) { std::free(p); }

TEST(OpenErrors, OutOfMemoryAtEveryAllocationLeavesNothingBehind) {
  MovieSpec s;
  TempFile file(BuildMovie(s));
  CountingFiles files;
  for (uint32_t flags : {0u, uint32_t(VEXO_OPEN_PRELOAD), uint32_t(VEXO_OPEN_LOAD_ONLY)}) {
    bool opened = false;
    // Allows one more allocation each round until the open succeeds, so each allocation gets its
    // turn to be the first that fails. An open that needs ten or more would never succeed here and
    // fails the check after the loop.
    for (int n = 0; n < 10 && !opened; ++n) {
      g_allocations_left = n;
      VexoSetMemory(LimitedAlloc, LimitedFree);
      HVEXO h = VexoOpen(file.path(), flags);
      VexoSetMemory(nullptr, nullptr);
      if (h) {
        opened = true;
        VexoClose(h);
      } else {
        EXPECT_STREQ(VexoGetError(), "Out of memory.") << "flags " << flags << " allocation " << n;
      }
    }
    EXPECT_TRUE(opened);
  }
  // Covers the failed opens too: a file opened before the refused allocation must have been closed
  // again.
  EXPECT_EQ(files.counters.opens.load(), files.counters.closes.load());
}

// A header whose file-size field claims 4 GiB for a file of a few kilobytes: the preload and the
// ring are sized by what the file holds, and a load-only open (which must load the whole claim)
// is refused before it allocates anything for it.
uint64_t g_largest_request = 0;
void* RecordingAlloc(uint64_t bytes) {
  g_largest_request = std::max(g_largest_request, bytes);
  // Refuses anything above 64 MiB, so a request for the claimed 4 GiB is recorded but never really
  // made.
  if (bytes > (64u << 20)) return reinterpret_cast<void*>(~uintptr_t{0});
  return std::malloc(bytes);
}

TEST(OpenErrors, SizesFromTheHeaderAreBoundedByTheFile) {
  MovieSpec s;
  // Word 4 is the header's file-size field; the rest of the movie stays valid, so it can still
  // play.
  TempFile file(WithWord(BuildMovie(s), 4, 0xFFFFFF00u));
  struct Case {
    uint32_t flags;
    bool opens;
  };
  for (const Case c : {Case{VEXO_OPEN_PRELOAD, true}, Case{0, true}, Case{VEXO_OPEN_LOAD_ONLY, false}}) {
    g_largest_request = 0;
    VexoSetMemory(RecordingAlloc, LimitedFree);
    HVEXO h = VexoOpen(file.path(), c.flags | VEXO_OPEN_NO_FRAME_BUFFERS);
    VexoSetMemory(nullptr, nullptr);
    // Checked before the result, so it also holds for the refused load-only open.
    EXPECT_LT(g_largest_request, uint64_t(1) << 20) << "flags " << c.flags;
    ASSERT_EQ(h != nullptr, c.opens) << "flags " << c.flags << ": " << VexoGetError();
    if (!h) {
      EXPECT_STREQ(VexoGetError(), "Error reading Vexo header.");
      continue;
    }
    PlayThrough(h, s);
    VexoClose(h);
  }
}

// Locks that the OS cannot create fail the open with the out-of-memory text (never the game's
// process): the library-wide locks of the first open, then a movie's frame lock.
TEST(OpenErrors, LocksThatCannotBeCreatedFailTheOpen) {
  MovieSpec s;
  TempFile file(BuildMovie(s));
  CountingFiles files;
  // Drops the library-wide state that earlier tests created; without this the next open would not
  // create those locks again and the failures would hit something else.
  VexoFreeGlobals();
  for (uint32_t failing = 1; failing <= 3; ++failing) {
    platform::FailNextConditionInits(failing);
    EXPECT_EQ(VexoOpen(file.path(), 0), nullptr) << failing;
    EXPECT_STREQ(VexoGetError(), "Out of memory.");
    EXPECT_EQ(G().LocksExist, 0u) << "no half-made library-wide state is left";
    // Clears any failures that were not used up, so they cannot reach a later open.
    platform::FailNextConditionInits(0);
  }
  // A normal open creates the library-wide locks, so the failures in the next loop hit the movie's
  // own lock.
  HVEXO h = VexoOpen(file.path(), 0);
  ASSERT_NE(h, nullptr) << VexoGetError();
  VexoClose(h);
  for (uint32_t flags : {0u, uint32_t(VEXO_OPEN_PRELOAD), uint32_t(VEXO_OPEN_NO_THREAD_IO)}) {
    platform::FailNextConditionInits(1);
    EXPECT_EQ(VexoOpen(file.path(), flags), nullptr) << flags;
    EXPECT_STREQ(VexoGetError(), "Out of memory.");
    platform::FailNextConditionInits(0);
  }
  // After all the failures an ordinary open must still work and play to the end.
  h = VexoOpen(file.path(), 0);
  ASSERT_NE(h, nullptr) << VexoGetError();
  PlayThrough(h, s);
  VexoClose(h);
  EXPECT_EQ(files.counters.opens.load(), files.counters.closes.load());
}

TEST(OpenErrors, DamagedIndexesFailOrPlayCleanly) {
  MovieSpec s;
  s.frames = 16;
  s.tracks = 2;
  const std::vector<uint8_t> good = BuildMovie(s);
  // The damage is limited to the track table (12 bytes per track) and the index (4 bytes per
  // entry, frames + 1 entries). With 2 tracks and 16 frames that is bytes 44 to 135.
  const size_t table = 44, end = 44 + 12 * s.tracks + 4 * (s.frames + 1);
  // A fixed seed damages the same bits on each run, so a failing round can be repeated.
  std::mt19937 rng(1234);
  for (int round = 0; round < 60; ++round) {
    std::vector<uint8_t> bytes = good;
    int flips = 1 + int(rng() % 4);
    for (int i = 0; i < flips; ++i) bytes[table + rng() % (end - table)] ^= uint8_t(1u << (rng() % 8));
    if (round % 3 == 0) PutU32(bytes, 12, rng() % 4000);  // MaxPacketSize too small or fine
    TempFile file(bytes);
    for (uint32_t flags : {0u, uint32_t(VEXO_OPEN_PRELOAD), uint32_t(VEXO_OPEN_NO_THREAD_IO)}) {
      HVEXO h = VexoOpen(file.path(), flags | VEXO_OPEN_NO_FRAME_BUFFERS);
      // Refusing the file is as good an outcome as playing it. The test checks no values: it
      // passes when no round crashes or hangs.
      if (!h) continue;
      // Up to 32 steps, enough to pass the loop point of an intact 16-frame movie, ending early at
      // the first failed read.
      for (uint32_t f = 0; f < 2 * s.frames && !h->ReadFailed; ++f) {
        VexoDoFrame(h);
        VexoNextFrame(h);
      }
      // Runs even after a failed read, so seeking, decoding and closing must also cope with a
      // movie in that state.
      VexoGoto(h, 7, 0);
      VexoDoFrame(h);
      VexoClose(h);
    }
  }
}

}  // namespace
}  // namespace vexo::test
