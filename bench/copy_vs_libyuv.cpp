// VexoCopyToBuffer against libyuv on the same planes, in one process: the 32-bit layouts against
// I420ToARGBMatrixFilter with bilinear chroma (the same work: chroma upsampled by filtering) and
// I420ToABGR (nearest chroma), the 16-bit layouts against I420ToRGB565 and I420ToARGB1555.
// After the benchmarks it prints each Vexo time as a ratio of the libyuv times of the same size
// (CPU times, medians of repetitions). By default every conversion runs 9 times in random order,
// so that a load that comes and goes on the machine falls on all of them alike; command-line
// flags given after the program name override these defaults.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "copy_movie.h"
#include "core/movie.h"
#include "vexo.h"

namespace vexo {
namespace {

enum class Who { kVexo, kYuvBilinear, kYuvNearest, kYuv565, kYuv1555 };

void BmCopy(benchmark::State& state, uint32_t width, uint32_t height, Who who, uint32_t flags, uint32_t bytes) {
  bench::CopyMovie f(width, height);
  std::vector<uint8_t> out(size_t(width) * height * bytes);
  const int pitch = int(width * bytes);
  for (auto _ : state) {
    switch (who) {
      case Who::kVexo:
        VexoCopyToBuffer(ToHandle(f.Record.get()), out.data(), pitch, height, 0, 0, flags);
        break;
      case Who::kYuvBilinear:
        libyuv::I420ToARGBMatrixFilter(f.Y.data(), int(f.LumaPitch), f.Cb.data(), int(f.ChromaPitch), f.Cr.data(),
                                       int(f.ChromaPitch), out.data(), pitch, &libyuv::kYuvI601Constants,
                                       int(width), int(height), libyuv::kFilterBilinear);
        break;
      case Who::kYuvNearest:
        libyuv::I420ToABGR(f.Y.data(), int(f.LumaPitch), f.Cb.data(), int(f.ChromaPitch), f.Cr.data(),
                           int(f.ChromaPitch), out.data(), pitch, int(width), int(height));
        break;
      case Who::kYuv565:
        libyuv::I420ToRGB565(f.Y.data(), int(f.LumaPitch), f.Cb.data(), int(f.ChromaPitch), f.Cr.data(),
                             int(f.ChromaPitch), out.data(), pitch, int(width), int(height));
        break;
      case Who::kYuv1555:
        libyuv::I420ToARGB1555(f.Y.data(), int(f.LumaPitch), f.Cb.data(), int(f.ChromaPitch), f.Cr.data(),
                               int(f.ChromaPitch), out.data(), pitch, int(width), int(height));
        break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * width * height);
}

// Collects the time per iteration of every run for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> Times;
  void ReportRuns(const std::vector<Run>& runs) override {
    // CPU time of the run, or the median of repetitions: every conversion runs on one thread,
    // so CPU time leaves out the waits of a loaded machine.
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !Times.count(r.run_name.str()))
        Times[r.run_name.str()] = r.GetAdjustedCPUTime();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        Times[r.run_name.str()] = r.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

struct Entry {
  const char* Name;
  Who W;
  uint32_t Flags, Bytes;
};
constexpr Entry kEntries[] = {
    {"vexo_rgba32", Who::kVexo, VEXO_COPY_RGBA32, 4},
    {"vexo_bgra32", Who::kVexo, VEXO_COPY_BGRA32, 4},
    {"vexo_argb32", Who::kVexo, VEXO_COPY_ARGB32, 4},
    {"vexo_r5g6b5", Who::kVexo, VEXO_COPY_R5G6B5, 2},
    {"vexo_a1r5g5b5", Who::kVexo, VEXO_COPY_A1R5G5B5, 2},
    {"libyuv_I420ToARGBMatrixFilter_bilinear", Who::kYuvBilinear, 0, 4},
    {"libyuv_I420ToABGR_nearest", Who::kYuvNearest, 0, 4},
    {"libyuv_I420ToRGB565", Who::kYuv565, 0, 2},
    {"libyuv_I420ToARGB1555", Who::kYuv1555, 0, 2},
};
constexpr uint32_t kSizes[][2] = {{1280, 720}, {1920, 1080}};

std::string Name(const Entry& e, const uint32_t* size) {
  return std::string(e.Name) + "/" + std::to_string(size[0]) + "x" + std::to_string(size[1]);
}

}  // namespace
}  // namespace vexo

int main(int argc, char** argv) {
  using namespace vexo;
  for (const auto& size : kSizes)
    for (const Entry& e : kEntries)
      benchmark::RegisterBenchmark(Name(e, size).c_str(), BmCopy, size[0], size[1], e.W, e.Flags, e.Bytes)
          ->Unit(benchmark::kMicrosecond);
  std::vector<char*> args = {argv[0]};
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char repetitions[] = "--benchmark_repetitions=9";
  char min_time[] = "--benchmark_min_time=0.05";
  for (char* flag : {interleave, repetitions, min_time}) args.push_back(flag);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = int(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nVexo time / libyuv time (below 1: Vexo is faster)\n");
  for (const auto& size : kSizes) {
    auto t = [&](const char* name) {
      for (const Entry& e : kEntries)
        if (std::strcmp(e.Name, name) == 0) {
          auto it = reporter.Times.find(Name(e, size));
          return it == reporter.Times.end() ? 0.0 : it->second;
        }
      return 0.0;
    };
    const double bilinear = t("libyuv_I420ToARGBMatrixFilter_bilinear"), nearest = t("libyuv_I420ToABGR_nearest");
    const double rgb565 = t("libyuv_I420ToRGB565"), argb1555 = t("libyuv_I420ToARGB1555");
    for (const char* v : {"vexo_rgba32", "vexo_bgra32", "vexo_argb32"})
      if (t(v) > 0 && bilinear > 0 && nearest > 0)
        std::printf("%ux%u %-14s %.2fx bilinear-chroma, %.2fx nearest-chroma\n", size[0], size[1], v, t(v) / bilinear,
                    t(v) / nearest);
    if (t("vexo_r5g6b5") > 0 && rgb565 > 0)
      std::printf("%ux%u %-14s %.2fx I420ToRGB565\n", size[0], size[1], "vexo_r5g6b5", t("vexo_r5g6b5") / rgb565);
    if (t("vexo_a1r5g5b5") > 0 && argb1555 > 0)
      std::printf("%ux%u %-14s %.2fx I420ToARGB1555\n", size[0], size[1], "vexo_a1r5g5b5",
                  t("vexo_a1r5g5b5") / argb1555);
  }
  benchmark::Shutdown();
  return 0;
}
