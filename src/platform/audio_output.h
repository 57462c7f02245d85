// Output devices of the audio engine. A device is opened with a channel count and rate (0 = its
// own choice), then started with a mix function that it calls at real-time pace for each period
// of 16-bit interleaved sample frames it wants; stopping waits until no mix call is running.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/audio_engine.h"

namespace vexo::platform {

using AudioMixFunction = void (*)(void* context, int16_t* out, uint32_t frames);

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // Begins calling mix(context, ...) from the device's thread; false when that cannot start.
  virtual bool Start(AudioMixFunction mix, void* context) = 0;
  // Ends the mix calls (waits for a running one) and closes the device.
  virtual void Stop() = 0;

  uint32_t Channels = 0;
  uint32_t Rate = 0;
  uint32_t MaxFrames = 0;  // most frames one mix call asks for
  // AudioClockMs() when the device began taking the mix (0 until then): sample frame n of the
  // output plays n / Rate seconds after it.
  std::atomic<uint64_t> StartMs{0};
};

// Null device: consumes the mix at real-time pace and discards it.
AudioOutput* OpenNullOutput(uint32_t channels, uint32_t rate);
// WAV-file device: records the mix at real-time pace into a 16-bit PCM WAV file at `path`
// (completed when stopped). Null when the file cannot be created.
AudioOutput* OpenWavOutput(const char* path, uint32_t channels, uint32_t rate);
// The host's sound system: `name` is one of its device names, or null for its default device.
// Null when the library was built without it or the device cannot be opened.
AudioOutput* OpenHostOutput(const char* name, uint32_t channels, uint32_t rate);
// The host's output devices (IDs "host:NAME"); the count written, -1 when listing fails.
int32_t EnumerateHostOutputs(AudioDeviceInfo* devices, uint32_t capacity);

// Milliseconds of a monotonic clock (for progress reports).
uint64_t AudioClockMs();

}  // namespace vexo::platform
