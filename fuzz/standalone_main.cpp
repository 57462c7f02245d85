// Runs a fuzz target's LLVMFuzzerTestOneInput without libFuzzer: on the files named on the
// command line, or on N pseudo-random inputs (random bytes, and random bytes grown from earlier
// inputs by mutation). Used as a short test and where libFuzzer is not available.
//   <program> [--iterations N] [--seed S] [file...]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  unsigned long iterations = 3000, seed = 1;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--iterations") == 0 && i + 1 < argc) {
      iterations = std::strtoul(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = std::strtoul(argv[++i], nullptr, 10);
    } else {
      files.push_back(argv[i]);
    }
  }
  for (const char* f : files) {
    std::ifstream in(f, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An exact-size heap copy so that reads past the end are caught by AddressSanitizer.
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(bytes.size() ? bytes.size() : 1));
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    LLVMFuzzerTestOneInput(copy, bytes.size());
    std::free(copy);
  }
  if (!files.empty()) return 0;
  std::mt19937 rng(static_cast<uint32_t>(seed));
  std::vector<std::vector<uint8_t>> pool;
  for (unsigned long i = 0; i < iterations; ++i) {
    std::vector<uint8_t> input;
    if (!pool.empty() && rng() % 2 == 0) {
      input = pool[rng() % pool.size()];
      const uint32_t edits = 1 + rng() % 8;
      for (uint32_t e = 0; e < edits; ++e) {
        const uint32_t kind = rng() % 4;
        if (kind == 0 && !input.empty()) input[rng() % input.size()] ^= uint8_t(1u << (rng() % 8));
        if (kind == 1 && !input.empty()) input[rng() % input.size()] = uint8_t(rng());
        if (kind == 2) input.insert(input.begin() + (input.empty() ? 0 : rng() % input.size()), uint8_t(rng()));
        if (kind == 3 && !input.empty()) input.resize(rng() % input.size());
      }
    } else {
      input.resize(rng() % 512);
      for (auto& b : input) b = uint8_t(rng());
    }
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(input.size() ? input.size() : 1));
    if (!input.empty()) std::memcpy(copy, input.data(), input.size());
    LLVMFuzzerTestOneInput(copy, input.size());
    std::free(copy);
    if (pool.size() < 64) pool.push_back(input);
    else pool[rng() % pool.size()] = input;
  }
  std::printf("%lu inputs run\n", iterations);
  return 0;
}
