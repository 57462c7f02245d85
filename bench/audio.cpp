// Audio decode speed as a multiple of real time: seconds of audio decoded per second, for the
// three transform sizes, mono and stereo, both coefficient variants, on dense blocks (every
// coefficient coded with 9 to 10 bits, the cost of loud noise-like audio).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "audio/audio_decoder.h"
#include "audio/audio_internal.h"

using namespace vexo;

namespace {

class Bits {
 public:
  void Put(uint32_t v, uint32_t n) {
    acc_ |= uint64_t(v & ((1u << n) - 1)) << count_;
    count_ += n;
    while (count_ >= 8) {
      bytes.push_back(uint8_t(acc_));
      acc_ >>= 8;
      count_ -= 8;
    }
  }
  void Flush() {
    if (count_) bytes.push_back(uint8_t(acc_));
    acc_ = count_ = 0;
    while (bytes.size() % 4) bytes.push_back(0);
  }
  std::vector<uint8_t> bytes;

 private:
  uint64_t acc_ = 0;
  uint32_t count_ = 0;
};

// `blocks` dense blocks for the decoder's configuration.
std::vector<uint8_t> DenseBlocks(const AudioDecoder* d, uint32_t blocks, bool packed) {
  std::mt19937 rng(1);
  Bits b;
  for (uint32_t blk = 0; blk < blocks; ++blk) {
    b.Put(0, 2);
    for (uint32_t set = 0; set < d->SetsPerBlock; ++set) {
      b.Put(rng() & 0x1FFFFFFF, 29);
      b.Put(rng() & 0x1FFFFFFF, 29);
      for (uint32_t i = 0; i < d->BandCount; ++i) b.Put(20 + rng() % 10, packed ? 7 : 8);
      for (uint32_t k = 2; k < d->TransformSize; k += 64) {
        const uint32_t width = 9 + (k / 64) % 2;
        b.Put(1, 1), b.Put(5, 4), b.Put(width, 4);  // runs of 64
        const uint32_t count = std::min(64u, d->TransformSize - k);
        std::vector<uint32_t> mags(count);
        for (auto& m : mags) m = rng() & ((1u << width) - 1);
        if (packed) {
          for (uint32_t m : mags) b.Put(m, width);
          for (uint32_t m : mags)
            if (m) b.Put(rng() & 1, 1);
        } else {
          for (uint32_t m : mags) {
            b.Put(m, width);
            if (m) b.Put(rng() & 1, 1);
          }
        }
      }
    }
    b.Flush();
  }
  b.bytes.resize(b.bytes.size() + kAudioReadSlack);
  return b.bytes;
}

void BM_AudioDecode(benchmark::State& state) {
  const uint32_t rate = uint32_t(state.range(0)), channels = uint32_t(state.range(1));
  const bool packed = state.range(2) != 0;
  alignas(64) static uint8_t mem[1024];
  AudioDecoder* d = AudioDecoderInit(mem, rate, channels, packed ? 5 : 1);
  const uint32_t blocks = 16;
  const std::vector<uint8_t> in_bytes = DenseBlocks(d, blocks, packed);
  alignas(64) static uint8_t ring[65536];
  const uint32_t delivered = d->BlockBytes - d->OverlapBytes;
  for (auto _ : state) {
    AudioInCursor in{in_bytes.data(), in_bytes.data() + in_bytes.size() - kAudioReadSlack};
    uint8_t* write = ring;
    for (uint32_t i = 0; i < blocks; ++i) {
      AudioOutCursor out{write, ring, ring + sizeof(ring), 32768, 0};
      AudioDecodeBlock(d, &out, &in);
      write = out.Write;
    }
    benchmark::DoNotOptimize(ring[0]);
  }
  // Seconds of audio per iteration; as a rate this is the multiple of real time.
  const double seconds = double(blocks) * delivered / (2.0 * channels) / rate;
  state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_AudioDecode)
    ->ArgNames({"rate", "channels", "packed"})
    ->Args({22050, 1, 0})
    ->Args({22050, 2, 0})
    ->Args({44100, 1, 0})
    ->Args({44100, 2, 0})
    ->Args({48000, 2, 0})
    ->Args({48000, 2, 1})
    ->Args({11025, 1, 0});

// One inverse transform with the plain table (0) and the table chosen for this processor (1);
// the ratio of the two is the fast kernels' gain.
void BM_AudioTransform(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  const AudioKernels& k = state.range(1) ? AudioKernelsActive() : AudioKernelsPlain();
  alignas(64) static float x[2048 + 8], work[2048 + 8];
  alignas(64) static int16_t out[2048];
  std::mt19937 rng(2);
  std::vector<float> coeffs(n);
  for (auto& c : coeffs) c = float(int(rng() % 20001) - 10000);
  for (auto _ : state) {
    std::copy(coeffs.begin(), coeffs.end(), x);
    AudioInverseTransformWith(k, out, 0.04f, work, x, n);
    benchmark::DoNotOptimize(out[0]);
  }
}

BENCHMARK(BM_AudioTransform)
    ->ArgNames({"n", "fast"})
    ->Args({512, 0})->Args({512, 1})
    ->Args({2048, 0})->Args({2048, 1});

}  // namespace

BENCHMARK_MAIN();
