// The platform's audio engine, as the library's sound driver uses it: an engine with one
// mastering voice (the output device, its channel count and rate), source voices that play
// queued buffers of 16-bit PCM through a level matrix into the mastering voice, and an
// enumerator of output devices with friendly names and IDs.
//
// A mixing thread (or the output device's own audio thread) takes one period of each started
// source voice at real-time pace, resamples it to the device rate when the rates differ,
// applies the voice's channel volumes and output matrix, and writes the sum to the device.
// Output devices: the host's sound system (when the library is built with it), a null device
// that consumes at real-time pace, and a WAV-file device that records the mix (also at
// real-time pace, so that sample n of the file is what played n / rate seconds after start).
//
// Results are 0 for success and a negative code otherwise. All calls are thread-safe; a buffer
// given to AudioSourceSubmit must stay unchanged until the voice no longer counts it as queued.
#pragma once

#include <cstdint>

namespace vexo::platform {

struct AudioEngine;
struct AudioMasteringVoice;
struct AudioSourceVoice;

inline constexpr int32_t kAudioOk = 0;
inline constexpr int32_t kAudioInvalidCall = -1;   // bad argument or state
inline constexpr int32_t kAudioNoDevice = -2;      // the device cannot be found or opened
inline constexpr int32_t kAudioNoMemory = -3;
inline constexpr int32_t kAudioUnsupported = -4;   // a format or rate this engine cannot play

// Most buffers a source voice keeps queued at once.
inline constexpr uint32_t kAudioMaxQueuedBuffers = 64;
// Most channels of a voice or of the output.
inline constexpr uint32_t kAudioMaxChannels = 8;

// PCM format of a source voice (format tag 1 = integer PCM; only 16-bit samples are played).
struct AudioPcmFormat {
  uint16_t FormatTag;
  uint16_t Channels;
  uint32_t SampleRate;
  uint32_t BytesPerSecond;
  uint16_t BlockAlign;
  uint16_t BitsPerSample;
  uint16_t ExtraBytes;
};

// One buffer handed to a source voice: Bytes of interleaved samples at Data. The play and loop
// fields must be 0 (the whole buffer plays once).
struct AudioBufferDesc {
  uint32_t Flags;
  uint32_t Bytes;
  const uint8_t* Data;
  uint32_t PlayBegin;
  uint32_t PlayLength;
  uint32_t LoopBegin;
  uint32_t LoopLength;
  uint32_t LoopCount;
  void* Context;
};

struct AudioVoiceState {
  uint32_t BuffersQueued;  // buffers submitted and not yet completely played
  uint64_t SamplesPlayed;  // sample frames taken from the voice since it was created
};

// --- engine ---------------------------------------------------------------------------------
// Creates an engine. `flags` and `processor` are accepted for the caller's sake and do not
// change what this engine does.
int32_t AudioEngineCreate(AudioEngine** engine, uint32_t flags, uint32_t processor);
// Destroys the engine; its mastering voice and any source voice left must be destroyed first.
void AudioEngineRelease(AudioEngine* engine);

// --- mastering voice (the output device) ----------------------------------------------------
// Opens the output device and starts mixing. channels/rate 0 take the device's own; device_id
// null (or empty) selects the default device: the host's sound system when it can be opened,
// else the null device. A device ID is one from the enumerator, "null", or "wav:PATH" (a WAV
// file written at PATH), given bare or inside the device-path form
// "\\?\SWD#MMDEVAPI#<id>#{E6327CAD-DCEC-4949-AE8A-991E976A79D2}". One mastering voice per engine.
int32_t AudioCreateMasteringVoice(AudioEngine* engine, AudioMasteringVoice** voice, uint32_t channels,
                                  uint32_t rate, uint32_t flags, const char16_t* device_id,
                                  uint32_t stream_category);
// Stops mixing and closes the device (a WAV file is completed).
void AudioDestroyMasteringVoice(AudioMasteringVoice* voice);
// The mastering voice's channel count and rate.
void AudioMasteringFormat(const AudioMasteringVoice* voice, uint32_t* channels, uint32_t* rate);
// Output monitoring: sample frames the device has taken since it began playing and the
// milliseconds since then (the two drift apart when the device clock differs from ours).
void AudioMasteringProgress(const AudioMasteringVoice* voice, uint64_t* frames, uint64_t* elapsed_ms);

// --- source voices --------------------------------------------------------------------------
// Creates a stopped voice for 16-bit PCM of 1 or 2 channels (kAudioUnsupported otherwise, and
// when its rate differs from the device's in a build without a resampler). Needs a mastering
// voice. The default output matrix puts a mono voice on the first two outputs and a stereo
// voice's channels on outputs 0 and 1.
int32_t AudioCreateSourceVoice(AudioEngine* engine, AudioSourceVoice** voice, const AudioPcmFormat* format,
                               uint32_t flags, float max_frequency_ratio);
void AudioDestroySourceVoice(AudioSourceVoice* voice);
int32_t AudioSourceStart(AudioSourceVoice* voice, uint32_t flags);
int32_t AudioSourceStop(AudioSourceVoice* voice, uint32_t flags);
// Queues a buffer (whole sample frames; kAudioInvalidCall when the queue is full).
int32_t AudioSourceSubmit(AudioSourceVoice* voice, const AudioBufferDesc* buffer);
void AudioSourceGetState(AudioSourceVoice* voice, AudioVoiceState* state, uint32_t flags);
// One gain per source channel (count must equal the voice's channels).
int32_t AudioSourceSetChannelVolumes(AudioSourceVoice* voice, uint32_t count, const float* volumes);
// Level of source channel c on output o at levels[o * source_channels + c]; the destination
// voice must be null (the mastering voice). Outputs beyond the mastering voice's channels are
// ignored.
int32_t AudioSourceSetOutputMatrix(AudioSourceVoice* voice, const void* destination, uint32_t source_channels,
                                   uint32_t output_channels, const float* levels, uint32_t operation_set);

// --- device enumerator ----------------------------------------------------------------------
struct AudioDeviceInfo {
  char16_t Id[128];           // zero-terminated
  char16_t FriendlyName[128]; // zero-terminated
};
// Lists the active output devices in order: the host's devices (when built with it), then the
// null device. Returns the count written (at most `capacity`); -1 when listing fails.
int32_t AudioEnumerateDevices(AudioDeviceInfo* devices, uint32_t capacity);

}  // namespace vexo::platform
