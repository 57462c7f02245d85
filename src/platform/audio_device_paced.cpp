// Output devices paced by our own thread: the null device and the WAV-file recorder. Each period
// is mixed when its deadline comes, counted from the start, so the output keeps real time on
// average even when the thread wakes late once (it then mixes the missed periods at once).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "platform/audio_output.h"

namespace vexo::platform {

namespace {

constexpr uint32_t kDefaultRate = 48000;
constexpr uint32_t kDefaultChannels = 2;

class PacedOutput : public AudioOutput {
 public:
  PacedOutput(uint32_t channels, uint32_t rate) {
    Channels = channels ? channels : kDefaultChannels;
    Rate = rate ? rate : kDefaultRate;
    MaxFrames = Rate / 100;  // 10 ms periods
    if (MaxFrames == 0) MaxFrames = 1;
  }

  bool Start(AudioMixFunction mix, void* context) override {
    samples_.assign(size_t(MaxFrames) * Channels, 0);
    mix_ = mix;
    context_ = context;
    stop_.store(false);
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (...) {
      return false;
    }
    return true;
  }

  void Stop() override {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    Finish();
  }

 protected:
  // Takes one mixed period (the null device drops it).
  virtual void Consume(const int16_t* samples, uint32_t frames) = 0;
  virtual void Finish() {}

 private:
  void Run() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    StartMs.store(AudioClockMs());
    uint64_t frames = 0;
    while (!stop_.load()) {
      const auto due = start + std::chrono::nanoseconds((frames + MaxFrames) * 1000000000ull / Rate);
      std::this_thread::sleep_until(due);
      if (stop_.load()) break;
      mix_(context_, samples_.data(), MaxFrames);
      Consume(samples_.data(), MaxFrames);
      frames += MaxFrames;
    }
  }

  AudioMixFunction mix_ = nullptr;
  void* context_ = nullptr;
  std::atomic<bool> stop_{false};
  std::vector<int16_t> samples_;
  std::thread thread_;
};

class NullOutput final : public PacedOutput {
 public:
  using PacedOutput::PacedOutput;

 protected:
  void Consume(const int16_t*, uint32_t) override {}
};

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

class WavOutput final : public PacedOutput {
 public:
  WavOutput(std::FILE* file, uint32_t channels, uint32_t rate) : PacedOutput(channels, rate), file_(file) {
    WriteHeader();
  }

 protected:
  void Consume(const int16_t* samples, uint32_t frames) override {
    const uint64_t bytes = uint64_t(frames) * Channels * 2;
    // A WAV file cannot describe more than 4 GiB of data: the recording stops there, and at the
    // first failed write (a full disk), so that the header describes exactly the whole sample
    // frames the file holds.
    if (write_failed_ || data_bytes_ + bytes > 0xFFFFFF00ull) return;
    bytes_.resize(size_t(bytes));
    for (uint64_t i = 0; i < uint64_t(frames) * Channels; ++i) PutU16(&bytes_[2 * i], uint16_t(samples[i]));
    const size_t written = std::fwrite(bytes_.data(), 1, bytes_.size(), file_);
    const uint32_t frame_bytes = Channels * 2;
    data_bytes_ += written - written % frame_bytes;
    write_failed_ = written != bytes_.size();
  }

  void Finish() override {
    if (!file_) return;
    WriteHeader();
    std::fclose(file_);
    file_ = nullptr;
  }

 private:
  void WriteHeader() {
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    PutU32(h + 4, uint32_t(36 + data_bytes_));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutU32(h + 16, 16);
    PutU16(h + 20, 1);
    PutU16(h + 22, uint16_t(Channels));
    PutU32(h + 24, Rate);
    PutU32(h + 28, Rate * Channels * 2);
    PutU16(h + 32, uint16_t(Channels * 2));
    PutU16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    PutU32(h + 40, uint32_t(data_bytes_));
    std::fseek(file_, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof(h), file_);
    std::fseek(file_, 0, SEEK_END);
  }

  std::FILE* file_;
  uint64_t data_bytes_ = 0;
  bool write_failed_ = false;
  std::vector<uint8_t> bytes_;  // one period in file byte order
};

}  // namespace

AudioOutput* OpenNullOutput(uint32_t channels, uint32_t rate) {
  return new (std::nothrow) NullOutput(channels, rate);
}

AudioOutput* OpenWavOutput(const char* path, uint32_t channels, uint32_t rate) {
  if (!path || !*path) return nullptr;
  std::FILE* file = std::fopen(path, "wb");
  if (!file) return nullptr;
  AudioOutput* out = new (std::nothrow) WavOutput(file, channels, rate);
  if (!out) std::fclose(file);
  return out;
}

uint64_t AudioClockMs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

}  // namespace vexo::platform
