// vexo bench FILE: decode throughput and where the time goes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "frame_source.h"
#include "movie_file.h"
#include "progress.h"
#include "vexo.h"

namespace vexo_tool {
namespace {

struct Options {
  std::string path;
  int threads = 1;
  int passes = 1;
};

void Run(const Options& o) {
  OpenMovie movie(o.path, VEXO_OPEN_NO_FRAME_BUFFERS | VEXO_OPEN_PRELOAD);
  HVEXO m = movie.get();
  FrameSource source(m, o.threads);
  const uint32_t frames = m->FrameCount;
  std::vector<double> ms;
  ms.reserve(size_t(frames) * o.passes);

  Progress progress("benchmark", uint64_t(frames) * o.passes);
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  for (int pass = 0; pass < o.passes; ++pass) {
    for (uint32_t f = 1; f <= frames; ++f) {
      auto t0 = Clock::now();
      source.Decode();
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (m->ReadFailed) Fail(o.path + ": read failed at frame " + std::to_string(f));
      VexoNextFrame(m);
      progress.Update(ms.size());
    }
  }
  double total = std::chrono::duration<double>(Clock::now() - start).count();
  progress.Finish();

  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  VexoSummary s{};
  VexoGetSummary(m, &s);
  std::printf("movie:        %s (%ux%u, %u frames)\n", o.path.c_str(), m->FrameWidth, m->FrameHeight, frames);
  std::printf("threads:      %d\n", o.threads);
  std::printf("decoded:      %zu frames in %.3f s: %.1f frames/s\n", ms.size(), total, ms.size() / total);
  std::printf("per frame:    median %.3f ms, worst %.3f ms\n", sorted[sorted.size() / 2], sorted.back());
  std::printf("library time: video %u ms, audio %u ms, copy %u ms, reads %u ms idle + %u ms foreground\n",
              s.VideoTime, s.AudioTime, s.CopyTime, s.IdleReadTime, s.ForegroundReadTime);
  std::printf("slowest:      frame %u (%u ms between frame ends), then frame %u (%u ms)\n", s.SlowestFrame,
              s.SlowestFrameTime, s.SecondSlowestFrame, s.SecondSlowestFrameTime);
  std::printf("memory:       %llu bytes allocated by the library for this movie\n",
              (unsigned long long)s.MemoryTotal);
}

const Command kBench(30, [](CLI::App& app) {
  static Options o;
  auto* cmd = app.add_subcommand("bench", "Measure decoding speed of a movie");
  cmd->add_option("FILE", o.path, "Movie file")->required();
  cmd->add_option("-t,--threads", o.threads, "Threads sharing each frame's slices")->check(CLI::Range(1, 8));
  cmd->add_option("-p,--passes", o.passes, "Times to decode the whole movie")->check(CLI::Range(1, 1000));
  cmd->callback([] { Run(o); });
});

}  // namespace
}  // namespace vexo_tool
