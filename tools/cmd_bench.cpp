// vexo bench FILE: decode throughput and where the time goes.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "frame_source.h"
#include "gpu_movie.h"
#include "movie_file.h"
#include "progress.h"
#include "vexo.h"

namespace vexo_tool {
namespace {

struct Options {
  std::string path;
  int threads = 1;
  int async = 0;
  int passes = 1;
  bool gpu = false;
};

// CPU time of the whole process (every thread) in seconds: on a machine other programs load,
// this still tells the work done, where the wall-clock time tells the waits as well.
double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// GPU data mode against pixel mode: passes over the movie alternate between a movie decoding to
// frame buffers and one decoding to GPU data buffers, so that both see the same machine load.
void RunGpu(const Options& o) {
  const uint32_t flags = VEXO_OPEN_NO_FRAME_BUFFERS | VEXO_OPEN_PRELOAD | VEXO_OPEN_ALPHA;
  OpenMovie pixelMovie(o.path, flags);
  GpuMovie gpuMovie(o.path, flags);
  HVEXO pm = pixelMovie.get(), gm = gpuMovie.get();
  FrameSource pixels(pm, 1);
  const vexo::GpuDataLayout& layout = gpuMovie.Layout();
  const uint32_t slices = gpuMovie.SliceCount();
  const uint32_t frames = pm->FrameCount;
  using Clock = std::chrono::steady_clock;
  std::vector<double> pixelMs, gpuMs, upload;
  Progress progress("benchmark", uint64_t(frames) * o.passes * 2);
  for (int pass = 0; pass < o.passes; ++pass) {
    for (int mode = 0; mode < 2; ++mode) {
      HVEXO m = mode == 0 ? pm : gm;
      VexoGoto(m, 1, 0);
      for (uint32_t f = 1; f <= frames; ++f) {
        const auto t0 = Clock::now();
        if (mode == 0) pixels.Decode();
        else VexoDoFrame(gm);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (m->ReadFailed) Fail(o.path + ": read failed at frame " + std::to_string(f));
        (mode == 0 ? pixelMs : gpuMs).push_back(ms);
        if (mode == 1 && pass == 0) upload.push_back(double(gpuMovie.Buffers().UploadBytes(slices)));
        VexoNextFrame(m);
        progress.Update(pixelMs.size() + gpuMs.size());
      }
    }
  }
  progress.Finish();
  const double pixelMedian = Median(pixelMs), gpuMedian = Median(gpuMs);
  double uploadSum = 0, uploadMax = 0;
  for (double u : upload) uploadSum += u, uploadMax = std::max(uploadMax, u);
  uint64_t full = 0;
  for (uint32_t p = 0; p < 5; ++p) full += layout.dataSize[p] ? layout.InfoWordBytes(p) + layout.dataSize[p] : 0;
  std::printf("movie:        %s (%ux%u, %u frames, %u slices)\n", o.path.c_str(), pm->FrameWidth, pm->FrameHeight,
              frames, slices);
  std::printf("pixel mode:   median %.3f ms per frame\n", pixelMedian);
  std::printf("GPU data:     median %.3f ms per frame (%.2fx the pixel mode time)\n", gpuMedian,
              pixelMedian > 0 ? gpuMedian / pixelMedian : 0.0);
  std::printf("upload:       %.0f bytes per frame on average, %.0f at most (the buffers hold %llu)\n",
              upload.empty() ? 0.0 : uploadSum / upload.size(), uploadMax, (unsigned long long)full);
}

void Run(const Options& o) {
  if (o.gpu) return RunGpu(o);
  OpenMovie movie(o.path, VEXO_OPEN_NO_FRAME_BUFFERS | VEXO_OPEN_PRELOAD);
  HVEXO m = movie.get();
  FrameSource source(m, o.threads, o.async);
  const uint32_t frames = m->FrameCount;
  std::vector<double> ms;
  ms.reserve(size_t(frames) * o.passes);

  Progress progress("benchmark", uint64_t(frames) * o.passes);
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  const double cpu_start = ProcessCpuSeconds();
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
  const double cpu = ProcessCpuSeconds() - cpu_start;
  progress.Finish();

  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  VexoSummary s{};
  VexoGetSummary(m, &s);
  std::printf("movie:        %s (%ux%u, %u frames)\n", o.path.c_str(), m->FrameWidth, m->FrameHeight, frames);
  if (o.async) {
    std::printf("threads:      %d decode threads of the library (VexoDoFrameAsyncMulti)\n", o.async);
  } else {
    std::printf("threads:      %d\n", o.threads);
  }
  std::printf("decoded:      %zu frames in %.3f s: %.1f frames/s\n", ms.size(), total, ms.size() / total);
  std::printf("per frame:    median %.3f ms, worst %.3f ms\n", sorted[sorted.size() / 2], sorted.back());
  std::printf("cpu time:     %.3f ms per frame, all threads of the process (%.0f %% of the wall-clock time)\n",
              1000.0 * cpu / double(ms.size()), total > 0 ? 100.0 * cpu / total : 0.0);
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
  auto* threads =
      cmd->add_option("-t,--threads", o.threads, "Threads sharing each frame's slices")->check(CLI::Range(1, 8));
  cmd->add_option("-a,--async", o.async, "Spread each frame over the library's decode threads 0..N-1 instead")
      ->check(CLI::Range(1, 7))
      ->excludes(threads);
  cmd->add_option("-p,--passes", o.passes, "Times to decode the whole movie")->check(CLI::Range(1, 1000));
  cmd->add_flag("--gpu", o.gpu,
                "Compare GPU data mode with pixel mode: parse time per frame and bytes a game uploads per frame");
  cmd->callback([] { Run(o); });
});

}  // namespace
}  // namespace vexo_tool
