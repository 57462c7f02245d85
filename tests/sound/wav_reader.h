// Reads the 16-bit PCM WAV files that the WAV-file output device records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vexo::test {

struct Recording {
  uint32_t Channels = 0;
  uint32_t Rate = 0;
  std::vector<int16_t> Samples;  // interleaved
};

inline bool ReadRecording(const std::string& path, Recording* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t h[44];
  const bool ok = std::fread(h, 1, 44, f) == 44;
  if (ok) {
    out->Channels = uint32_t(h[22] | h[23] << 8);
    out->Rate = uint32_t(h[24] | h[25] << 8 | h[26] << 16 | uint32_t(h[27]) << 24);
    const uint32_t bytes = uint32_t(h[40] | h[41] << 8 | h[42] << 16 | uint32_t(h[43]) << 24);
    std::vector<uint8_t> data(bytes);
    data.resize(std::fread(data.data(), 1, bytes, f));
    out->Samples.resize(data.size() / 2);
    for (size_t i = 0; i < out->Samples.size(); ++i) out->Samples[i] = int16_t(data[2 * i] | data[2 * i + 1] << 8);
  }
  std::fclose(f);
  return ok;
}

// Index of the first sample whose magnitude exceeds `threshold`, or -1.
inline long FirstLoud(const std::vector<int16_t>& s, int threshold, size_t from = 0) {
  for (size_t i = from; i < s.size(); ++i) {
    if (s[i] > threshold || s[i] < -threshold) return long(i);
  }
  return -1;
}

}  // namespace vexo::test
