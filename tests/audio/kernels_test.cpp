// Every fast transform kernel against its plain twin on random and extreme inputs: the
// results must be identical, slot by slot and through the whole transform.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "audio/audio_internal.h"

using namespace vexo;

namespace {

// Runs the plain and the SSE2 kernel tables on identical copies of random input and demands equal
// results, first for single kernels, then for the mono and pair transforms that take a whole
// table. Each test fetches the fast table here and skips itself when it is null. The seeds are
// constants, so a failure can be repeated.
const AudioKernels* FastTable() { return AudioKernelsSse2(); }

std::vector<float> RandomFloats(std::mt19937& rng, size_t n, float range) {
  std::uniform_real_distribution<float> d(-range, range);
  std::vector<float> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

TEST(AudioKernels, CombinePassMatchesPlain) {
  const AudioKernels* fast = FastTable();
  if (!fast) GTEST_SKIP() << "no fast table on this processor";
  std::mt19937 rng(1);
  for (uint32_t q : {2u, 4u, 8u, 16u, 64u, 256u}) {
    std::vector<float> a = RandomFloats(rng, 2 * (4 * q + 8), 1e4f);
    std::vector<float> b = a;
    AudioKernelsPlain().CombinePass(reinterpret_cast<Complex32*>(a.data()), 8, q, AudioTwiddles(q));
    fast->CombinePass(reinterpret_cast<Complex32*>(b.data()), 8, q, AudioTwiddles(q));
    // Compares bits, not values: 0.0 against -0.0 fails here although == would accept it.
    ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float))) << q;
  }
}

TEST(AudioKernels, OutputStagesMatchPlain) {
  const AudioKernels* fast = FastTable();
  if (!fast) GTEST_SKIP() << "no fast table on this processor";
  std::mt19937 rng(2);
  // Ties such as 2.5 tell rounding to even (2) from rounding away from zero (3); others straddle
  // the int16_t limits or are not finite.
  const float specials[] = {2.5f,     3.5f,     -2.5f,     0.5f,      -0.5f,     32767.5f,
                            32766.5f, -32768.5f, -32767.5f, 1e30f,     -1e30f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(), 0.0f, -0.0f};
  for (uint32_t n : {512u, 1024u, 2048u}) {
    for (float range : {100.0f, 40000.0f, 1e9f}) {
      std::vector<float> r = RandomFloats(rng, n, range);
      // 37 is odd and n a power of two, so the 16 specials get 16 different slots; for n = 512 the
      // last one wraps from 555 to 43.
      for (size_t i = 0; i < std::size(specials); ++i) r[(i * 37) % n] = specials[i];
      std::vector<int16_t> a(2 * n), b(2 * n);
      AudioKernelsPlain().OutputMono(a.data(), r.data(), n, 1.0f);
      fast->OutputMono(b.data(), r.data(), n, 1.0f);
      ASSERT_EQ(a, b) << n << " " << range;

      // Interleaving in place: the first channel in the destination's upper half.
      std::vector<int16_t> first(n);
      for (auto& s : first) s = int16_t(rng());
      std::copy(first.begin(), first.end(), a.begin() + n);
      std::copy(first.begin(), first.end(), b.begin() + n);
      // Pair i goes to slots 2i and 2i + 1 while its first sample sits in n + i, so working
      // upwards the output catches up only at the end: for n = 512, pair 511 fills 1022 and 1023
      // and reads 1023. A kernel must load a group before storing over it.
      AudioKernelsPlain().OutputInterleave(a.data(), a.data() + n, r.data(), n, 0.75f);
      fast->OutputInterleave(b.data(), b.data() + n, r.data(), n, 0.75f);
      ASSERT_EQ(a, b) << n << " " << range;
    }
  }
}

TEST(AudioKernels, WholeTransformMatchesPlain) {
  const AudioKernels* fast = FastTable();
  if (!fast) GTEST_SKIP() << "no fast table on this processor";
  std::mt19937 rng(3);
  alignas(64) static float x1[2048 + 8], x2[2048 + 8], w1[2048 + 8], w2[2048 + 8];
  for (uint32_t n : {512u, 1024u, 2048u}) {
    for (int round = 0; round < 4; ++round) {
      const std::vector<float> x = RandomFloats(rng, n, round < 2 ? 3e4f : 3e6f);
      std::copy(x.begin(), x.end(), x1);
      std::copy(x.begin(), x.end(), x2);
      std::vector<int16_t> a(2 * n), b(2 * n);
      const float scale = 2.0f / std::sqrt(float(n));
      AudioInverseTransformWith(AudioKernelsPlain(), a.data(), scale, w1, x1, n);
      AudioInverseTransformWith(*fast, b.data(), scale, w2, x2, n);
      ASSERT_EQ(a, b) << n;
      // The transforms get x1 and x2 as writable buffers, so both are filled again before the pair
      // call.
      std::copy(x.begin(), x.end(), x1);
      std::copy(x.begin(), x.end(), x2);
      std::copy(a.begin(), a.begin() + n, a.begin() + n);
      std::copy(a.begin(), a.begin() + n, b.begin() + n);
      AudioInverseTransformPairWith(AudioKernelsPlain(), a.data(), a.data() + n, scale, w1, x1, n);
      AudioInverseTransformPairWith(*fast, b.data(), b.data() + n, scale, w2, x2, n);
      ASSERT_EQ(a, b) << n;
    }
  }
}

}  // namespace
