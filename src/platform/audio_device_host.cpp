// The host's sound system as an output device (built in when the build finds SDL2; SDL picks its
// own driver, so SDL_AUDIODRIVER=dummy or disk work without sound hardware). The device pulls
// the mix from its own audio thread, so its clock paces the engine.
#include "platform/audio_output.h"

#if defined(VEXO_HAVE_SDL2)

#include <SDL.h>

#include <cstring>
#include <new>

namespace vexo::platform {

namespace {

constexpr int kDefaultRate = 48000;
constexpr Uint16 kPeriodFrames = 1024;

class HostOutput final : public AudioOutput {
 public:
  ~HostOutput() override { Close(); }

  bool Open(const char* name, uint32_t channels, uint32_t rate) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    initialised_ = true;
    SDL_AudioSpec want{};
    want.freq = rate ? int(rate) : kDefaultRate;
    want.format = AUDIO_S16SYS;
    want.channels = Uint8(channels ? channels : 2);
    want.samples = kPeriodFrames;
    want.callback = &HostOutput::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // The device may choose its own rate when the caller left it open; channels and the sample
    // format are converted by SDL itself.
    const int changes = rate ? 0 : SDL_AUDIO_ALLOW_FREQUENCY_CHANGE;
    device_ = SDL_OpenAudioDevice(name, 0, &want, &have, changes);
    if (device_ == 0) return false;
    Channels = have.channels;
    Rate = uint32_t(have.freq);
    MaxFrames = have.samples;
    return true;
  }

  bool Start(AudioMixFunction mix, void* context) override {
    mix_ = mix;
    context_ = context;
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }

  void Stop() override { Close(); }

 private:
  static void SDLCALL Callback(void* self, Uint8* stream, int len) {
    auto* out = static_cast<HostOutput*>(self);
    if (out->StartMs.load(std::memory_order_relaxed) == 0) out->StartMs.store(AudioClockMs());
    const uint32_t frame_bytes = out->Channels * 2;
    uint32_t frames = uint32_t(len) / frame_bytes;
    auto* samples = reinterpret_cast<int16_t*>(stream);
    // SDL may ask for more than one period at once; the mix is taken in period-sized pieces.
    while (frames) {
      const uint32_t n = frames < out->MaxFrames ? frames : out->MaxFrames;
      out->mix_(out->context_, samples, n);
      samples += size_t(n) * out->Channels;
      frames -= n;
    }
  }

  void Close() {
    if (device_ != 0) {
      SDL_CloseAudioDevice(device_);  // waits for a running callback
      device_ = 0;
    }
    if (initialised_) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      initialised_ = false;
    }
  }

  SDL_AudioDeviceID device_ = 0;
  bool initialised_ = false;
  AudioMixFunction mix_ = nullptr;
  void* context_ = nullptr;
};

void CopyUtf8ToUtf16(const char* in, char16_t* out, size_t capacity) {
  size_t n = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(in);
  while (*p && n + 2 < capacity) {
    uint32_t c = *p++;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    c &= extra == 3 ? 0x07 : extra == 2 ? 0x0F : extra == 1 ? 0x1F : 0x7F;
    for (; extra > 0 && (*p & 0xC0) == 0x80; --extra) c = (c << 6) | (*p++ & 0x3F);
    if (c >= 0x10000) {
      c -= 0x10000;
      out[n++] = char16_t(0xD800 + (c >> 10));
      out[n++] = char16_t(0xDC00 + (c & 0x3FF));
    } else {
      out[n++] = char16_t(c);
    }
  }
  out[n] = 0;
}

}  // namespace

AudioOutput* OpenHostOutput(const char* name, uint32_t channels, uint32_t rate) {
  auto* out = new (std::nothrow) HostOutput;
  if (out && !out->Open(name, channels, rate)) {
    delete out;
    return nullptr;
  }
  return out;
}

int32_t EnumerateHostOutputs(AudioDeviceInfo* devices, uint32_t capacity) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return -1;
  const int count = SDL_GetNumAudioDevices(0);
  uint32_t written = 0;
  for (int i = 0; i < count && written < capacity; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 0);
    if (!name || !*name) continue;
    // IDs carry the device name after "host:"; names too long for the record are left out.
    if (std::strlen(name) + 6 > sizeof(devices[0].Id) / sizeof(char16_t)) continue;
    char id[sizeof(devices[0].Id) / sizeof(char16_t)];
    std::memcpy(id, "host:", 5);
    std::memcpy(id + 5, name, std::strlen(name) + 1);
    CopyUtf8ToUtf16(id, devices[written].Id, sizeof(devices[0].Id) / sizeof(char16_t));
    CopyUtf8ToUtf16(name, devices[written].FriendlyName, sizeof(devices[0].FriendlyName) / sizeof(char16_t));
    ++written;
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return int32_t(written);
}

}  // namespace vexo::platform

#else  // built without the host's sound system

namespace vexo::platform {

AudioOutput* OpenHostOutput(const char*, uint32_t, uint32_t) { return nullptr; }
int32_t EnumerateHostOutputs(AudioDeviceInfo*, uint32_t) { return 0; }

}  // namespace vexo::platform

#endif
