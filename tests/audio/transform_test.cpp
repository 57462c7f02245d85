// Inverse cosine transform: tables, the FFT path against the direct definition, output rounding
// and saturation, and the interleaved stereo form.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "audio/audio_internal.h"

using namespace vexo;

namespace {

// 64-byte aligned float scratch with 8 spare values after n.
struct Scratch {
  alignas(64) float x[2048 + 8];
  alignas(64) float work[2048 + 8];
};

int16_t DirectSample(const std::vector<double>& x, uint32_t m, double scale) {
  const uint32_t n = uint32_t(x.size());
  double u = x[0];
  for (uint32_t k = 1; k < n; ++k)
    u += x[k] * std::cos(std::numbers::pi * double(k) * double(2 * m + 1) / double(2 * n));
  double v = std::nearbyint(scale * u);
  return int16_t(std::fmin(std::fmax(v, -32768.0), 32767.0));
}

std::vector<int16_t> Fast(const std::vector<double>& coeffs, float scale) {
  static Scratch s;
  const uint32_t n = uint32_t(coeffs.size());
  for (uint32_t i = 0; i < n; ++i) s.x[i] = float(coeffs[i]);
  std::vector<int16_t> out(n);
  AudioInverseTransform(out.data(), scale, s.work, s.x, n);
  return out;
}

TEST(AudioTransformTables, TwiddlesPermutationsAndSchedule) {
  const Complex32* w4 = AudioTwiddles(4);
  const float expect4[4][2] = {{1, 0}, {0.9238795f, -0.3826834f}, {0.7071068f, -0.7071068f},
                               {0.3826834f, -0.9238795f}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(w4[k].re, expect4[k][0]);
    EXPECT_FLOAT_EQ(w4[k].im, expect4[k][1]);
  }
  EXPECT_FLOAT_EQ(AudioTwiddles(2048)[1].re, 0.9999997f);
  EXPECT_NEAR(AudioTwiddles(2048)[1].im, -0.000767f, 1e-6);
  EXPECT_EQ(AudioTwiddles(2048)[1023].im, float(-std::sin(std::numbers::pi * 1023 / 4096)));

  const std::vector<uint16_t> p4 = {0, 8, 4, 12}, p8 = {0, 16, 8, 28, 4, 20, 12, 24},
                              p16 = {0, 32, 16, 56, 8, 40, 28, 52, 4, 36, 20, 60, 12, 44, 24, 48};
  for (const auto* p : {&p4, &p8, &p16}) {
    const uint16_t* t = AudioPermutation(uint32_t(p->size()));
    EXPECT_EQ(std::vector<uint16_t>(t, t + p->size()), *p);
  }

  uint32_t count = 0;
  const uint16_t(*schedule)[2] = AudioCombineSchedule(&count);
  ASSERT_EQ(count, 42u);
  const uint16_t head[10][2] = {{0, 2},  {0, 4},  {16, 2}, {24, 2}, {0, 8},
                                {32, 2}, {32, 4}, {48, 2}, {48, 4}, {0, 16}};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(schedule[i][0], head[i][0]) << i;
    EXPECT_EQ(schedule[i][1], head[i][1]) << i;
  }
  EXPECT_EQ(schedule[40][0], 192);
  EXPECT_EQ(schedule[40][1], 16);
  EXPECT_EQ(schedule[41][0], 0);
  EXPECT_EQ(schedule[41][1], 64);
}

// Each size's FFT path against the direct definition in double precision: within 1 LSB.
TEST(AudioTransform, MatchesDirectDefinitionWithinOneStep) {
  std::mt19937 rng(7);
  for (uint32_t n : {512u, 1024u, 2048u}) {
    const float scale = 2.0f / std::sqrt(float(n));
    for (int round = 0; round < 3; ++round) {
      std::vector<double> x(n);
      std::normal_distribution<double> dist(0.0, round == 2 ? 40000.0 : 4000.0);
      for (auto& v : x) v = float(dist(rng));  // single-precision inputs for both paths
      if (round == 1)  // a sparse, tonal spectrum
        for (uint32_t k = 0; k < n; ++k)
          if (k % 37) x[k] = 0;
      const std::vector<int16_t> got = Fast(x, scale);
      int worst = 0;
      for (uint32_t m = 0; m < n; ++m)
        worst = std::max(worst, std::abs(int(got[m]) - int(DirectSample(x, m, scale))));
      EXPECT_LE(worst, 1) << "n=" << n << " round=" << round;
    }
  }
}

TEST(AudioTransform, EdgeCases) {
  for (uint32_t n : {512u, 2048u}) {
    std::vector<double> x(n, 0.0);
    x[0] = 1;  // weight 1, not one half: every sample is the scale
    for (int16_t s : Fast(x, 1000.0f)) EXPECT_EQ(s, 1000);
    x[0] = 0;
    x[n / 2] = 1;  // cos(pi (2m+1) / 4): +, -, -, +, ...
    std::vector<int16_t> got = Fast(x, 1000.0f);
    for (uint32_t m = 0; m < n; ++m) EXPECT_EQ(got[m], (m % 4 == 0 || m % 4 == 3) ? 707 : -707);
    x[n / 2] = 0;
    x[5] = 10000;  // one coefficient at the decoder's scale peaks near 2/sqrt(n) of it
    const float scale = 2.0f / std::sqrt(float(n));
    got = Fast(x, scale);
    int peak = 0;
    for (int16_t s : got) peak = std::max(peak, std::abs(int(s)));
    EXPECT_NEAR(peak, 10000 * scale, 1.0);
  }
  // Ties round to even; values beyond the 16-bit range saturate.
  const struct {
    double in;
    int16_t out;
  } cases[] = {{2.5, 2},         {3.5, 4},       {-2.5, -2},      {32767.5, 32767},
               {1e9, 32767},     {-32768.5, -32768}, {-1e9, -32768}, {-32767.5, -32768}};
  for (const auto& c : cases) {
    std::vector<double> x(512, 0.0);
    x[0] = c.in;
    for (int16_t s : Fast(x, 1.0f)) ASSERT_EQ(s, c.out) << c.in;
  }
}

// The second channel interleaves with the first, which may sit in the destination's upper half.
TEST(AudioTransform, PairInterleavesInPlace) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(-3000, 3000);
  const uint32_t n = 1024;
  static Scratch s;
  std::vector<double> a(n), b(n);
  for (uint32_t i = 0; i < n; ++i) {
    a[i] = dist(rng);
    b[i] = dist(rng);
  }
  const std::vector<int16_t> left = Fast(a, 0.0625f), right = Fast(b, 0.0625f);
  std::vector<int16_t> dst(2 * n);
  std::copy(left.begin(), left.end(), dst.begin() + n);
  for (uint32_t i = 0; i < n; ++i) s.x[i] = float(b[i]);
  AudioInverseTransformPair(dst.data(), dst.data() + n, 0.0625f, s.work, s.x, n);
  for (uint32_t j = 0; j < n; ++j) {
    ASSERT_EQ(dst[2 * j], left[j]) << j;
    ASSERT_EQ(dst[2 * j + 1], right[j]) << j;
  }
}

}  // namespace
