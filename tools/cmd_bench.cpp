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
  bool slices = false;
};

// CPU time of the whole process (every thread) in seconds: on a machine other programs load,
// this still tells the work done, where the wall-clock time tells the waits as well.
double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU time of the calling thread in milliseconds.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// The time `threads` threads need for a frame whose slices take `times` (in claim order), each
// thread claiming `first` slices at once and then one at a time, without waits: list scheduling
// in claim order, every claim going to the thread that is free first.
double ScheduledTime(const std::vector<double>& times, int threads, size_t first) {
  std::vector<double> busy(threads, 0.0);
  size_t next = 0;
  for (int t = 0; t < threads && next < times.size(); ++t) {
    for (size_t k = 0; k < first && next < times.size(); ++k) busy[t] += times[next++];
  }
  while (next < times.size()) *std::min_element(busy.begin(), busy.end()) += times[next++];
  return *std::max_element(busy.begin(), busy.end());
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

// Slice balance: every frame decoded slice by slice on this one thread, each step timed in CPU
// time (so other programs on the machine change little). Prints each slice's share of the
// decoding time and the speed-up that 2 to 4 threads reach from those times when nothing
// waits: the bound that the split decoding of `--threads` and `--async` works towards.
void RunSlices(const Options& o) {
  OpenMovie movie(o.path, VEXO_OPEN_NO_FRAME_BUFFERS | VEXO_OPEN_PRELOAD);
  HVEXO m = movie.get();
  FrameSource source(m, 1);  // the frame buffers
  const uint32_t frames = m->FrameCount;
  std::vector<double> share;        // per slice, summed over the frames
  double whole = 0, serial = 0;     // all steps; begin and end
  double single[5] = {}, bands[5] = {};  // per thread count: scheduled frame times, summed
  Progress progress("slice timing", uint64_t(frames) * o.passes);
  for (int pass = 0; pass < o.passes; ++pass) {
    VexoGoto(m, 1, 0);
    for (uint32_t f = 1; f <= frames; ++f) {
      double t = ThreadCpuMs();
      VexoDoFramePlane(m, VEXO_FRAME_BEGIN);
      double frame_serial = ThreadCpuMs() - t;
      std::vector<double> times;
      for (;;) {
        t = ThreadCpuMs();
        const int32_t did = VexoDoFramePlane(m, VEXO_FRAME_SHARE_ONE);
        const double ms = ThreadCpuMs() - t;
        if (!did) break;
        times.push_back(ms);
      }
      t = ThreadCpuMs();
      VexoDoFramePlane(m, VEXO_FRAME_END);
      frame_serial += ThreadCpuMs() - t;
      if (m->ReadFailed) Fail(o.path + ": read failed at frame " + std::to_string(f));
      if (share.size() < times.size()) share.resize(times.size(), 0.0);
      double sum = 0;
      for (size_t k = 0; k < times.size(); ++k) share[k] += times[k], sum += times[k];
      whole += sum + frame_serial;
      serial += frame_serial;
      for (int n = 2; n <= 4; ++n) {
        single[n] += frame_serial + ScheduledTime(times, n, 1);
        bands[n] += frame_serial + ScheduledTime(times, n, (times.size() + n - 1) / n);
      }
      VexoNextFrame(m);
      progress.Update(uint64_t(pass) * frames + f);
    }
  }
  progress.Finish();
  const double count = double(frames) * o.passes;
  double slice_total = 0;
  for (double v : share) slice_total += v;
  std::printf("movie:        %s (%ux%u, %u frames, %zu slices)\n", o.path.c_str(), m->FrameWidth, m->FrameHeight,
              frames, share.size());
  std::printf("one thread:   %.3f ms per frame, of which %.3f ms begin and end (CPU time)\n", whole / count,
              serial / count);
  std::printf("slices:       share of the decoding time");
  for (double v : share) std::printf(" %.0f%%", slice_total > 0 ? 100.0 * v / slice_total : 0.0);
  std::printf("\n");
  for (int n = 2; n <= 4; ++n) {
    if (share.size() < size_t(n)) break;
    std::printf("%d threads:    %.2fx claiming single slices, %.2fx with equal bands first (no waits)\n", n,
                single[n] > 0 ? whole / single[n] : 0.0, bands[n] > 0 ? whole / bands[n] : 0.0);
  }
}

void Run(const Options& o) {
  if (o.gpu) return RunGpu(o);
  if (o.slices) return RunSlices(o);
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
  cmd->add_flag("--slices", o.slices,
                "Time each slice on one thread: the slices' shares and the speed-up threads can reach")
      ->excludes(threads);
  cmd->add_flag("--gpu", o.gpu,
                "Compare GPU data mode with pixel mode: parse time per frame and bytes a game uploads per frame");
  cmd->callback([] { Run(o); });
});

}  // namespace
}  // namespace vexo_tool
