// Every row kernel slot at every CPU level against the plain kernels, on random rows.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "pixels/pixel_format.h"
#include "runtime/cpu.h"
#include "vexo.h"

namespace vexo {
namespace {

struct Level {
  const char* Name;
  uint32_t Needs;
  void (*Init)(PixelKernels&);
};

const Level kLevels[] = {
    {"ssse3", kCpuSsse3, InitPixelKernelsSsse3},
    {"avx2", kCpuAvx2, InitPixelKernelsAvx2},
};

// Random set-up: real layouts, but any coefficients and offsets, so that the 16-bit sums wrap.
CopySetup RandomSetup(std::mt19937& rng, uint32_t code) {
  static const float kZero[16] = {};
  CopySetup s;
  BuildCopySetup(kZero, code, true, &s);
  auto r16 = [&] { return int16_t(rng()); };
  const bool extreme = rng() % 4 == 0;
  s.YCoef = extreme ? r16() : int16_t(4000 + rng() % 1000);
  s.C0 = r16();
  s.C1 = r16();
  s.C2 = r16();
  s.C3 = r16();
  for (auto& channel : s.Dither) {
    for (auto& row : channel) {
      for (auto& lane : row) lane = extreme ? r16() : int16_t(int(rng() % 4096) - 2048);
    }
  }
  return s;
}

std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  const uint32_t style = rng() % 4;
  for (auto& b : v) b = style == 0 ? uint8_t((rng() & 1) * 255) : uint8_t(rng());
  return v;
}

TEST(RowKernels, EverySlotMatchesPlainAtEveryLevel) {
  SetCpuMask(~0u);
  const uint32_t have = CpuFlags();
  PixelKernels plain;
  InitPixelKernelsPlain(plain);
  std::mt19937 rng(2024);
  const uint32_t kCodes[] = {VEXO_COPY_RGBA32, VEXO_COPY_BGRA32, VEXO_COPY_ARGB32, VEXO_COPY_R5G6B5,
                             VEXO_COPY_A1R5G5B5};
  int checked = 0;
  for (const Level& level : kLevels) {
    if ((have & level.Needs) != level.Needs) continue;
    PixelKernels fast;
    InitPixelKernelsPlain(fast);
    level.Init(fast);
    for (int iter = 0; iter < 3000; ++iter) {
      const uint32_t code = kCodes[rng() % std::size(kCodes)];
      const CopySetup setup = RandomSetup(rng, code);
      const RowKernel ref = SelectRowKernel(plain, setup.Kernel);
      const RowKernel k = SelectRowKernel(fast, setup.Kernel);
      const uint32_t groups = 1 + rng() % 7;
      // Exact-size inputs: a kernel reading past them is caught by the address sanitizer.
      const std::vector<uint8_t> luma = RandomBytes(rng, 16 * groups);
      const std::vector<uint8_t> alpha = RandomBytes(rng, 16 * groups);
      std::vector<uint8_t> chroma[4];
      for (auto& c : chroma) c = RandomBytes(rng, 8 * groups + 1);
      RowInput in;
      in.Luma = luma.data();
      in.Alpha = rng() % 3 ? alpha.data() : nullptr;
      const bool grey = rng() % 5 == 0;
      for (int p = 0; p < 2; ++p) {
        in.Near[p] = grey ? nullptr : chroma[2 * p].data();
        in.Far[p] = grey ? nullptr : chroma[2 * p + 1].data();
        in.Left[p] = grey ? 0 : int16_t(rng() % 1021);
      }
      const uint32_t parity = rng() & 1;
      const size_t bytes = size_t(groups) * 16 * setup.BytesPerPixel;
      std::vector<uint8_t> want(bytes, 0x5A), got(bytes, 0xA5);
      ref(setup, in, parity, want.data(), groups);
      k(setup, in, parity, got.data(), groups);
      if (want != got) {
        size_t at = 0;
        while (want[at] == got[at]) ++at;
        FAIL() << level.Name << " code " << code << " groups " << groups << " grey " << grey
               << " alpha " << (in.Alpha != nullptr) << " parity " << parity
               << ": first difference at byte " << at << " (pixel " << at / setup.BytesPerPixel
               << "): " << int(got[at]) << " != " << int(want[at]);
      }
      ++checked;
    }
  }
  if (checked == 0) GTEST_SKIP() << "no vector level on this processor";
}

}  // namespace
}  // namespace vexo
