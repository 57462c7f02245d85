// Decode speed of second-generation video frames (generated streams of random content, so more
// coefficients than typical movies): frames per second at 1280x720 and 1920x1080, on one thread
// (whole frames) and on two threads (each frame split in two slice ranges plus the seam pass).
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "support/video2_stream_writer.h"
#include "video2/decoder.h"

namespace {

using namespace vexo;

// Generates a stream once, then decodes its frames in turn into two picture buffers that swap
// roles after each frame. A P frame needs the picture decoded just before it, so decoding has to
// start at packet 0, the only key frame. Each Decode call resets the seam records, decodes the
// slices on one or two threads, runs the seam pass and only then flips the buffers. The buffer set
// points into the planes that the struct owns.
struct Movie {
  uint32_t width, height;
  SliceTable slices{};
  std::vector<std::vector<uint8_t>> packets;
  std::vector<bool> keys;
  VexoFrameBufferSet set{};
  std::vector<std::vector<uint8_t>> planes;
  std::vector<uint8_t> seams;

  Movie(uint32_t w, uint32_t h, uint32_t frames) : width(w), height(h) {
    const uint32_t h32 = (h + 31) & ~31u;
    const uint32_t rows = h32 / 32;
    slices.SliceCount = 4;
    slices.SeamStride = 4 * (w / 32 + 1);
    // Slices end on multiples of 32 lines: height 720 rounds up to 736, which is 23 rows, giving
    // ends at 160, 352, 544 and 736.
    for (uint32_t k = 0; k < 4; ++k) slices.SliceEnd[k] = k == 3 ? h32 : (rows * (k + 1) / 4) * 32;
    test::StreamSpec shape;
    shape.width = w;
    shape.height = h;
    shape.sliceEnds.assign(slices.SliceEnd, slices.SliceEnd + 4);
    test::StreamGenerator gen(shape, 1234);
    for (uint32_t f = 0; f < frames; ++f) {
      const bool key = f == 0;
      packets.push_back(gen.Frame(key, 0x2000 | 0x10000 | 40));
      keys.push_back(key);
    }
    set.BufferCount = 2;
    set.LumaWidth = w;
    set.LumaHeight = h;
    set.ChromaWidth = w / 2;
    set.ChromaHeight = h / 2;
    planes.reserve(6);
    for (uint32_t b = 0; b < 2; ++b)
      for (uint32_t p = 0; p < 3; ++p) {
        const uint32_t pw = p ? w / 2 : w, ph = p ? h / 2 : h;
        planes.emplace_back(size_t(pw) * ph, 128);
        set.Buffers[b][p].Data = planes.back().data();
        set.Buffers[b][p].Pitch = pw;
      }
    seams.assign(slices.SeamStride * 4, 0);
  }

  void Decode(size_t f, int threads) {
    const std::vector<uint8_t>& p = packets[f];
    // Four slices meet at three seams; the buffer is reused, so the start of each seam's record is
    // cleared for the new frame.
    for (uint32_t s = 0; s + 1 < slices.SliceCount; ++s) std::memset(&seams[s * slices.SeamStride], 0, 4);
    const FrameDecodeParams whole{.Set = &set, .Packet = p.data(), .PacketEnd = p.data() + p.size(),
                                  .KeyFrame = keys[f] != 0, .Slices = &slices, .Range = 4 << 4,
                                  .SeamBuffer = seams.data()};
    if (threads == 1) {
      DecodeVideoFrame(whole);
    } else {
      FrameDecodeParams bottom = whole, top = whole;
      // The low four bits give the first slice and the bits above them the count, so this is
      // slices 2 and 3.
      bottom.Range = 2 | (2 << 4);
      top.Range = 0 | (2 << 4);
      std::thread t([&] { DecodeVideoFrame(bottom); });
      DecodeVideoFrame(top);
      // The seam pass needs both halves finished, and the thread uses bottom by reference.
      t.join();
    }
    FilterSliceSeams(&set, &slices, seams.data());
    set.CurrentBuffer ^= 1;
  }
};

void DecodeFrames(benchmark::State& state) {
  static Movie* movies[2] = {};
  const int which = int(state.range(0));
  if (movies[which] == nullptr) movies[which] = which == 0 ? new Movie(1280, 720, 8) : new Movie(1920, 1088, 8);  // luma height rounded up to 16
  Movie& m = *movies[which];
  const int threads = int(state.range(1));
  // Every run restarts at the key frame, since the clip and its buffers are kept from earlier
  // runs.
  size_t f = 0;
  for (auto _ : state) {
    m.Decode(f, threads);
    f = f + 1 == m.packets.size() ? 1 : f + 1;  // P frames after the first pass
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(DecodeFrames)->Args({0, 1})->Args({0, 2})->Args({1, 1})->Args({1, 2})->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
