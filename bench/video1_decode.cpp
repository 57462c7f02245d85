// Decode speed of first-generation video: a 1280x720 clip of the moving test card made by the
// first-generation encoder (revision i, quality 60; a key frame, then frames that refer to it),
// decoded in whole frames on one thread, and split in a luma call and a chroma call on two
// threads.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "encoder/test_card.h"
#include "encoder/video1_encoder.h"
#include "video1/decoder.h"

namespace {

using namespace vexo;

struct Clip {
  std::vector<std::vector<uint8_t>> packets;
  VexoFrameBufferSet set{};
  std::vector<std::vector<uint8_t>> planes;
  std::vector<uint8_t> scratch;
  video1::FirstGenState state{};

  Clip(uint32_t w, uint32_t h, uint32_t frames, int quality) {
    enc::Gen1EncoderSettings s;
    s.width = w;
    s.height = h;
    s.quality = quality;
    enc::Gen1Encoder encoder(s);
    for (uint32_t f = 0; f < frames; ++f) packets.push_back(encoder.Encode(enc::MakeTestCard(w, h, f)).packet);
    const enc::Gen1Reconstruction& g = encoder.Reconstruction();
    set.BufferCount = 2;
    set.LumaWidth = g.width[0];
    set.LumaHeight = g.height[0];
    set.ChromaWidth = g.width[1];
    set.ChromaHeight = g.height[1];
    planes.reserve(6);
    for (uint32_t b = 0; b < 2; ++b)
      for (uint32_t p = 0; p < 3; ++p) {
        const uint32_t pitch = p ? (g.width[1] + 15) & ~15u : g.width[0];
        planes.emplace_back(size_t(pitch) * g.height[p], 0);
        set.Buffers[b][p].Data = planes.back().data();
        set.Buffers[b][p].Pitch = pitch;
      }
    scratch.resize(video1::FirstGenStateScratchSize(set.LumaWidth));
    video1::SetUpFirstGenState(state, set.LumaWidth, scratch.data());
  }

  void Decode(size_t f, int threads) {
    const std::vector<uint8_t>& p = packets[f];
    video1::FirstGenFrameParams params;
    params.Set = &set;
    params.Packet = p.data();
    params.PacketEnd = p.data() + p.size();
    params.State = &state;
    params.Revision = video1::FirstGenMarker('i');
    if (threads == 1) {
      video1::DecodeFirstGenFrame(params);
    } else {
      video1::FirstGenFrameParams chroma = params, luma = params;
      chroma.DecodeFlags = video1::kFlagSkipLuma;
      luma.DecodeFlags = video1::kFlagSkipChroma;
      std::thread other([&] { video1::DecodeFirstGenFrame(chroma); });
      video1::DecodeFirstGenFrame(luma);
      other.join();
    }
    set.CurrentBuffer ^= 1;
  }
};

void DecodeFrames(benchmark::State& state) {
  static Clip* clip = nullptr;
  if (clip == nullptr) clip = new Clip(1280, 720, 8, 60);
  const int threads = int(state.range(0));
  size_t f = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    clip->Decode(f, threads);
    bytes += clip->packets[f].size();
    f = f + 1 == clip->packets.size() ? 1 : f + 1;  // frames that refer to the previous one after the first pass
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(int64_t(bytes));
}

BENCHMARK(DecodeFrames)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
