// The library's sound driver over the platform's audio engine. VexoOpenXAudio2 creates (or
// adopts) an engine and its mastering voice; each played track gets a source voice fed from a
// ring of 16 buffers of 1/16 s. The sound thread polls the voice's queue (ready), fills the next
// free buffer (get buffer, commit); a voice stays silent until half a second (or the whole
// movie, when shorter) has been collected, and the movie's voices start together when its last
// track gets there. A voice that runs dry returns to that state and raises the track's underrun
// flag, so that playback restarts the sound and the clock together.
#include "sound/xaudio2_driver.h"

#include <algorithm>
#include <cstring>

#include "platform/audio_engine.h"
#include "runtime/atomic.h"
#include "runtime/memory.h"
#include "sound/sound_track.h"

namespace vexo {

namespace {

using platform::AudioEngine;
using platform::AudioMasteringVoice;
using platform::AudioSourceVoice;

// The engine and mastering voice in use, and whether the library created them.
struct Backend {
  AudioEngine* Engine;
  AudioMasteringVoice* Master;
  uint32_t Owned;
  uint32_t LiveVoices;  // source voices of open tracks, which live in Engine
};
Backend g_backend{};
MovieTracksFunction g_movie_tracks = nullptr;

AudioEngine* CurrentEngine() { return AtomicLoad(&g_backend.Engine); }

AudioSourceVoice* VoiceOf(const XAudio2TrackArea* a) { return static_cast<AudioSourceVoice*>(a->Voice); }

void ResetQueueState(XAudio2TrackArea* a) {
  a->Started = 0;
  a->SubmittedBytes = 0;
  a->CurrentBuffer = -1;
  a->LastBuffer = -1;
}

void Submit(XAudio2TrackArea* a, int32_t index, uint32_t bytes) {
  platform::AudioBufferDesc desc{};
  desc.Bytes = bytes;
  desc.Data = a->Buffers + size_t(index) * a->BufferSize;
  platform::AudioSourceSubmit(VoiceOf(a), &desc);
}

// Channel gains from the volume and the pan.
void ApplyLevels(VexoSoundTrack* t) {
  XAudio2TrackArea* a = AreaOf(t);
  if (!a->Voice) return;
  float gains[2];
  DriverChannelGains(a->Volume, a->Pan, t->Channels, gains);
  platform::AudioSourceSetChannelVolumes(VoiceOf(a), t->Channels, gains);
}

bool CreateVoice(VexoSoundTrack* t) {
  XAudio2TrackArea* a = AreaOf(t);
  AudioEngine* engine = CurrentEngine();
  if (!engine) return false;
  a->BufferSize = DriverBufferSize(t->OutputRate, t->Channels);
  a->StartThreshold = std::min(a->MovieLengthBytes, DriverHalfSecond(t->OutputRate, t->Channels));
  ResetQueueState(a);
  std::fill(std::begin(a->BufferBytes), std::end(a->BufferBytes), 0u);
  if (!a->Buffers) {
    a->Buffers = static_cast<uint8_t*>(RawAlloc(uint64_t(kDriverBuffers) * a->BufferSize));
    if (!a->Buffers) return false;
  }
  std::memset(a->Buffers, 0, size_t(kDriverBuffers) * a->BufferSize);
  platform::AudioPcmFormat format{};
  format.FormatTag = 1;
  format.Channels = uint16_t(t->Channels);
  format.SampleRate = t->OutputRate;
  format.BytesPerSecond = t->OutputRate * t->Channels * 2;
  format.BlockAlign = uint16_t(t->Channels * 2);
  format.BitsPerSample = 16;
  AudioSourceVoice* voice = nullptr;
  if (platform::AudioCreateSourceVoice(engine, &voice, &format, 2, 1.0f) != platform::kAudioOk) {
    RawFree(a->Buffers);
    a->Buffers = nullptr;
    return false;
  }
  a->Voice = voice;
  AtomicAdd(&g_backend.LiveVoices, 1u);
  return true;
}

void DestroyVoice(XAudio2TrackArea* a) {
  if (!a->Voice) return;
  platform::AudioDestroySourceVoice(VoiceOf(a));
  a->Voice = nullptr;
  AtomicAdd(&g_backend.LiveVoices, uint32_t(-1));
}

uint32_t OpReady(VexoSoundTrack* t) {
  XAudio2TrackArea* a = AreaOf(t);
  if (a->Paused || !t->VoiceOn || !a->Voice) return 0;
  if (a->Started) {
    platform::AudioVoiceState state;
    platform::AudioSourceGetState(VoiceOf(a), &state, 0);
    if (state.BuffersQueued == 0) {
      AtomicStore(&t->Underrun, 1u);
      ResetQueueState(a);
      return 0;
    }
    if (state.BuffersQueued >= kDriverBuffers) return 0;
  }
  a->CurrentBuffer = (a->LastBuffer + 1) % int32_t(kDriverBuffers);
  return 1;
}

uint32_t OpGetBuffer(VexoSoundTrack* t, void** buffer, uint32_t* bytes) {
  XAudio2TrackArea* a = AreaOf(t);
  if (a->CurrentBuffer < 0 || !a->Buffers) return 0;
  *buffer = a->Buffers + size_t(a->CurrentBuffer) * a->BufferSize;
  *bytes = a->BufferSize;
  return 1;
}

uint32_t OpCommit(VexoSoundTrack* t, uint32_t bytes) {
  if (!t) return 0;  // the periodic service call of a negative threading mode: nothing to do
  XAudio2TrackArea* a = AreaOf(t);
  if (a->CurrentBuffer < 0) return 0;
  bytes = std::min(bytes, a->BufferSize);
  a->LastBuffer = a->CurrentBuffer;
  a->CurrentBuffer = -1;
  a->BufferBytes[a->LastBuffer] = bytes;
  a->SubmittedBytes += bytes;
  if (a->Started) {
    Submit(a, a->LastBuffer, bytes);
  } else if (a->SubmittedBytes >= a->StartThreshold) {
    a->Started = 1;
    // Each buffer plays the bytes committed into it (a short last buffer near the end of the
    // movie would otherwise repeat what an earlier pass left there).
    for (int32_t i = 0; i <= a->LastBuffer; ++i) Submit(a, i, a->BufferBytes[i]);
    uint32_t count = 0;
    const MovieTracksFunction movie_tracks = AtomicLoad(&g_movie_tracks);
    VexoSoundTrack* tracks = movie_tracks ? movie_tracks(a->Movie, &count) : nullptr;
    if (!tracks) {
      platform::AudioSourceStart(VoiceOf(a), 0);
    } else if (count && t == &tracks[count - 1] && a->Voice) {
      for (uint32_t i = 0; i < count; ++i) {
        XAudio2TrackArea* other = AreaOf(&tracks[i]);
        if (tracks[i].Ready == OpReady && other->Voice && !other->Paused) {
          platform::AudioSourceStart(VoiceOf(other), 0);
        }
      }
    }
  }
  return 1;
}

void OpSetVolume(VexoSoundTrack* t, int32_t volume, uint32_t, uint32_t) {
  AreaOf(t)->Volume = DriverVolume(volume);
  ApplyLevels(t);
}

void OpSetPan(VexoSoundTrack* t, int32_t pan, uint32_t, uint32_t) {
  AreaOf(t)->Pan = uint32_t(std::clamp<int64_t>(pan, 0, 0x10000));
  ApplyLevels(t);
}

uint32_t OpPause(VexoSoundTrack* t, uint32_t on) {
  XAudio2TrackArea* a = AreaOf(t);
  if (on) {
    if (a->Voice) platform::AudioSourceStop(VoiceOf(a), 0);
    a->Paused = 1;
    return 1;
  }
  if (a->Voice) platform::AudioSourceStart(VoiceOf(a), 0);
  a->Paused = 0;
  return 0;
}

uint32_t OpOnOff(VexoSoundTrack* t, uint32_t on) {
  XAudio2TrackArea* a = AreaOf(t);
  if (on && !t->VoiceOn) {
    if (CreateVoice(t)) {
      ApplyLevels(t);
      if (a->LevelsSet) {
        platform::AudioSourceSetOutputMatrix(VoiceOf(a), nullptr, t->Channels, a->OutputChannels, a->Levels, 0);
      }
      t->VoiceOn = 1;
    }
  } else if (!on && t->VoiceOn) {
    DestroyVoice(a);
    t->VoiceOn = 0;
  }
  return t->VoiceOn;
}

void OpClose(VexoSoundTrack* t) {
  XAudio2TrackArea* a = AreaOf(t);
  DestroyVoice(a);
  RawFree(a->Buffers);
  a->Buffers = nullptr;
  t->VoiceOn = 0;
}

void OpSpeakerLevels(VexoSoundTrack* t, const float* levels, uint32_t speakers, uint32_t) {
  XAudio2TrackArea* a = AreaOf(t);
  const uint32_t k = std::min(speakers, kSoundSpeakers);
  a->LevelsSet = 1;
  std::fill(std::begin(a->Levels), std::end(a->Levels), 0.0f);
  if (levels) std::copy(levels, levels + 2 * k, a->Levels);
  a->OutputChannels = std::max(a->OutputChannels, k);
  if (a->Voice) {
    platform::AudioSourceSetOutputMatrix(VoiceOf(a), nullptr, t->Channels, a->OutputChannels, a->Levels, 0);
  }
}

}  // namespace

uint32_t DriverBufferSize(uint32_t rate, uint32_t channels) {
  const uint64_t per_second = (uint64_t(channels) * rate) & 0x0FFFFFFFu;
  return uint32_t((per_second * 2000 / 16000 + 31) & ~uint64_t(31));
}

uint32_t DriverHalfSecond(uint32_t rate, uint32_t channels) {
  const uint64_t per_second = (uint64_t(channels) * rate) & 0x0FFFFFFFu;
  return uint32_t((per_second * 2000 / 2000 + 31) & ~uint64_t(31));
}

uint32_t DriverMovieLengthBytes(uint32_t rate, uint32_t channels, uint32_t frame_count, uint32_t rate_numerator,
                                uint32_t rate_denominator) {
  const uint64_t second = uint64_t(rate) * channels * 2;
  if (rate_numerator == 0) return uint32_t(std::min<uint64_t>(second, 0xFFFFFFFFu));
  const unsigned __int128 bytes = (unsigned __int128)(second)*frame_count * rate_denominator / rate_numerator;
  return uint32_t(bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint64_t(bytes));
}

void DriverChannelGains(uint32_t volume, uint32_t pan, uint32_t channels, float gains[2]) {
  const float g = float(volume) / 32768.0f;
  gains[0] = gains[1] = g;
  if (channels != 2) return;
  if (pan > 0x7FFF) {
    gains[0] = float(0x10000 - std::min(pan, 0x10000u)) / 32768.0f * g;
  } else {
    gains[1] = float(pan) / 32768.0f * g;
  }
}

uint32_t DriverVolume(int32_t value) {
  const int64_t v = std::clamp<int64_t>(int64_t(value) + 1, 0, 0x10000);
  return uint32_t((v * 0x7FFF) >> 15);
}

void SetMovieTracksFunction(MovieTracksFunction function) { AtomicStore(&g_movie_tracks, function); }

uint32_t XAudio2TrackOpen(VexoSoundTrack* t, uint32_t rate, uint32_t channels, uint32_t, HVEXO movie) {
  if (!t || !movie || rate == 0 || channels < 1 || channels > 2) return 0;
  std::memset(static_cast<void*>(t), 0, sizeof(*t));
  t->OutputRate = rate;
  t->Channels = channels;
  XAudio2TrackArea* a = AreaOf(t);
  a->Movie = movie;
  a->OutputChannels = kSoundSpeakers;
  a->MovieLengthBytes =
      DriverMovieLengthBytes(rate, channels, movie->FrameCount, movie->RateNumerator, movie->RateDenominator);
  a->Volume = 0x7FFF;
  a->Pan = 0x7FFF;
  t->Ready = OpReady;
  t->GetBuffer = OpGetBuffer;
  t->Commit = OpCommit;
  t->SetVolume = OpSetVolume;
  t->SetPan = OpSetPan;
  t->Pause = OpPause;
  t->OnOff = OpOnOff;
  t->Close = OpClose;
  t->SpeakerLevels = OpSpeakerLevels;
  t->VoiceOn = 1;
  if (!CreateVoice(t)) {
    t->VoiceOn = 0;
    return 0;
  }
  ApplyLevels(t);
  t->ChunkSize = a->BufferSize;
  t->Latency = 0;
  t->ThreadingMode = 0;
  return 1;
}

}  // namespace vexo

using namespace vexo;

namespace {

constexpr char16_t kDevicePathPrefix[] = u"\\\\?\\SWD#MMDEVAPI#";
constexpr char16_t kDevicePathSuffix[] = u"#{E6327CAD-DCEC-4949-AE8A-991E976A79D2}";

// Whether `name` (bytes, each compared with one UTF-16 unit) occurs in `friendly`.
bool NameMatches(const char* name, const char16_t* friendly) {
  if (!friendly[0]) return false;
  if (!name[0]) return true;
  for (size_t i = 0; friendly[i]; ++i) {
    size_t j = 0;
    while (name[j] && friendly[i + j] && char16_t(uint8_t(name[j])) == friendly[i + j]) ++j;
    if (!name[j]) return true;
  }
  return false;
}

}  // namespace

extern "C" {

VEXO_API VexoSoundTrackOpenFunction* VexoOpenXAudio2(void* engine, void* second) {
  Backend& b = g_backend;
  // The voices of open tracks live in the current engine: releasing or replacing it under them
  // would free them while the sound thread and the close still use them. The engine stays until
  // the last track is closed; until then the call changes nothing and fails.
  if (AtomicLoad(&b.LiveVoices) != 0) return nullptr;
  if (b.Owned && b.Engine) {
    platform::AudioDestroyMasteringVoice(b.Master);
    platform::AudioEngineRelease(b.Engine);
  }
  // An adopted engine is forgotten too: the game may release it once the driver lets it go.
  AtomicStore(&b.Engine, nullptr);
  b.Master = nullptr;
  b.Owned = 0;
  const auto value = reinterpret_cast<intptr_t>(engine);
  if (engine == nullptr || value == -2) {
    AudioEngine* created = nullptr;
    if (platform::AudioEngineCreate(&created, 0x400, 1) != platform::kAudioOk) return nullptr;
    AudioMasteringVoice* master = nullptr;
    const auto* device = value == -2 ? static_cast<const char16_t*>(second) : nullptr;
    if (platform::AudioCreateMasteringVoice(created, &master, 0, 0, 0, device, 6) != platform::kAudioOk) {
      platform::AudioEngineRelease(created);
      return nullptr;
    }
    b.Master = master;
    b.Owned = 1;
    AtomicStore(&b.Engine, created);
  } else if (value == -1) {
    return nullptr;
  } else {
    b.Master = static_cast<AudioMasteringVoice*>(second);
    AtomicStore(&b.Engine, static_cast<AudioEngine*>(engine));
  }
  return &XAudio2TrackOpen;
}

VEXO_API uint32_t VexoFindXAudio2WinDevice(uint16_t* out, const char* name) {
  if (!out) return 0;
  out[0] = 0;
  if (!name) return 0;
  constexpr uint32_t kMaxDevices = 64;
  static_assert(sizeof(platform::AudioDeviceInfo::Id) / 2 + sizeof(kDevicePathPrefix) / 2 +
                    sizeof(kDevicePathSuffix) / 2 <= VEXO_DEVICE_PATH_CAPACITY);
  auto* devices = static_cast<platform::AudioDeviceInfo*>(RawAlloc(sizeof(platform::AudioDeviceInfo) * kMaxDevices));
  if (!devices) return 0;
  const int32_t count = platform::AudioEnumerateDevices(devices, kMaxDevices);
  uint32_t found = 0;
  for (int32_t i = 0; i < count && !found; ++i) {
    if (!NameMatches(name, devices[i].FriendlyName)) continue;
    size_t n = 0;
    for (const char16_t* p = kDevicePathPrefix; *p; ++p) out[n++] = *p;
    for (const char16_t* p = devices[i].Id; *p && p < std::end(devices[i].Id); ++p) out[n++] = *p;
    for (const char16_t* p = kDevicePathSuffix; *p; ++p) out[n++] = *p;
    out[n] = 0;
    found = 1;
  }
  RawFree(devices);
  return found;
}

}  // extern "C"
