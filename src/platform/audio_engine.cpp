// The audio engine: source voices with their buffer queues, levels and resamplers, the mastering
// voice with its output device, and the mix that the device calls once per period.
//
// Everything a voice holds is sized when it is created; the mix itself allocates nothing. Voice
// calls and the mix take the engine's lock, so a destroyed voice is never mixed again and a
// buffer leaves the queue (and may be reused by its owner) only after its last sample was taken.
#include "platform/audio_engine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/audio_output.h"

#if defined(VEXO_HAVE_SAMPLERATE)
#include <samplerate.h>
#endif

namespace vexo::platform {

// Turns queued 16-bit PCM into one device stream. AudioSourceSubmit puts caller-owned buffers in a
// voice's ring; MixPeriod, called by the output device, has RenderVoice pull them through
// TakeFrames, convert the rate if needed, and adds the result into the mastering voice's float bus
// before writing 16-bit samples. The mastering voice must exist before any source voice, because
// the source's work buffers and resampling choice come from the device's rate and period size.
// Teardown runs the other way round the lock: the device is stopped without holding it, since a
// running mix needs it to finish.
struct AudioEngine {
  // Guards Master, Voices and the changing state of each source voice: queue, Running, volumes and
  // matrix.
  std::mutex Lock;
  AudioMasteringVoice* Master = nullptr;
  std::vector<AudioSourceVoice*> Voices;
};

// Owns its Output device and is the context pointer handed to MixPeriod, so it must outlive the
// last mix call.
struct AudioMasteringVoice {
  AudioEngine* Engine = nullptr;
  AudioOutput* Output = nullptr;
  uint32_t Channels = 0;
  uint32_t Rate = 0;
  std::vector<float> Mix;  // one period of the output, summed in float
  // Atomic because AudioMasteringProgress reads it without the engine lock while the device thread
  // adds to it.
  std::atomic<uint64_t> Frames{0};
  // Creation time, used as the origin for elapsed time until the device reports its own start.
  uint64_t StartMs = 0;
};

// Playback state of one source. Queue is a ring: the oldest entry is at Head and the next free one
// at (Head + Count) modulo the ring size.
struct AudioSourceVoice {
  // Refers to the submitter's memory without copying it. Bytes is a whole, nonzero number of
  // frames, as AudioSourceSubmit ensures.
  struct Queued {
    const uint8_t* Data;
    uint32_t Bytes;
  };
  AudioEngine* Engine = nullptr;
  uint32_t Channels = 0;
  uint32_t Rate = 0;
  bool Running = false;
  Queued Queue[kAudioMaxQueuedBuffers] = {};
  uint32_t Head = 0;        // oldest queued buffer
  uint32_t Count = 0;       // buffers queued
  uint32_t HeadOffset = 0;  // bytes of the oldest buffer already taken
  // Counted in source frames when they leave the queue, so with resampling it includes frames
  // still waiting in Input.
  uint64_t SamplesPlayed = 0;
  float Volumes[2] = {1.0f, 1.0f};
  // Packed with the voice's channel count as stride, not always 2: output 3 is at index 3 for a
  // mono voice, but at 6 and 7 for a stereo one.
  float Matrix[kAudioMaxChannels * 2] = {};  // [output][channel]
  std::vector<float> Input;   // source frames taken from the queue, in float
  uint32_t InputFrames = 0;   // frames waiting in Input (resampling only)
  std::vector<float> Output;  // one period of this voice at the device rate
#if defined(VEXO_HAVE_SAMPLERATE)
  SRC_STATE* Resampler = nullptr;
#endif
};

namespace {

constexpr char16_t kPathPrefix[] = u"\\\\?\\SWD#MMDEVAPI#";
constexpr char16_t kPathSuffix[] = u"#{E6327CAD-DCEC-4949-AE8A-991E976A79D2}";

size_t Length16(const char16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// UTF-16 to UTF-8 (unpaired surrogates become U+FFFD).
std::string ToUtf8(const char16_t* s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      // Joins a surrogate pair and skips its second unit through ++i. For D83D DE00: 0x10000 +
      // (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The device ID inside a device path, or the ID itself when it is bare.
std::string DeviceIdOf(const char16_t* id) {
  size_t n = Length16(id);
  const size_t prefix = Length16(kPathPrefix), suffix = Length16(kPathSuffix);
  // The length test comes first so that id + n - suffix cannot point before the string and the
  // length below cannot wrap. The match is exact, including letter case.
  if (n >= prefix + suffix && std::equal(kPathPrefix, kPathPrefix + prefix, id) &&
      std::equal(kPathSuffix, kPathSuffix + suffix, id + n - suffix)) {
    return ToUtf8(id + prefix, n - prefix - suffix);
  }
  return ToUtf8(id, n);
}

// Chooses the device kind from the ID. Only an empty or null ID falls back to the null device; a
// named host or WAV device that fails to open yields null, which the caller reports as
// kAudioNoDevice.
AudioOutput* OpenDevice(const char16_t* device_id, uint32_t channels, uint32_t rate) {
  if (!device_id || !*device_id) {
    if (AudioOutput* host = OpenHostOutput(nullptr, channels, rate)) return host;
    return OpenNullOutput(channels, rate);
  }
  const std::string id = DeviceIdOf(device_id);
  if (id == "null") return OpenNullOutput(channels, rate);
  // rfind with position 0 tests for a prefix only, so "wav:mix.wav" passes "mix.wav" on.
  if (id.rfind("wav:", 0) == 0) return OpenWavOutput(id.c_str() + 4, channels, rate);
  if (id.rfind("host:", 0) == 0) return OpenHostOutput(id.c_str() + 5, channels, rate);
  return nullptr;
}

void DefaultMatrix(AudioSourceVoice* v) {
  std::fill(std::begin(v->Matrix), std::end(v->Matrix), 0.0f);
  if (v->Channels == 1) {
    v->Matrix[0] = 1.0f;  // output 0
    v->Matrix[1] = 1.0f;  // output 1
  } else {
    v->Matrix[0 * 2 + 0] = 1.0f;
    v->Matrix[1 * 2 + 1] = 1.0f;
  }
}

// Moves up to `frames` source frames from the queue into `dest` as float. Buffers that have
// been taken completely leave the queue. Returns the frames moved.
uint32_t TakeFrames(AudioSourceVoice* v, float* dest, uint32_t frames) {
  // Two bytes per sample, so 2 for mono and 4 for stereo.
  const uint32_t frame_bytes = v->Channels * 2;
  uint32_t taken = 0;
  // Runs across buffer boundaries. With stereo buffers of 400 bytes (100 frames) and a request for
  // 150, the first pass takes 100 and drops that buffer; the second takes 50 and leaves HeadOffset
  // at 200. Each queued buffer holds at least one frame, so every pass advances.
  while (taken < frames && v->Count) {
    AudioSourceVoice::Queued& q = v->Queue[v->Head];
    const uint32_t available = (q.Bytes - v->HeadOffset) / frame_bytes;
    const uint32_t n = std::min(available, frames - taken);
    const uint8_t* p = q.Data + v->HeadOffset;
    for (uint32_t i = 0; i < n * v->Channels; ++i) {
      // Builds each little-endian sample from bytes, so Data needs no alignment. Bytes 00 80 give
      // -32768. Values keep the 16-bit scale instead of ±1, which lets MixPeriod round the sum
      // directly.
      dest[size_t(taken) * v->Channels + i] = float(int16_t(uint16_t(p[2 * i] | (p[2 * i + 1] << 8))));
    }
    taken += n;
    v->HeadOffset += n * frame_bytes;
    if (q.Bytes - v->HeadOffset < frame_bytes) {
      // The caller may reuse the buffer once Count drops, so this must follow the copy above.
      v->Head = (v->Head + 1) % kAudioMaxQueuedBuffers;
      v->Count -= 1;
      v->HeadOffset = 0;
    }
  }
  v->SamplesPlayed += taken;
  return taken;
}

// Fills v->Output with `frames` frames at the device rate (silence where the queue ran dry).
void RenderVoice(AudioSourceVoice* v, uint32_t device_rate, uint32_t frames) {
  // The caller holds the engine lock and keeps frames within the period size that Output was
  // allocated for.
  float* out = v->Output.data();
  uint32_t made = 0;
  if (v->Rate == device_rate) {
    made = TakeFrames(v, out, frames);
  }
#if defined(VEXO_HAVE_SAMPLERATE)
  else if (v->Resampler) {
    // Input is topped up behind the frames left over from the previous period, so nothing the
    // resampler has yet to consume is lost or reordered.
    const uint32_t capacity = uint32_t(v->Input.size() / v->Channels);
    v->InputFrames += TakeFrames(v, v->Input.data() + size_t(v->InputFrames) * v->Channels,
                                 capacity - v->InputFrames);
    SRC_DATA data{};
    data.data_in = v->Input.data();
    data.data_out = out;
    data.input_frames = long(v->InputFrames);
    data.output_frames = long(frames);
    // Output rate over input rate: a 44100 Hz voice on a 48000 Hz device gives about 1.088.
    data.src_ratio = double(device_rate) / double(v->Rate);
    // On an error made stays 0, so the voice is silent for this period and its input is kept.
    if (src_process(v->Resampler, &data) == 0) {
      made = uint32_t(data.output_frames_gen);
      const uint32_t used = uint32_t(data.input_frames_used);
      // Moves unconsumed frames to the front for the next period. The ranges can overlap, hence
      // memmove.
      std::memmove(v->Input.data(), v->Input.data() + size_t(used) * v->Channels,
                   size_t(v->InputFrames - used) * v->Channels * sizeof(float));
      v->InputFrames -= used;
    }
  }
#endif
  // Output still holds the previous period, which would be heard again if the unfilled tail were
  // not cleared.
  std::fill(out + size_t(made) * v->Channels, out + size_t(frames) * v->Channels, 0.0f);
}

// The device's mix call: every running voice through its volumes and matrix, summed, then
// rounded and saturated to 16 bits.
void MixPeriod(void* context, int16_t* samples, uint32_t frames) {
  auto* master = static_cast<AudioMasteringVoice*>(context);
  AudioEngine* engine = master->Engine;
  const uint32_t outs = master->Channels;
  float* mix = master->Mix.data();
  // Mix and each voice's Output are sized from the device's MaxFrames, so this cap keeps both
  // within bounds.
  frames = std::min<uint32_t>(frames, uint32_t(master->Mix.size() / outs));
  std::fill(mix, mix + size_t(frames) * outs, 0.0f);
  {
    std::lock_guard<std::mutex> guard(engine->Lock);
    for (AudioSourceVoice* v : engine->Voices) {
      if (!v->Running) continue;
      // Done before the levels are looked at, so a running voice with zero volume still uses up
      // its queue in real time.
      RenderVoice(v, master->Rate, frames);
      const float* in = v->Output.data();
      const uint32_t c = v->Channels;
      for (uint32_t o = 0; o < std::min(outs, kAudioMaxChannels); ++o) {
        // Volume and matrix level are combined once per output instead of once per sample. A mono
        // voice has no second channel, so its l1 is 0.
        const float l0 = v->Matrix[o * c] * v->Volumes[0];
        const float l1 = c == 2 ? v->Matrix[o * c + 1] * v->Volumes[1] : 0.0f;
        // An output this voice does not feed gets nothing added, so its inner loop can be skipped.
        if (l0 == 0.0f && l1 == 0.0f) continue;
        for (uint32_t f = 0; f < frames; ++f) {
          float s = in[size_t(f) * c] * l0;
          if (c == 2) s += in[size_t(f) * c + 1] * l1;
          mix[size_t(f) * outs + o] += s;
        }
      }
    }
  }
  for (size_t i = 0; i < size_t(frames) * outs; ++i) {
    // Under the default rounding mode halves go to the even value: 2.5 becomes 2 and 3.5 becomes
    // 4.
    const float s = std::nearbyint(mix[i]);
    // Compared as float before the conversion, because converting an out-of-range float to int is
    // undefined. A sum of 40000 becomes 32767.
    samples[i] = int16_t(s > 32767.0f ? 32767 : (s < -32768.0f ? -32768 : int(s)));
  }
  // Silent periods count too, so this follows the device's progress, not that of the voices.
  master->Frames.fetch_add(frames, std::memory_order_relaxed);
}

void FreeVoice(AudioSourceVoice* v) {
#if defined(VEXO_HAVE_SAMPLERATE)
  if (v->Resampler) src_delete(v->Resampler);
#endif
  delete v;
}

}  // namespace

int32_t AudioEngineCreate(AudioEngine** engine, uint32_t, uint32_t) {
  if (!engine) return kAudioInvalidCall;
  *engine = new (std::nothrow) AudioEngine;
  return *engine ? kAudioOk : kAudioNoMemory;
}

void AudioEngineRelease(AudioEngine* engine) {
  if (!engine) return;
  // Goes first: stopping the device ends the mix calls, after which no thread walks the voices
  // freed below.
  if (engine->Master) AudioDestroyMasteringVoice(engine->Master);
  for (AudioSourceVoice* v : engine->Voices) FreeVoice(v);
  delete engine;
}

int32_t AudioCreateMasteringVoice(AudioEngine* engine, AudioMasteringVoice** voice, uint32_t channels,
                                  uint32_t rate, uint32_t, const char16_t* device_id, uint32_t) {
  // Zero channels passes, as it asks for the device's own count.
  if (!engine || !voice || channels > kAudioMaxChannels) return kAudioInvalidCall;
  *voice = nullptr;
  if (engine->Master) return kAudioInvalidCall;
  AudioOutput* output = OpenDevice(device_id, channels, rate);
  if (!output) return kAudioNoDevice;
  auto* master = new (std::nothrow) AudioMasteringVoice;
  if (!master) {
    output->Stop();
    delete output;
    return kAudioNoMemory;
  }
  master->Engine = engine;
  master->Output = output;
  // Taken from the opened device, not from the arguments, which may be 0.
  master->Channels = output->Channels;
  master->Rate = output->Rate;
  master->Mix.assign(size_t(output->MaxFrames) * output->Channels, 0.0f);
  master->StartMs = AudioClockMs();
  {
    std::lock_guard<std::mutex> guard(engine->Lock);
    engine->Master = master;
  }
  // Comes last because the device thread may call MixPeriod at once, which needs Engine, Mix,
  // Channels and Rate filled in.
  if (!output->Start(&MixPeriod, master)) {
    AudioDestroyMasteringVoice(master);
    return kAudioNoDevice;
  }
  *voice = master;
  return kAudioOk;
}

void AudioDestroyMasteringVoice(AudioMasteringVoice* voice) {
  if (!voice) return;
  // Must not be called with the engine lock held: Stop waits for a running mix call, and that call
  // may itself be waiting for the lock.
  voice->Output->Stop();
  delete voice->Output;
  {
    std::lock_guard<std::mutex> guard(voice->Engine->Lock);
    voice->Engine->Master = nullptr;
  }
  delete voice;
}

void AudioMasteringFormat(const AudioMasteringVoice* voice, uint32_t* channels, uint32_t* rate) {
  if (channels) *channels = voice ? voice->Channels : 0;
  if (rate) *rate = voice ? voice->Rate : 0;
}

void AudioMasteringProgress(const AudioMasteringVoice* voice, uint64_t* frames, uint64_t* elapsed_ms) {
  if (frames) *frames = voice ? voice->Frames.load(std::memory_order_relaxed) : 0;
  if (!elapsed_ms) return;
  *elapsed_ms = 0;
  if (!voice) return;
  // Counted from the device's own start when it has begun, so frames / rate and the elapsed
  // time share one origin.
  const uint64_t started = voice->Output->StartMs.load();
  *elapsed_ms = AudioClockMs() - (started ? started : voice->StartMs);
}

int32_t AudioCreateSourceVoice(AudioEngine* engine, AudioSourceVoice** voice, const AudioPcmFormat* format,
                               uint32_t, float) {
  if (!engine || !voice || !format) return kAudioInvalidCall;
  *voice = nullptr;
  // BlockAlign must be 2 for mono or 4 for stereo, matching the frame size TakeFrames uses.
  // BytesPerSecond and ExtraBytes are not looked at.
  if (format->FormatTag != 1 || format->BitsPerSample != 16 || format->Channels < 1 || format->Channels > 2 ||
      format->SampleRate == 0 || format->BlockAlign != format->Channels * 2) {
    return kAudioUnsupported;
  }
  uint32_t device_rate = 0, max_frames = 0;
  {
    std::lock_guard<std::mutex> guard(engine->Lock);
    if (!engine->Master) return kAudioInvalidCall;
    device_rate = engine->Master->Rate;
    max_frames = engine->Master->Output->MaxFrames;
  }
  auto* v = new (std::nothrow) AudioSourceVoice;
  if (!v) return kAudioNoMemory;
  v->Engine = engine;
  v->Channels = format->Channels;
  v->Rate = format->SampleRate;
  DefaultMatrix(v);
  try {
    v->Output.assign(size_t(max_frames) * v->Channels, 0.0f);
    if (v->Rate != device_rate) {
#if defined(VEXO_HAVE_SAMPLERATE)
      // Room for the source frames behind one period, plus the resampler's own look-ahead.
      const uint64_t frames = uint64_t(max_frames) * v->Rate / device_rate + 512;
      // For a period of 1024 frames, 44100 Hz into 48000 Hz: 1024 * 44100 / 48000 = 940, plus 512
      // gives 1452 frames, or 2904 floats in stereo.
      v->Input.assign(size_t(frames) * v->Channels, 0.0f);
      int error = 0;
      v->Resampler = src_new(SRC_SINC_FASTEST, int(v->Channels), &error);
      if (!v->Resampler) {
        FreeVoice(v);
        return kAudioNoMemory;
      }
#else
      FreeVoice(v);
      return kAudioUnsupported;
#endif
    }
    std::lock_guard<std::mutex> guard(engine->Lock);
    // Publishes the voice to the mix only when fully built. It is not Running yet, so the mix
    // skips it until AudioSourceStart.
    engine->Voices.push_back(v);
  } catch (...) {
    // Reached when an allocation above throws, including the growth of Voices; the voice is not in
    // the list then, so freeing it leaves no stale pointer.
    FreeVoice(v);
    return kAudioNoMemory;
  }
  *voice = v;
  return kAudioOk;
}

void AudioDestroySourceVoice(AudioSourceVoice* voice) {
  if (!voice) return;
  AudioEngine* engine = voice->Engine;
  {
    std::lock_guard<std::mutex> guard(engine->Lock);
    auto& list = engine->Voices;
    // Getting the lock means no mix is using the voice, and once it is off the list no later mix
    // can find it, so it can be freed after unlocking.
    list.erase(std::remove(list.begin(), list.end(), voice), list.end());
  }
  FreeVoice(voice);
}

int32_t AudioSourceStart(AudioSourceVoice* voice, uint32_t) {
  if (!voice) return kAudioInvalidCall;
  std::lock_guard<std::mutex> guard(voice->Engine->Lock);
  voice->Running = true;
  return kAudioOk;
}

int32_t AudioSourceStop(AudioSourceVoice* voice, uint32_t) {
  if (!voice) return kAudioInvalidCall;
  std::lock_guard<std::mutex> guard(voice->Engine->Lock);
  // The queue and HeadOffset stay as they are, so a later start continues at the next sample.
  voice->Running = false;
  return kAudioOk;
}

int32_t AudioSourceSubmit(AudioSourceVoice* voice, const AudioBufferDesc* buffer) {
  if (!voice || !buffer || (!buffer->Data && buffer->Bytes) || buffer->PlayBegin || buffer->PlayLength ||
      buffer->LoopBegin || buffer->LoopLength || buffer->LoopCount) {
    return kAudioInvalidCall;
  }
  std::lock_guard<std::mutex> guard(voice->Engine->Lock);
  // Accepted but not queued, so BuffersQueued does not rise. This is tested before the full-queue
  // check, so an empty buffer succeeds even then.
  if (buffer->Bytes < voice->Channels * 2) return kAudioOk;  // nothing to play
  if (voice->Count == kAudioMaxQueuedBuffers) return kAudioInvalidCall;
  // With Head 62 and Count 3 the new entry goes to 65 % 64 = 1.
  const uint32_t tail = (voice->Head + voice->Count) % kAudioMaxQueuedBuffers;
  // Drops a trailing partial frame: 1027 bytes of stereo become 1024. Only the pointer is stored.
  voice->Queue[tail] = {buffer->Data, buffer->Bytes - buffer->Bytes % (voice->Channels * 2)};
  voice->Count += 1;
  return kAudioOk;
}

void AudioSourceGetState(AudioSourceVoice* voice, AudioVoiceState* state, uint32_t) {
  if (!state) return;
  *state = {};
  if (!voice) return;
  std::lock_guard<std::mutex> guard(voice->Engine->Lock);
  state->BuffersQueued = voice->Count;
  state->SamplesPlayed = voice->SamplesPlayed;
}

int32_t AudioSourceSetChannelVolumes(AudioSourceVoice* voice, uint32_t count, const float* volumes) {
  if (!voice || !volumes || count != voice->Channels) return kAudioInvalidCall;
  std::lock_guard<std::mutex> guard(voice->Engine->Lock);
  for (uint32_t c = 0; c < count; ++c) voice->Volumes[c] = volumes[c];
  return kAudioOk;
}

int32_t AudioSourceSetOutputMatrix(AudioSourceVoice* voice, const void* destination, uint32_t source_channels,
                                   uint32_t output_channels, const float* levels, uint32_t) {
  if (!voice || destination || !levels || source_channels != voice->Channels || output_channels == 0 ||
      output_channels > kAudioMaxChannels) {
    return kAudioInvalidCall;
  }
  std::lock_guard<std::mutex> guard(voice->Engine->Lock);
  // Clears first, so outputs beyond output_channels become silent instead of keeping earlier
  // levels.
  std::fill(std::begin(voice->Matrix), std::end(voice->Matrix), 0.0f);
  // At most 8 outputs by 2 channels, which just fills Matrix. The levels already have the layout
  // that MixPeriod reads.
  std::copy(levels, levels + size_t(output_channels) * source_channels, voice->Matrix);
  return kAudioOk;
}

int32_t AudioEnumerateDevices(AudioDeviceInfo* devices, uint32_t capacity) {
  if (!devices && capacity) return -1;
  int32_t n = EnumerateHostOutputs(devices, capacity);
  if (n < 0) n = 0;  // the host's system is unavailable: the null device is still there
  // The null device is listed only if the host's devices left a free entry.
  if (uint32_t(n) < capacity) {
    AudioDeviceInfo& d = devices[n++];
    std::memset(&d, 0, sizeof(d));
    const char16_t id[] = u"null", name[] = u"Null Output";
    // std::end of the array includes its terminating zero, so the ID is copied complete.
    std::copy(std::begin(id), std::end(id), d.Id);
    std::copy(std::begin(name), std::end(name), d.FriendlyName);
  }
  return n;
}

}  // namespace vexo::platform
