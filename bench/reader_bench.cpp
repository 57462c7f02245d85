// Whole-movie throughput through the public calls:
//  - reading: a large movie (about 200 MB of frame packets, written by the container writer to
//    a temporary file) played with video decoding switched off, so each frame costs just the
//    packet read; with the background reader thread and without it (VEXO_OPEN_NO_THREAD_IO);
//  - decoding: an encoder-made 1280x720 movie, VexoDoFrame on one thread, and split decoding
//    (begin, eighths claimed by two threads, end).
// Figures are bytes and frames per second of wall-clock time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/container.h"
#include "encoder/container_writer.h"
#include "encoder/test_card_movie.h"
#include "encoder/video_encoder.h"
#include "vexo.h"

namespace vexo {
namespace {

// A temporary movie file removed when the program ends.
struct MovieFile {
  std::string path;
  uint64_t packetBytes = 0;
  uint32_t frames = 0;
  ~MovieFile() {
    if (!path.empty()) std::filesystem::remove(path);
  }
};

std::string TempPath(const char* tag) {
  return (std::filesystem::temp_directory_path() /
          ("vexo_bench_" + std::string(tag) + "_" + std::to_string(::getpid()) + ".vx2"))
      .string();
}

// 800 frames of 256 KiB at 30 fps: 200 MiB of packets (about 7.7 MiB per second of movie).
const MovieFile& LargeMovie() {
  static MovieFile movie = [] {
    MovieFile m;
    m.path = TempPath("large");
    ContainerWriter w;
    w.SetVideo(1280, 720, 30, 1, Magic('V', 'X', '2', 'n'));
    std::vector<uint8_t> packet(256 * 1024);
    for (uint32_t f = 0; f < 800; ++f) {
      for (size_t i = 0; i < packet.size(); i += 64) packet[i] = uint8_t(f + i);
      w.AddFrame(packet, f % 30 == 0);
      m.packetBytes += packet.size();
    }
    m.frames = w.FrameCount();
    if (!w.WriteFile(m.path)) m.path.clear();
    return m;
  }();
  return movie;
}

// Reads every packet of the large movie once per iteration.
void BM_ReadWholeMovie(benchmark::State& state) {
  const MovieFile& m = LargeMovie();
  if (m.path.empty()) {
    state.SkipWithError("could not write the movie");
    return;
  }
  const uint32_t flags = VEXO_OPEN_NO_FRAME_BUFFERS | (state.range(0) ? 0 : VEXO_OPEN_NO_THREAD_IO);
  for (auto _ : state) {
    HVEXO h = VexoOpen(m.path.c_str(), flags);
    if (!h) {
      state.SkipWithError(VexoGetError());
      return;
    }
    VexoSetVideoOnOff(h, 0);
    for (uint32_t f = 1; f <= m.frames; ++f) {
      VexoDoFrame(h);
      if (h->PreviousFrame != f || h->ReadFailed) {
        state.SkipWithError("a frame was not read");
        break;
      }
      VexoNextFrame(h);
    }
    VexoSummary summary{};
    VexoGetSummary(h, &summary);
    state.counters["file_read_MBps"] = double(summary.ReadSpeed) / 1e6;
    VexoClose(h);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.packetBytes));
  state.counters["frames/s"] =
      benchmark::Counter(double(state.iterations()) * m.frames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadWholeMovie)->Arg(1)->Arg(0)->ArgName("reader_thread")->Unit(benchmark::kMillisecond)->UseRealTime();

// 1280x720 test card, 30 frames, key frames every 15, 4 slices (the default at this size).
const std::vector<uint8_t>& Movie720() {
  static std::vector<uint8_t> image = [] {
    enc::VideoEncoderSettings s;
    s.width = 1280;
    s.height = 720;
    s.keyInterval = 15;
    return enc::MakeTestCardMovie(s, 30);
  }();
  return image;
}

// One frame per iteration, looping through the movie; range(0) = decoding threads.
void BM_Decode720(benchmark::State& state) {
  const std::vector<uint8_t>& image = Movie720();
  HVEXO h = VexoOpen(reinterpret_cast<const char*>(image.data()), VEXO_OPEN_FROM_MEMORY);
  if (!h) {
    state.SkipWithError(VexoGetError());
    return;
  }
  const int threads = int(state.range(0));
  // The second thread waits for a new round, claims eighths until none is left, and reports.
  std::atomic<uint32_t> round{0}, finished{0};
  std::atomic<bool> stop{false};
  std::thread helper;
  if (threads == 2) {
    helper = std::thread([&] {
      uint32_t seen = 0;
      for (;;) {
        while (round.load() == seen && !stop.load()) std::this_thread::yield();
        if (stop.load()) return;
        seen = round.load();
        while (VexoDoFramePlane(h, VEXO_FRAME_SHARE_EIGHTH)) {
        }
        finished.store(seen);
      }
    });
  }
  for (auto _ : state) {
    if (threads == 1) {
      VexoDoFrame(h);
    } else {
      VexoDoFramePlane(h, VEXO_FRAME_BEGIN);
      const uint32_t r = round.fetch_add(1) + 1;
      while (VexoDoFramePlane(h, VEXO_FRAME_SHARE_EIGHTH)) {
      }
      while (finished.load() != r) std::this_thread::yield();
      VexoDoFramePlane(h, VEXO_FRAME_END);
    }
    if (h->PreviousFrame != h->CurrentFrame || h->LastDecodeResult == 0) {
      state.SkipWithError("a frame was not decoded");
      break;
    }
    VexoNextFrame(h);
  }
  if (helper.joinable()) {
    stop.store(true);
    helper.join();
  }
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  VexoClose(h);
}
BENCHMARK(BM_Decode720)->Arg(1)->Arg(2)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vexo

BENCHMARK_MAIN();
