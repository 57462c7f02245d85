// The buffered reader: ring sizes, the whole-movie ring, files that end early, the loop warm-up
// read, background control and the shared reader thread.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "io/reader.h"
#include "runtime/atomic.h"

#include <chrono>
#include <thread>

namespace vexo::test {
namespace {

TEST(Reader, BufferSizeRoundsToBlocksWithAlignmentRoom) {
  EXPECT_EQ(ReaderBufferSize(nullptr, 100000), 0x41000u);
  EXPECT_EQ(ReaderBufferSize(nullptr, 0x50000), 0x60000u + 4096);
  EXPECT_EQ(ReaderBufferSize(nullptr, 0x40000), 0x40000u + 4096);
}

TEST(Reader, WholeMovieRingServesTheLoopWithoutOsReads) {
  MovieSpec s;
  s.frames = 30;
  s.video_bytes = 12000;  // about 360 KiB: several blocks, but within one ring
  TempFile file(BuildMovie(s));
  for (uint32_t flags : {0u, uint32_t(VEXO_OPEN_NO_THREAD_IO)}) {
    CountingFiles files;
    HVEXO h = VexoOpen(file.path(), flags | VEXO_OPEN_NO_FRAME_BUFFERS);
    ASSERT_NE(h, nullptr) << VexoGetError();
    Movie* m = ToMovie(h);
    // The ring holds the whole movie after its alignment and block rounding.
    EXPECT_GE(m->Io.RingSize, m->Io.FileSize);
    PlayThrough(h, s);  // ends on frame 1, decoded again
    const uint32_t reads = files.counters.reads.load();
    VexoGoto(h, 1, 0);
    VexoGoto(h, 17, 1);
    VexoDoFrame(h);
    EXPECT_TRUE(PacketMatches(h, s));
    VexoGoto(h, 2, 1);
    VexoDoFrame(h);
    EXPECT_TRUE(PacketMatches(h, s));
    EXPECT_EQ(files.counters.reads.load(), reads);
    VexoClose(h);
  }
}

// A file cut off in frame `cut` (`into` bytes into its packet; 0 cuts exactly at the end of the
// frame before): every frame before it plays, then ReadFailed stops decoding.
void PlayTruncated(uint32_t flags, uint64_t io_size, uint32_t into = 100) {
  MovieSpec s;
  s.frames = 50;
  s.video_bytes = 15000;
  std::vector<uint8_t> bytes = BuildMovie(s);
  const uint32_t cut = 31;
  const uint32_t cut_at = (GetU32(bytes, 44 + 4 * (cut - 1)) & ~3u) + into;
  bytes.resize(cut_at);
  TempFile file(bytes);
  if (io_size) VexoSetIOSize(io_size);
  HVEXO h = VexoOpen(file.path(), flags | VEXO_OPEN_NO_FRAME_BUFFERS | (io_size ? VEXO_OPEN_IO_SIZE : 0));
  ASSERT_NE(h, nullptr) << VexoGetError();
  for (uint32_t f = 1; f < cut; ++f) {
    VexoDoFrame(h);
    ASSERT_EQ(h->ReadFailed, 0u) << "frame " << f;
    ASSERT_EQ(h->PreviousFrame, f);
    ASSERT_TRUE(PacketMatches(h, s)) << "frame " << f;
    VexoNextFrame(h);
  }
  VexoDoFrame(h);
  EXPECT_EQ(h->ReadFailed, 1u);
  EXPECT_EQ(h->PreviousFrame, cut - 1);
  const uint32_t played = ToMovie(h)->FramesPlayed;
  VexoNextFrame(h);
  VexoDoFrame(h);
  EXPECT_EQ(ToMovie(h)->FramesPlayed, played);
  EXPECT_EQ(VexoWait(h), 0u);
  VexoClose(h);
}

TEST(Reader, ShortFilePlaysUntilTheMissingData) {
  PlayTruncated(0, 0);                           // whole movie in the ring, reader thread
  PlayTruncated(VEXO_OPEN_NO_THREAD_IO, 0);      // whole movie, caller's thread
  PlayTruncated(0, 0x40000);                     // streaming, reader thread
  PlayTruncated(VEXO_OPEN_NO_THREAD_IO, 0x40000);
  PlayTruncated(VEXO_OPEN_PRELOAD, 0);
  // Cut exactly where a packet ends: that frame is whole and plays.
  for (uint32_t flags : {0u, uint32_t(VEXO_OPEN_NO_THREAD_IO), uint32_t(VEXO_OPEN_PRELOAD)}) {
    PlayTruncated(flags, 0, 0);
    PlayTruncated(flags, 0x40000, 0);
  }
}

// ReadFailed is the game's field: a packet read that fails on the reader thread shows at once in
// the reader's own flag, and in ReadFailed only from the game's next decode call on.
TEST(ReaderThread, ReadFailedChangesOnlyInTheGamesCalls) {
  MovieSpec s;
  s.frames = 40;
  s.video_bytes = 30000;  // about 1.2 MB, streamed through a small ring
  TempFile file(BuildMovie(s));
  CountingFiles files;
  VexoSetIOSize(0x40000);
  HVEXO h = VexoOpen(file.path(), VEXO_OPEN_NO_FRAME_BUFFERS | VEXO_OPEN_IO_SIZE);
  ASSERT_NE(h, nullptr) << VexoGetError();
  VexoDoFrame(h);
  ASSERT_EQ(h->ReadFailed, 0u);
  files.counters.fail_reads = true;
  // Far past what the ring holds: the packet is left to the reader thread, whose read fails.
  VexoGoto(h, 35, VEXO_GOTO_EXACT | VEXO_GOTO_NO_PREROLL);
  Movie* m = ToMovie(h);
  for (int ms = 0; ms < 5000 && !AtomicLoad(&m->Io.ReadError); ++ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(AtomicLoad(&m->Io.ReadError), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(h->ReadFailed, 0u) << "written by the reader thread";
  VexoDoFrame(h);
  EXPECT_EQ(h->ReadFailed, 1u);
  VexoClose(h);
}

// FrameReadPending is the game's field too: the reader thread finishing a packet read leaves it
// set until the game's next call (here VexoWait) looks.
TEST(ReaderThread, FrameReadPendingChangesOnlyInTheGamesCalls) {
  MovieSpec s;
  s.frames = 40;
  s.video_bytes = 30000;  // about 1.2 MB, streamed through a small ring
  TempFile file(BuildMovie(s));
  VexoSetIOSize(0x40000);
  HVEXO h = VexoOpen(file.path(), VEXO_OPEN_NO_FRAME_BUFFERS | VEXO_OPEN_IO_SIZE);
  ASSERT_NE(h, nullptr) << VexoGetError();
  VexoDoFrame(h);
  // Far past what the ring holds: the packet is left to the reader thread.
  VexoGoto(h, 35, VEXO_GOTO_EXACT | VEXO_GOTO_NO_PREROLL);
  EXPECT_EQ(h->FrameReadPending, 1u);
  Movie* m = ToMovie(h);
  const uint64_t packet_end = m->FrameOffset + m->FrameSize;
  for (int ms = 0; ms < 5000 && AtomicLoad(&m->ReadEnd) < packet_end; ++ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GE(AtomicLoad(&m->ReadEnd), packet_end);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(h->FrameReadPending, 1u) << "written by the reader thread";
  VexoWait(h);
  EXPECT_EQ(h->FrameReadPending, 0u);
  VexoDoFrame(h);
  EXPECT_EQ(h->PreviousFrame, 35u);
  EXPECT_TRUE(PacketMatches(h, s));
  VexoClose(h);
}

TEST(Reader, WillLoopWarmsUpTheStartOnce) {
  MovieSpec s;
  s.frames = 20;
  s.video_bytes = 30000;
  TempFile file(BuildMovie(s));
  for (uint64_t io_size : {0ull, 0x40000ull}) {
    CountingFiles files;
    if (io_size) VexoSetIOSize(io_size);
    HVEXO h = VexoOpen(file.path(), VEXO_OPEN_WILL_LOOP | VEXO_OPEN_NO_THREAD_IO | VEXO_OPEN_NO_FRAME_BUFFERS |
                                        (io_size ? VEXO_OPEN_IO_SIZE : 0));
    ASSERT_NE(h, nullptr) << VexoGetError();
    // Play to the last frame; the idle fill steps of a waiting game reach the end of the file.
    for (uint32_t f = 1; f <= s.frames; ++f) {
      VexoDoFrame(h);
      ASSERT_TRUE(PacketMatches(h, s));
      for (int i = 0; i < 3; ++i) VexoService(h);
      if (f < s.frames) VexoNextFrame(h);
    }
    EXPECT_EQ(files.ReadsOf(32), 1u);
    EXPECT_EQ(h->OpenFlagWord & VEXO_OPEN_WILL_LOOP, 0u);
    VexoNextFrame(h);
    VexoDoFrame(h);
    EXPECT_TRUE(PacketMatches(h, s));
    EXPECT_EQ(files.ReadsOf(32), 1u);
    VexoClose(h);
  }
  // Without the flag there is no warm-up read.
  CountingFiles files;
  HVEXO h = VexoOpen(file.path(), VEXO_OPEN_NO_THREAD_IO | VEXO_OPEN_NO_FRAME_BUFFERS);
  ASSERT_NE(h, nullptr);
  PlayThrough(h, s);
  EXPECT_EQ(files.ReadsOf(32), 0u);
  VexoClose(h);
}

TEST(Reader, KeepsTheFileCallbacksItOpenedWith) {
  MovieSpec s;
  s.frames = 40;
  s.video_bytes = 20000;
  TempFile file(BuildMovie(s));
  CountingFiles files;
  VexoSetIOSize(0x40000);
  HVEXO h = VexoOpen(file.path(), VEXO_OPEN_IO_SIZE | VEXO_OPEN_NO_THREAD_IO | VEXO_OPEN_NO_FRAME_BUFFERS);
  ASSERT_NE(h, nullptr);
  // New callbacks apply to files opened later, not to this one.
  VexoSetOSFileCallbacks(nullptr, nullptr, nullptr, nullptr);
  const uint32_t reads = files.counters.reads.load();
  PlayThrough(h, s);
  EXPECT_GT(files.counters.reads.load(), reads);
  VexoClose(h);
  EXPECT_EQ(files.counters.closes.load(), 1u);
}

TEST(Reader, BackgroundControl) {
  MovieSpec s;
  s.frames = 40;
  s.video_bytes = 20000;
  TempFile file(BuildMovie(s));
  EXPECT_EQ(VexoControlBackgroundIO(nullptr, 0), 0xFFFFFFFFu);
  VexoSetIOSize(0x40000);
  HVEXO h = VexoOpen(file.path(), VEXO_OPEN_IO_SIZE | VEXO_OPEN_NO_FRAME_BUFFERS);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(VexoControlBackgroundIO(h, 0x80000001u), 1u);  // suspended, reads finished
  EXPECT_EQ(VexoControlBackgroundIO(h, 0x40000000u), 1u);  // the movie's I/O lock is free
  // Suspended: frame reads still fetch what they need.
  for (uint32_t f = 1; f <= 10; ++f) {
    VexoDoFrame(h);
    ASSERT_TRUE(PacketMatches(h, s));
    VexoNextFrame(h);
  }
  EXPECT_EQ(VexoControlBackgroundIO(h, 0x80000002u), 0u);  // resumed with a fill step
  VexoClose(h);
}

TEST(Reader, SimulatedSpeedSlowsAFillStep) {
  MovieSpec s;
  s.frames = 30;
  s.video_bytes = 12000;
  TempFile file(BuildMovie(s));
  VexoSetSimulate(1000000);
  HVEXO h = VexoOpen(file.path(), VEXO_OPEN_SIMULATE | VEXO_OPEN_NO_THREAD_IO | VEXO_OPEN_NO_IO_FILL |
                                      VEXO_OPEN_NO_FRAME_BUFFERS);
  ASSERT_NE(h, nullptr);
  // The first fill step completes the block the header ended in; the second reads a whole one.
  VexoService(h);
  const uint64_t before = ToMovie(h)->Io.BytesRead;
  const uint64_t t0 = KelTimerRead();
  VexoService(h);
  const uint64_t elapsed = KelTimerRead() - t0;
  EXPECT_EQ(ToMovie(h)->Io.BytesRead - before, 0x20000u);
  EXPECT_GE(elapsed, 125u);  // 131 072 bytes at 1 000 000 bytes per second: about 131 ms
  VexoClose(h);
}

TEST(ReaderThread, SharedByAllMoviesAndStoppedByTheLastClose) {
  MovieSpec s;
  TempFile file(BuildMovie(s));
  Globals& g = G();
  HVEXO a = VexoOpen(file.path(), VEXO_OPEN_NO_FRAME_BUFFERS);
  HVEXO b = VexoOpen(file.path(), VEXO_OPEN_NO_FRAME_BUFFERS);
  HVEXO c = VexoOpen(file.path(), VEXO_OPEN_NO_FRAME_BUFFERS | VEXO_OPEN_NO_THREAD_IO);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(AtomicLoad(&g.Reader.Running), 1u);
  EXPECT_EQ(g.Reader.Users, 2u);
  uint32_t id = 0;
  EXPECT_EQ(VexoGetPlatformInfo(2, &id), 1u);
  EXPECT_NE(id, 0u);
  for (HVEXO h : {a, b, c}) {
    VexoDoFrame(h);
    EXPECT_TRUE(PacketMatches(h, s));
  }
  VexoClose(a);
  EXPECT_EQ(AtomicLoad(&g.Reader.Running), 1u);
  VexoClose(c);
  VexoClose(b);
  EXPECT_EQ(AtomicLoad(&g.Reader.Running), 0u);

  // With VEXO_OPEN_KEEP_THREADS the last close leaves it running until VexoFreeGlobals.
  a = VexoOpen(file.path(), VEXO_OPEN_NO_FRAME_BUFFERS | VEXO_OPEN_KEEP_THREADS);
  ASSERT_NE(a, nullptr);
  VexoClose(a);
  EXPECT_EQ(AtomicLoad(&g.Reader.Running), 1u);
  VexoFreeGlobals();
  EXPECT_EQ(AtomicLoad(&g.Reader.Running), 0u);
  EXPECT_EQ(AtomicLoad(&g.LocksExist), 0u);
  // The library comes back on the next open.
  a = VexoOpen(file.path(), VEXO_OPEN_NO_FRAME_BUFFERS);
  ASSERT_NE(a, nullptr);
  PlayThrough(a, s);
  VexoClose(a);
}

TEST(ReaderThread, FillsEveryStreamingMovieAheadOfPlayback) {
  MovieSpec s;
  s.frames = 60;
  s.video_bytes = 20000;
  TempFile file(BuildMovie(s));
  std::vector<HVEXO> movies;
  for (int i = 0; i < 3; ++i) {
    VexoSetIOSize(0x40000);
    movies.push_back(VexoOpen(file.path(), VEXO_OPEN_IO_SIZE | VEXO_OPEN_NO_FRAME_BUFFERS));
    ASSERT_NE(movies.back(), nullptr);
  }
  // Without any call from the game, the reader thread moves from movie to movie until none is
  // below half full (a movie under half full is always switched to once the current one is full).
  auto buffered = [](HVEXO h) { return AtomicLoad(&ToMovie(h)->Io.Buffered); };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool filled = false;
  while (!filled && std::chrono::steady_clock::now() < deadline) {
    filled = true;
    for (HVEXO h : movies) filled = filled && buffered(h) >= 0x20000;
    if (!filled) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(filled);
  for (HVEXO h : movies) {
    EXPECT_GE(AtomicLoad(&ToMovie(h)->Io.BytesRead), 0x20000u);
    PlayThrough(h, s);
    VexoClose(h);
  }
}

}  // namespace
}  // namespace vexo::test
