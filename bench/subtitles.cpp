// Subtitles: parsing a file of nearly 1 MiB in place (cues in order, scrambled, and tiny cues
// that make the text-gathering pass work hardest), and the lookup of the cues due at a time.
// Baseline in the same program: copying the file into the buffer, which every parse includes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "subtitles/subtitle_table.h"

namespace vexo {
namespace {

std::string Stamp(uint32_t ms) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u,%03u", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return text;
}

// kind 0: cues in order, 1: scrambled, 2: tiny cues in the shortest time form.
const std::string& File(int kind) {
  static std::string files[3];
  std::string& f = files[kind];
  if (!f.empty()) return f;
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < 24000; ++i) order.push_back(i);
  if (kind == 1) std::shuffle(order.begin(), order.end(), std::mt19937(7));
  for (uint32_t n = 0; f.size() < 0xF0000; ++n) {
    const uint32_t i = order[n % order.size()], start = 800 * i;
    if (kind == 2)
      f += std::to_string(n % 10) + "\n0:0:" + std::to_string(i % 60) + ":0 0:0:" + std::to_string(i % 60) + ":9\nA\n\n";
    else
      f += std::to_string(n + 1) + "\n" + Stamp(start) + " --> " + Stamp(start + 700) + "\nCue text " + std::to_string(i) + "\n\n";
  }
  return f;
}

struct Buffer {
  explicit Buffer(size_t size) : words((size + kSubtitleTableSlack + 7) / 8) {}
  uint8_t* data() { return reinterpret_cast<uint8_t*>(words.data()); }
  std::vector<uint64_t> words;
};

void BM_CopyBaseline(benchmark::State& state) {
  const std::string& file = File(0);
  Buffer buffer(file.size());
  for (auto _ : state) {
    std::memcpy(buffer.data(), file.data(), file.size());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(BM_CopyBaseline);

void BM_Parse(benchmark::State& state) {
  const std::string& file = File(int(state.range(0)));
  Buffer buffer(file.size());
  uint32_t cues = 0;
  for (auto _ : state) {
    std::memcpy(buffer.data(), file.data(), file.size());
    SubtitleTable* table = nullptr;
    if (ParseSubtitles(buffer.data(), uint32_t(file.size()), &table) != SubtitleParseResult::kParsed) {
      state.SkipWithError("parse failed");
      break;
    }
    cues = table->Count;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
  state.counters["cues"] = cues;
}
BENCHMARK(BM_Parse)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_CurrentSubtitle(benchmark::State& state) {
  const std::string& file = File(1);
  static Buffer buffer(file.size());
  static SubtitleTable* table = [&] {
    std::memcpy(buffer.data(), file.data(), file.size());
    SubtitleTable* t = nullptr;
    ParseSubtitles(buffer.data(), uint32_t(file.size()), &t);
    return t;
  }();
  std::mt19937 rng(3);
  std::vector<uint32_t> times(4096);
  for (uint32_t& t : times) t = rng() % table->LastEnd;
  size_t i = 0;
  for (auto _ : state) {
    int32_t skip = 0;
    while (FindCurrentSubtitle(table, times[i], &skip, nullptr, nullptr)) {
    }
    i = (i + 1) % times.size();
    benchmark::DoNotOptimize(skip);
  }
}
BENCHMARK(BM_CurrentSubtitle);

}  // namespace
}  // namespace vexo

BENCHMARK_MAIN();
