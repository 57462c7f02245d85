// Speed of the second-generation video kernels at every CPU level this processor has. Each
// benchmark name ends in the level; compare a level with "plain" from the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "runtime/cpu.h"
#include "video2/dsp.h"

namespace vexo {
namespace {

// The name becomes the last part of a benchmark's name, and the mask holds the CPU feature bits
// its kernels may use.
struct Level {
  const char* name;
  uint32_t mask;
};
// Each mask contains the bits of the level before it, and Register skips a level unless the
// processor has every bit in its mask.
constexpr Level kLevels[] = {
    {"plain", 0},
    {"ssse3", kCpuSse2 | kCpuSsse3},
    {"avx2", kCpuSse2 | kCpuSsse3 | kCpuSse41 | kCpuAvx2},
};

// Builds the kernel table while the mask is narrowed, because the kernels are picked from what
// CpuFlags() returns at that moment. The full mask is restored before returning, so the limit does
// not leak into later calls.
Video2Dsp TablesFor(uint32_t mask) {
  SetCpuMask(mask);
  Video2Dsp d;
  InitVideo2Dsp(d, CpuFlags());
  SetCpuMask(~0u);
  return d;
}

// A fixed seed gives the same bytes at every level, so timings differ by kernel and not by input.
std::vector<uint8_t> RandomPixels(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& p : v) p = uint8_t(rng());
  return v;
}

constexpr ptrdiff_t kPitch = 1280;

void BmLuma(benchmark::State& state, Video2Dsp d, uint32_t index) {
  const std::vector<uint8_t> ref = RandomPixels(kPitch * 64, 1);
  uint8_t dst[16 * 16];
  for (auto _ : state) {
    // Starting at row 8, column 8 (byte 8 * 1280 + 8 = 10248) leaves picture data on all sides of
    // the block.
    d.Motion.LumaMotionKernels[index](ref.data() + 8 * kPitch + 8, dst, kPitch, 16);
    benchmark::DoNotOptimize(dst);
  }
}

void BmChroma(benchmark::State& state, Video2Dsp d, uint32_t index) {
  const std::vector<uint8_t> ref = RandomPixels(kPitch * 32, 2);
  uint8_t dst[16 * 16];
  for (auto _ : state) {
    d.Motion.ChromaMotionKernels[index](ref.data() + 8 * kPitch + 8, dst, kPitch, 16);
    benchmark::DoNotOptimize(dst);
  }
}

void BmTransform(benchmark::State& state, Video2Dsp d, int path) {
  std::mt19937 rng(3);
  int16_t coefficients[64];
  // The remainder is 0 to 2000, so coefficients run from -1000 to 1000. The cast to int makes the
  // subtraction signed.
  for (int i = 0; i < 64; ++i) coefficients[i] = int16_t(int(rng() % 2001) - 1000);
  int16_t out[8 * 16];
  // The kernel is chosen before the loop to keep the choice out of the measured time.
  const InverseTransformKernel k = path == 0   ? d.Transform.InverseTransform8x8
                                   : path == 1 ? d.Transform.InverseTransform8x8Low
                                               : d.Transform.InverseTransformDc;
  for (auto _ : state) {
    k(coefficients, out, 16);
    benchmark::DoNotOptimize(out);
  }
}

void BmGroup(benchmark::State& state, Video2Dsp d, uint32_t lastPositions) {
  std::mt19937 rng(3);
  int16_t group[256];
  for (int i = 0; i < 256; ++i) group[i] = int16_t(int(rng() % 2001) - 1000);
  int16_t out[16 * 16];
  for (auto _ : state) {
    // This goes through a function that is given the whole transform table, not through one kernel
    // pointer as in BmTransform.
    InverseTransformGroup(d.Transform, lastPositions, group, out, 16);
    benchmark::DoNotOptimize(out);
  }
}

void BmStores(benchmark::State& state, Video2Dsp d) {
  int16_t residual[16 * 16];
  // Gives a repeatable pattern within -350 to 349: i = 0 yields -350, and i = 19 yields 703 % 700
  // - 350 = -347.
  for (int i = 0; i < 256; ++i) residual[i] = int16_t(i * 37 % 700 - 350);
  const std::vector<uint8_t> pred = RandomPixels(256, 4);
  std::vector<uint8_t> dst(kPitch * 16);
  for (auto _ : state) {
    d.Recon.AddPredictionAndStore16x8(dst.data(), kPitch, residual, 16, pred.data());
    // Residual offset 128 is row 8 at 16 values per row, so the two calls together fill all 16
    // rows of dst.
    d.Recon.StoreClamped16x8(dst.data() + 8 * kPitch, kPitch, residual + 128, 16);
    benchmark::DoNotOptimize(dst.data());
  }
}

void BmSmoothing(benchmark::State& state, Video2Dsp d) {
  int16_t residual[32 * 32];
  for (int i = 0; i < 1024; ++i) residual[i] = int16_t(i * 37 % 700 - 350);
  for (auto _ : state) {
    // Both calls work in place, so each iteration smooths the result of the one before.
    d.Recon.SmoothResidualVertical8(residual + 8, 32, 0x2010, 0x4020);
    d.Recon.SmoothResidualHorizontal8(residual + 8 * 32, 32, 0x2010, 0x4020);
    benchmark::DoNotOptimize(residual);
  }
}

void BmEdges(benchmark::State& state, Video2Dsp d) {
  std::vector<uint8_t> frame = RandomPixels(kPitch * 32, 5);
  for (auto _ : state) {
    // The frame is filtered in place and not refilled between iterations. Note that the pitch
    // comes last here but second in the next call.
    d.EdgeFilter.FilterVerticalEdge8(10, frame.data() + 8, kPitch);
    d.EdgeFilter.FilterHorizontalEdge16(frame.data() + 6 * kPitch, kPitch, 10, 9);
    benchmark::DoNotOptimize(frame.data());
  }
}

void BmFlat(benchmark::State& state, Video2Dsp d, uint32_t index) {
  // The low 13 bits hold the number and the top three bits are set: 0xE000 | 1600 is 0xE640.
  // Entries not listed are zero.
  const uint16_t above[8] = {0xE000 | 1600, 0xE000 | 1600, 0xE000 | 800, 0xE000 | 900};
  const uint16_t row[8] = {0xE000 | 1600, 0xE000 | 800, 0xE000 | 820, 0xE000 | 1000};
  const uint16_t below[8] = {0xE000 | 800, 0xE000 | 800, 0xE000 | 700, 0};
  std::vector<uint8_t> dst(kPitch * 8);
  for (auto _ : state) {
    d.FlatBlock.InterpolateFlat[index](above, row, below, 2040, dst.data(), kPitch);
    benchmark::DoNotOptimize(dst.data());
  }
}

void Register() {
  for (const Level& level : kLevels) {
    SetCpuMask(level.mask);
    // Every bit of the level must survive, so a processor without AVX2 skips "avx2", while "plain"
    // with mask 0 always passes.
    const bool available = (CpuFlags() & level.mask) == level.mask;
    // Restored before the skip below, so an unavailable level does not leave the mask narrowed.
    SetCpuMask(~0u);
    if (!available) continue;
    const Video2Dsp d = TablesFor(level.mask);
    const std::string s = std::string("/") + level.name;
    const char* luma[] = {"CopyBlock16", "HalfPelVertical16", "HalfPelHorizontal16", "HalfPelBoth16"};
    // Names pair with kernels by position, so the order of luma must match LumaMotionKernels. The
    // library copies the name and d, which both end before the benchmarks run.
    for (uint32_t i = 0; i < 4; ++i) benchmark::RegisterBenchmark((luma[i] + s).c_str(), BmLuma, d, i);
    for (uint32_t i : {0u, 6u, 15u})
      benchmark::RegisterBenchmark(("BilinearChroma8_" + std::to_string(i) + s).c_str(), BmChroma, d, i);
    const char* paths[] = {"InverseTransform8x8", "InverseTransform8x8Low", "InverseTransformDc"};
    // The position in paths is the path number that BmTransform tests, so the two must change
    // together.
    for (int p = 0; p < 3; ++p) benchmark::RegisterBenchmark((paths[p] + s).c_str(), BmTransform, d, p);
    benchmark::RegisterBenchmark(("InverseTransformGroupFull" + s).c_str(), BmGroup, d, 0x3F3F3F3Fu);
    benchmark::RegisterBenchmark(("InverseTransformGroupMixed" + s).c_str(), BmGroup, d, 0x00050A00u);
    benchmark::RegisterBenchmark(("InverseTransformGroupDc" + s).c_str(), BmGroup, d, 0u);
    benchmark::RegisterBenchmark(("StoreAndAdd16x8" + s).c_str(), BmStores, d);
    benchmark::RegisterBenchmark(("SmoothResidualBoth" + s).c_str(), BmSmoothing, d);
    benchmark::RegisterBenchmark(("EdgeFilterVerticalAndHorizontal" + s).c_str(), BmEdges, d);
    benchmark::RegisterBenchmark(("InterpolateFlatLeft" + s).c_str(), BmFlat, d, 1u);
    benchmark::RegisterBenchmark(("InterpolateFlatBoth" + s).c_str(), BmFlat, d, 3u);
  }
}

}  // namespace
}  // namespace vexo

int main(int argc, char** argv) {
  // Registration must come before RunSpecifiedBenchmarks, which runs only what is registered by
  // then.
  vexo::Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
