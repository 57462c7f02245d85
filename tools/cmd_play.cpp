// vexo play FILE: plays a movie in a window with its sound, as a game would: the library's own
// sound driver over an audio engine the player creates (so that it can choose the device and
// watch the device's clock), and the game loop of VexoWait / VexoShouldSkip / VexoDoFrame /
// VexoNextFrame. Keys (also scriptable with --keys for runs without a keyboard): space pause,
// left/right seek 5 s, up/down volume, L loop, F fullscreen, T next audio track, Q/Esc quit.
// With --subtitles the cues covering each frame are drawn over the picture; with --async N the
// frames are decoded on the library's decode threads instead of the calling thread.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "core/movie.h"
#include "core/skip_decision.h"
#include "decode_threads.h"
#include "subtitle_overlay.h"
#include "platform/audio_engine.h"
#include "vexo.h"

namespace vexo_tool {
namespace {

using vexo::platform::AudioEngine;
using vexo::platform::AudioMasteringVoice;

struct Options {
  std::string path;
  std::string audio_device;
  std::string record;
  std::string keys;
  std::string frame_log;
  std::string subtitles;
  std::string font = SubtitleOverlay::kDefaultFont;
  double seconds = 0;
  int async = 0;
  bool no_video = false;
  bool no_sound = false;
  bool loop = false;
  bool devices = false;
};

enum class Key { kNone, kPause, kBack, kForward, kLouder, kQuieter, kLoop, kFullscreen, kTrack, kQuit };

Key KeyFromName(const std::string& name) {
  static const std::pair<const char*, Key> kNames[] = {
      {"space", Key::kPause}, {"left", Key::kBack},  {"right", Key::kForward},  {"up", Key::kLouder},
      {"down", Key::kQuieter}, {"l", Key::kLoop},    {"f", Key::kFullscreen},   {"t", Key::kTrack},
      {"q", Key::kQuit},       {"esc", Key::kQuit}};
  for (const auto& [n, k] : kNames) {
    if (name == n) return k;
  }
  return Key::kNone;
}

Key KeyFromSdl(SDL_Keycode code) {
  switch (code) {
    case SDLK_SPACE: return Key::kPause;
    case SDLK_LEFT: return Key::kBack;
    case SDLK_RIGHT: return Key::kForward;
    case SDLK_UP: return Key::kLouder;
    case SDLK_DOWN: return Key::kQuieter;
    case SDLK_l: return Key::kLoop;
    case SDLK_f: return Key::kFullscreen;
    case SDLK_t: return Key::kTrack;
    case SDLK_q:
    case SDLK_ESCAPE: return Key::kQuit;
    default: return Key::kNone;
  }
}

// "MS:KEY,MS:KEY,...": keys pressed at these milliseconds after the start of playback.
struct ScriptedKey {
  uint64_t at_ms;
  Key key;
};
std::vector<ScriptedKey> ParseKeys(const std::string& text) {
  std::vector<ScriptedKey> keys;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    const size_t colon = item.find(':');
    Key key = colon == std::string::npos ? Key::kNone : KeyFromName(item.substr(colon + 1));
    char* end = nullptr;
    const unsigned long long ms = colon == std::string::npos ? 0 : std::strtoull(item.c_str(), &end, 10);
    if (key == Key::kNone || end != item.c_str() + colon) Fail("bad key script entry '" + item + "'", kExitUsage);
    keys.push_back({ms, key});
  }
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.at_ms < b.at_ms; });
  return keys;
}

// The audio engine and output device the movie's sound plays through.
class SoundOutput {
 public:
  explicit SoundOutput(const Options& o) {
    std::u16string device;
    if (!o.record.empty()) {
      const std::string id = "wav:" + o.record;
      device.assign(id.begin(), id.end());
    } else if (!o.audio_device.empty()) {
      uint16_t path[VEXO_DEVICE_PATH_CAPACITY];
      if (!VexoFindXAudio2WinDevice(path, o.audio_device.c_str())) Fail("no audio device named like '" + o.audio_device + "'");
      device.assign(reinterpret_cast<const char16_t*>(path));
    }
    if (vexo::platform::AudioEngineCreate(&engine_, 0, 0) != vexo::platform::kAudioOk ||
        vexo::platform::AudioCreateMasteringVoice(engine_, &master_, 0, 0, 0, device.empty() ? nullptr : device.c_str(),
                                                  6) != vexo::platform::kAudioOk) {
      Fail(o.record.empty() ? "cannot open the audio device" : "cannot write " + o.record);
    }
    // The library's driver adopts this engine and mastering voice.
    if (!VexoSetSoundSystem2(VexoOpenXAudio2, engine_, master_)) Fail("cannot install the sound driver");
  }
  ~SoundOutput() {
    VexoOpenXAudio2(reinterpret_cast<void*>(-1), nullptr);
    vexo::platform::AudioDestroyMasteringVoice(master_);
    vexo::platform::AudioEngineRelease(engine_);
  }
  // Milliseconds since the device opened, on the device's own clock and on ours.
  void Clocks(double* device_ms, uint64_t* elapsed_ms) const {
    uint64_t frames = 0;
    uint32_t channels = 0, rate = 0;
    vexo::platform::AudioMasteringProgress(master_, &frames, elapsed_ms);
    vexo::platform::AudioMasteringFormat(master_, &channels, &rate);
    *device_ms = rate ? double(frames) * 1000.0 / rate : 0.0;
  }

 private:
  AudioEngine* engine_ = nullptr;
  AudioMasteringVoice* master_ = nullptr;
};

// The window and the one place where a frame's picture is drawn.
class Screen {
 public:
  Screen(const std::string& title, uint32_t width, uint32_t height) : width_(width), height_(height) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) Fail(std::string("cannot start video: ") + SDL_GetError());
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, int(width), int(height),
                               SDL_WINDOW_RESIZABLE);
    if (!window_) Fail(std::string("cannot open a window: ") + SDL_GetError());
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (renderer_) {
      SDL_RenderSetLogicalSize(renderer_, int(width), int(height));
      texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING, int(width),
                                   int(height));
    }
    pixels_.resize(size_t(width) * height * 4);
  }
  ~Screen() {
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  // Converts the movie's current frame and shows it, with the subtitles over it when given.
  void DrawFrame(HVEXO movie, SubtitleOverlay* subtitles) {
    VexoCopyToBuffer(movie, pixels_.data(), int32_t(width_ * 4), height_, 0, 0, VEXO_COPY_RGBA32);
    if (!texture_) return;
    SDL_UpdateTexture(texture_, nullptr, pixels_.data(), int(width_ * 4));
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    if (subtitles) subtitles->Draw(movie, renderer_, width_, height_);
    SDL_RenderPresent(renderer_);
  }
  void ToggleFullscreen() {
    fullscreen_ = !fullscreen_;
    SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  }

 private:
  uint32_t width_, height_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  std::vector<uint8_t> pixels_;
  bool fullscreen_ = false;
};

// Opens the movie with one audio track (file track `track`, when it has tracks) and its
// subtitles, when given.
HVEXO OpenWithTrack(const Options& o, HVEXO old, uint32_t track) {
  if (old && old->TrackCount) {
    const uint32_t id = VexoGetTrackID(old, track);
    VexoSetSoundTrack(1, &id);
  }
  HVEXO movie = VexoOpen(o.path.c_str(), 0);
  if (!movie) Fail(o.path + ": " + VexoGetError());
  if (!o.subtitles.empty() && !VexoLoadSubtitles(movie, o.subtitles.c_str(), 0, 0)) {
    const std::string error = VexoGetError();
    VexoClose(movie);
    Fail(o.subtitles + ": " + error);
  }
  return movie;
}

// The clock time (KelTimerRead milliseconds, low 32 bits) at which the frame VexoWait has just
// let through was due: the playback clock's base plus the frame's due offset, the sum the clock
// itself tests. Pauses, seeks and sound restarts move the base, so this follows them. A clock
// that is not running yet (the first frame) makes the frame due at once.
uint32_t FrameDueTime(HVEXO movie, uint32_t now) {
  const vexo::Movie* m = vexo::ToMovie(movie);
  return m->ClockBase ? m->ClockBase + vexo::DueOffset(m) : now;
}

struct Figures {
  uint64_t shown = 0;
  uint64_t skipped = 0;
  uint32_t restarts = 0;
};

// Lists the output devices: their friendly names and the IDs the engine opens them by.
void ListDevices() {
  std::vector<vexo::platform::AudioDeviceInfo> devices(64);
  const int32_t n = vexo::platform::AudioEnumerateDevices(devices.data(), uint32_t(devices.size()));
  for (int32_t i = 0; i < n; ++i) {
    auto narrow = [](const char16_t* s) {
      std::string out;
      for (; *s; ++s) out += *s < 0x80 ? char(*s) : '?';
      return out;
    };
    std::printf("%s\t(%s)\n", narrow(devices[i].FriendlyName).c_str(), narrow(devices[i].Id).c_str());
  }
}

void Run(const Options& o) {
  if (o.devices) return ListDevices();
  if (o.path.empty()) Fail("play: a movie FILE is needed", kExitUsage);
  if (o.no_sound && !o.record.empty()) Fail("--record needs sound", kExitUsage);
  std::vector<ScriptedKey> script = ParseKeys(o.keys);
  std::unique_ptr<SoundOutput> sound;
  if (!o.no_sound) sound = std::make_unique<SoundOutput>(o);
  std::FILE* log = nullptr;
  if (!o.frame_log.empty()) {
    if (!sound) Fail("--frame-log needs sound (it logs the device clock)", kExitUsage);
    log = std::fopen(o.frame_log.c_str(), "w");
    if (!log) Fail("cannot write " + o.frame_log);
  }

  uint32_t track = 0;
  if (o.async < 0 || o.async > 7) Fail("--async takes 0 to 7 decode threads", kExitUsage);
  DecodeThreads threads(o.async);
  HVEXO movie = OpenWithTrack(o, nullptr, track);
  std::unique_ptr<Screen> screen;
  if (!o.no_video) screen = std::make_unique<Screen>("vexo play " + o.path, movie->FrameWidth, movie->FrameHeight);
  std::unique_ptr<SubtitleOverlay> subtitles;
  if (screen && !o.subtitles.empty()) subtitles = std::make_unique<SubtitleOverlay>(o.font, movie->FrameHeight);
  if (movie->TrackCount && sound) VexoSetSoundOnOff(movie, 1);

  Figures figures;
  bool loop = o.loop, quit = false, paused = false;
  int32_t volume = 0x8000;
  const uint32_t seek_frames = movie->RateDenominator ? 5 * movie->RateNumerator / movie->RateDenominator : 150;
  const uint64_t start = KelTimerRead();
  size_t next_key = 0;
  double device_start_ms = 0;
  uint64_t elapsed_start_ms = 0;
  if (sound) sound->Clocks(&device_start_ms, &elapsed_start_ms);

  auto apply = [&](Key key) {
    switch (key) {
      case Key::kPause:
        paused = VexoPause(movie, paused ? 0 : 1) != 0;
        break;
      case Key::kBack:
      case Key::kForward: {
        const int64_t target = int64_t(movie->CurrentFrame) + (key == Key::kBack ? -1 : 1) * int64_t(seek_frames);
        VexoGoto(movie, uint32_t(std::clamp<int64_t>(target, 1, movie->FrameCount)), 0);
        break;
      }
      case Key::kLouder:
      case Key::kQuieter:
        volume = std::clamp(volume + (key == Key::kLouder ? 0x1000 : -0x1000), 0, 0x10000);
        if (movie->TrackCount) VexoSetVolume(movie, VexoGetTrackID(movie, track), volume);
        break;
      case Key::kLoop:
        loop = !loop;
        VexoSetWillLoop(movie, loop);
        break;
      case Key::kFullscreen:
        if (screen) screen->ToggleFullscreen();
        break;
      case Key::kTrack:
        if (movie->TrackCount > 1) {
          // Another track: reopen the movie on it and go back to the same frame.
          const uint32_t frame = movie->CurrentFrame;
          VexoSummary s{};
          VexoGetSummary(movie, &s);
          figures.restarts += s.SoundRestarts;
          figures.skipped += s.SkippedFrames;
          track = (track + 1) % movie->TrackCount;
          HVEXO next = OpenWithTrack(o, movie, track);
          VexoClose(movie);
          movie = next;
          if (sound) VexoSetSoundOnOff(movie, 1);
          VexoGoto(movie, frame, 0);
          if (movie->TrackCount) VexoSetVolume(movie, VexoGetTrackID(movie, track), volume);
          if (paused) VexoPause(movie, 1);
        }
        break;
      case Key::kQuit:
        quit = true;
        break;
      case Key::kNone:
        break;
    }
  };

  if (loop) VexoSetWillLoop(movie, 1);
  while (!quit) {
    const uint64_t now = KelTimerRead() - start;
    if (o.seconds > 0 && double(now) >= o.seconds * 1000.0) break;
    while (next_key < script.size() && script[next_key].at_ms <= now) apply(script[next_key++].key);
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (e.type == SDL_QUIT) quit = true;
      if (e.type == SDL_KEYDOWN && !e.key.repeat) apply(KeyFromSdl(e.key.keysym.sym));
    }
    if (quit) break;
    if (VexoWait(movie)) {
      SDL_Delay(1);
      continue;
    }
    if (VexoShouldSkip(movie)) {
      VexoNextFrame(movie);
      continue;
    }
    // Read before the decode moves the frame count on; only the frame log needs it.
    const uint32_t due = log ? FrameDueTime(movie, uint32_t(KelTimerRead())) : 0;
    if (threads.empty()) {
      VexoDoFrame(movie);
    } else {
      threads.Decode(movie);
    }
    if (movie->ReadFailed) Fail(o.path + ": read failed at frame " + std::to_string(movie->CurrentFrame));
    if (screen) screen->DrawFrame(movie, subtitles.get());
    figures.shown += 1;
    if (log) {
      double device_ms = 0;
      uint64_t elapsed_ms = 0;
      sound->Clocks(&device_ms, &elapsed_ms);
      // The due time on the same scale as the shown time: now minus how long ago it was due.
      const int32_t since_due = int32_t(uint32_t(KelTimerRead()) - due);
      std::fprintf(log, "%u %llu %lld\n", movie->CurrentFrame, static_cast<unsigned long long>(elapsed_ms),
                   static_cast<long long>(elapsed_ms) - since_due);
    }
    if (movie->CurrentFrame == movie->FrameCount && !loop) {
      // The last frame stays up for its own frame time.
      VexoNextFrame(movie);
      while (VexoWait(movie) && !quit) SDL_Delay(1);
      break;
    }
    VexoNextFrame(movie);
  }

  VexoSummary s{};
  VexoGetSummary(movie, &s);
  figures.restarts += s.SoundRestarts;
  figures.skipped += s.SkippedFrames;
  const double seconds = double(KelTimerRead() - start) / 1000.0;
  std::printf("frames shown:   %llu in %.1f s\n", static_cast<unsigned long long>(figures.shown), seconds);
  std::printf("frames skipped: %llu\n", static_cast<unsigned long long>(figures.skipped));
  std::printf("sound restarts: %u\n", figures.restarts);
  if (subtitles) std::printf("subtitles shown: %u\n", subtitles->cues_shown());
  if (sound) {
    double device_ms = 0;
    uint64_t elapsed_ms = 0;
    sound->Clocks(&device_ms, &elapsed_ms);
    // The picture follows the library's clock, the sound the device's: the difference between
    // the two over the run is the drift between audio and video.
    const double device = device_ms - device_start_ms, ours = double(elapsed_ms - elapsed_start_ms);
    std::printf("audio/video drift: %+.1f ms over %.1f s (device clock minus library clock)\n", device - ours,
                ours / 1000.0);
  }
  VexoClose(movie);
  if (log) std::fclose(log);
}

const Command kPlay(40, [](CLI::App& app) {
  static Options o;
  auto* cmd = app.add_subcommand("play", "Play a movie with sound in a window");
  cmd->add_option("FILE", o.path, "Movie file");
  cmd->add_flag("--devices", o.devices, "List the audio output devices and stop");
  cmd->add_option("--audio-device", o.audio_device, "Play on the first output device whose name contains NAME");
  cmd->add_flag("--no-video", o.no_video, "Decode the video but show no window");
  cmd->add_flag("--no-sound", o.no_sound, "Play without sound");
  cmd->add_option("--record", o.record, "Record the sound into this WAV file instead of playing it");
  cmd->add_flag("--loop", o.loop, "Loop the movie");
  cmd->add_option("--seconds", o.seconds, "Stop after this many seconds");
  cmd->add_option("--keys", o.keys, "Scripted keys: MS:KEY,... (space left right up down l f t q)");
  cmd->add_option("--frame-log", o.frame_log,
                  "Write 'frame shown-ms due-ms' for each frame shown (ms since the audio device started)");
  cmd->add_option("--subtitles", o.subtitles, "Show the cues of this subtitle file over the picture");
  cmd->add_option("--font", o.font, "TrueType font for the subtitles")->capture_default_str();
  cmd->add_option("--async", o.async, "Decode on this many of the library's decode threads (0: the calling thread)");
  cmd->callback([] { Run(o); });
});

}  // namespace
}  // namespace vexo_tool
