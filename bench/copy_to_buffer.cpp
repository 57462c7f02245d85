// Speed of VexoCopyToBuffer for each destination layout at 1280x720 and 1920x1080, at every CPU
// level this processor has. Names end in the level; compare a level with "plain" of the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "copy_movie.h"
#include "core/movie.h"
#include "runtime/cpu.h"
#include "vexo.h"

namespace vexo {
namespace {

// Times the copy once for each combination of frame size, pixel format and CPU level. The table
// entries reach the timing function as plain arguments, through registrations made while the
// program's static objects are set up, so they are in place before main looks for benchmarks to
// run. Each run narrows the CPU mask just before its timed loop and widens it again afterwards, so
// that one level's limit does not carry over into the next benchmark.
struct Level {
  const char* Name;
  uint32_t Mask;
};
constexpr Level kLevels[] = {
    {"plain", 0},
    {"ssse3", kCpuSse2 | kCpuSsse3},
    {"avx2", kCpuSse2 | kCpuSsse3 | kCpuSse41 | kCpuAvx2},
};

void BmCopy(benchmark::State& state, uint32_t width, uint32_t height, uint32_t flags,
            uint32_t bytes_per_pixel, uint32_t mask) {
  // Every bit of the mask has to be present; the plain level asks for none, so it passes on any
  // processor.
  if ((CpuFlags() & mask) != mask) {
    state.SkipWithError("level not available");
    return;
  }
  bench::CopyMovie movie(width, height);
  std::vector<uint8_t> out(size_t(width) * height * bytes_per_pixel);
  const int32_t pitch = int32_t(width * bytes_per_pixel);
  SetCpuMask(mask);
  for (auto _ : state) {
    VexoCopyToBuffer(ToHandle(movie.Record.get()), out.data(), pitch, height, 0, 0, flags);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  SetCpuMask(~0u);
  state.SetItemsProcessed(int64_t(state.iterations()) * width * height);
  // Counts bytes written, not plane bytes read: 1280x720 at 4 bytes per pixel is 3,686,400 per
  // iteration.
  state.SetBytesProcessed(int64_t(state.iterations()) * out.size());
}

struct Format {
  const char* Name;
  uint32_t Flags;
  uint32_t Bytes;
};
constexpr Format kFormats[] = {
    {"rgba32", VEXO_COPY_RGBA32, 4},   {"bgra32", VEXO_COPY_BGRA32, 4},
    {"argb32", VEXO_COPY_ARGB32, 4},   {"r5g6b5", VEXO_COPY_R5G6B5, 2},
    {"a1r5g5b5", VEXO_COPY_A1R5G5B5, 2}, {"rgba32_grey", VEXO_COPY_RGBA32 | VEXO_COPY_GREYSCALE, 4},
};

// The variable exists so that its initialiser runs; 2 sizes, 6 formats and 3 levels give 36
// benchmarks.
const bool kRegistered = [] {
  const uint32_t sizes[][2] = {{1280, 720}, {1920, 1080}};
  for (const auto& size : sizes) {
    for (const Format& f : kFormats) {
      for (const Level& level : kLevels) {
        const std::string name = std::string("CopyToBuffer/") + f.Name + "/" +
                                 std::to_string(size[0]) + "x" + std::to_string(size[1]) + "/" +
                                 level.Name;
        benchmark::RegisterBenchmark(name.c_str(), BmCopy, size[0], size[1], f.Flags, f.Bytes,
                                     level.Mask)
            ->Unit(benchmark::kMicrosecond);
      }
    }
  }
  return true;
}();

}  // namespace
}  // namespace vexo

BENCHMARK_MAIN();
