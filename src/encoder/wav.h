// WAV files of 16-bit PCM, mono or stereo, at 11025 to 48000 Hz: reading (for `vexo encode
// --audio`) and writing (for `vexo decode --wav`). Errors are short texts for the command line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace vexo {

struct WavAudio {
  uint32_t Rate = 0;
  uint32_t Channels = 0;
  std::vector<int16_t> Samples;  // interleaved
  uint64_t Frames() const { return Channels ? Samples.size() / Channels : 0; }
};

// Parses a whole WAV image. False with a message for anything but 16-bit PCM (format 1, or the
// extensible format with the PCM sub-format), 1 or 2 channels, 11025..48000 Hz.
bool ParseWav(std::span<const uint8_t> bytes, WavAudio* out, std::string* error);
bool ReadWavFile(const std::string& path, WavAudio* out, std::string* error);

// A canonical 44-byte-header WAV image of the samples.
std::vector<uint8_t> MakeWav(uint32_t rate, uint32_t channels, const int16_t* samples,
                             uint64_t frames);
bool WriteWavFile(const std::string& path, uint32_t rate, uint32_t channels,
                  const int16_t* samples, uint64_t frames, std::string* error);

// Writes a WAV file piece by piece (decoded frames as they come); the sizes in the header are
// filled in by Close.
class WavFileWriter {
 public:
  WavFileWriter() = default;
  WavFileWriter(const WavFileWriter&) = delete;
  WavFileWriter& operator=(const WavFileWriter&) = delete;
  ~WavFileWriter();
  bool Open(const std::string& path, uint32_t rate, uint32_t channels, std::string* error);
  // Appends interleaved 16-bit samples given as bytes (a multiple of 2 * channels is expected).
  bool Append(const void* bytes, size_t count);
  bool Close(std::string* error);
  uint64_t DataBytes() const { return data_bytes_; }

 private:
  std::FILE* file_ = nullptr;
  uint32_t rate_ = 0, channels_ = 0;
  uint64_t data_bytes_ = 0;
  bool failed_ = false;
};

}  // namespace vexo
