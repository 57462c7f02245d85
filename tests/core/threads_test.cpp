// Movies opened, stepped, moved and closed from two game threads at once while the one reader
// thread serves them (run under AddressSanitizer and ThreadSanitizer).
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "fixtures.h"
#include "runtime/atomic.h"

namespace vexo::test {
namespace {

void Worker(const char* path, const std::vector<uint8_t>* image, const MovieSpec* s, uint32_t seed,
            std::atomic<uint32_t>* failures) {
  std::mt19937 rng(seed);
  const uint32_t ways[] = {0, 0, VEXO_OPEN_IO_SIZE, VEXO_OPEN_NO_THREAD_IO, VEXO_OPEN_PRELOAD, VEXO_OPEN_FROM_MEMORY};
  for (int round = 0; round < 12; ++round) {
    const uint32_t way = ways[rng() % 6];
    VexoOpenOptions options{};
    options.ReadBufferSize = 0x40000;
    const char* name = way == VEXO_OPEN_FROM_MEMORY ? reinterpret_cast<const char*>(image->data()) : path;
    HVEXO h = VexoOpenWithOptions(name, &options, way | VEXO_OPEN_NO_FRAME_BUFFERS);
    if (!h) {
      failures->fetch_add(1);
      continue;
    }
    const int steps = 5 + int(rng() % 30);
    for (int i = 0; i < steps; ++i) {
      switch (rng() % 6) {
        case 0:
          VexoGoto(h, 1 + rng() % s->frames, rng() % 2);
          break;
        case 1:
          VexoWait(h);
          VexoService(h);
          break;
        default:
          VexoDoFrame(h);
          // (A frame decoded just before a move back to it counts as decoded and is not redone.)
          if (h->ReadFailed || !PacketMatches(h, *s) ||
              (h->PreviousFrame != h->CurrentFrame && ToMovie(h)->LastDecodedFrame != h->CurrentFrame)) {
            failures->fetch_add(1);
          }
          VexoNextFrame(h);
          break;
      }
    }
    VexoClose(h);
  }
}

TEST(Threads, TwoGameThreadsOpenStepSeekAndClose) {
  MovieSpec s;
  s.frames = 60;
  s.video_bytes = 12000;
  s.keys = {1, 20, 40};
  const std::vector<uint8_t> bytes = BuildMovie(s);
  TempFile file(bytes);
  // A movie that stays open the whole time keeps the reader thread busy with a second file.
  HVEXO resident = VexoOpen(file.path(), VEXO_OPEN_NO_FRAME_BUFFERS);
  ASSERT_NE(resident, nullptr);
  std::atomic<uint32_t> failures{0};
  std::thread a(Worker, file.path(), &bytes, &s, 1u, &failures);
  std::thread b(Worker, file.path(), &bytes, &s, 2u, &failures);
  for (int i = 0; i < 100; ++i) {
    VexoDoFrame(resident);
    VexoNextFrame(resident);
  }
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0u);
  VexoGoto(resident, 1, 3);
  PlayThrough(resident, s);
  VexoClose(resident);
  EXPECT_EQ(AtomicLoad(&G().Reader.Running), 0u);
}

}  // namespace
}  // namespace vexo::test
