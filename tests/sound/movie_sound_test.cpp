// Sound tracks of whole movies through the public calls: what a driver receives equals the
// decoded track, switching the sound off and on, the sound system rules, and the sound thread
// with the library's own driver running beside playback and close.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/globals.h"
#include "core/movie.h"
#include "encoder/audio_track_io.h"
#include "encoder/container_writer.h"
#include "encoder/wav.h"
#include "platform/platform.h"
#include "runtime/atomic.h"
#include "vexo.h"

namespace vexo {
namespace {

// A movie in memory with audio tracks made from generated WAV files.
struct SoundMovie {
  std::vector<uint8_t> image;
  std::vector<std::string> wavs;
  SoundMovie(uint32_t frames, uint32_t fps, const std::vector<std::pair<uint32_t, uint32_t>>& tracks) {
    ContainerWriter w;
    w.SetVideo(64, 64, fps, 1, Magic('V', 'X', '2', 'f'));
    std::vector<AudioTrackPackets> packets(tracks.size());
    for (size_t t = 0; t < tracks.size(); ++t) {
      const auto [rate, channels] = tracks[t];
      std::vector<int16_t> pcm(size_t(rate) * channels * (frames / fps + 1));
      for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(6000 * std::sin(0.01 * double(i) * double(t + 1)));
      const std::string path = std::filesystem::temp_directory_path().string() + "/vexo_sound_in_" +
                               std::to_string(::getpid()) + "_" + std::to_string(t) + ".wav";
      std::string error;
      EXPECT_TRUE(WriteWavFile(path, rate, channels, pcm.data(), pcm.size() / channels, &error)) << error;
      EXPECT_TRUE(EncodeWavTrack(path, frames, fps, 1, {}, &packets[t], &error)) << error;
      std::remove(path.c_str());
      w.AddTrack(uint32_t(7 + t), packets[t].Format);
    }
    for (uint32_t f = 0; f < frames; ++f) {
      std::vector<std::vector<uint8_t>> audio;
      for (auto& p : packets) audio.push_back(p.Payloads[f]);
      w.AddFrame(std::vector<uint8_t>(16, 0), f == 0, audio);
    }
    image = w.Finish();
  }
  // Opens the movie playing the tracks with these IDs (default: ID 0 only, which none has).
  HVEXO Open(std::vector<uint32_t> ids = {7}) const {
    VexoOpenOptions options{};
    options.TrackListCount = uint32_t(ids.size());
    options.TrackList = ids.data();
    return VexoOpenWithOptions(reinterpret_cast<const char*>(image.data()), &options,
                               VEXO_OPEN_FROM_MEMORY | VEXO_OPEN_NO_FRAME_BUFFERS | VEXO_OPEN_TRACK_LIST);
  }
  // The track as `vexo decode --wav` writes it.
  std::vector<uint8_t> DecodedTrack(uint32_t index) const {
    HVEXO m = Open({});  // no played tracks: pulled directly
    const std::string path = std::filesystem::temp_directory_path().string() + "/vexo_sound_out_" +
                             std::to_string(::getpid()) + ".wav";
    std::string error;
    EXPECT_TRUE(DecodeTrackToWav(m, index, path, &error)) << error;
    VexoClose(m);
    WavAudio wav;
    EXPECT_TRUE(ReadWavFile(path, &wav, &error)) << error;
    std::remove(path.c_str());
    std::vector<uint8_t> bytes(wav.Samples.size() * 2);
    for (size_t i = 0; i < wav.Samples.size(); ++i) {
      bytes[2 * i] = uint8_t(wav.Samples[i]);
      bytes[2 * i + 1] = uint8_t(uint16_t(wav.Samples[i]) >> 8);
    }
    return bytes;
  }
};

// A driver that keeps everything it is given, pumped from the game's thread (mode 1).
struct KeepingDriver {
  static inline std::map<VexoSoundTrack*, std::vector<uint8_t>> received;
  static inline uint8_t scratch[4096];
  static inline uint32_t opened = 0;
  static inline uint32_t closed = 0;
  static uint32_t Ready(VexoSoundTrack*) { return 1; }
  static uint32_t Get(VexoSoundTrack*, void** b, uint32_t* n) {
    *b = scratch;
    *n = sizeof(scratch);
    return 1;
  }
  static uint32_t Commit(VexoSoundTrack* t, uint32_t n) {
    if (t) received[t].insert(received[t].end(), scratch, scratch + n);
    return 1;
  }
  static uint32_t OnOff(VexoSoundTrack* t, uint32_t on) { return t->VoiceOn = on; }
  static void Close(VexoSoundTrack* t) {
    t->VoiceOn = 0;
    ++closed;
  }
  static uint32_t TrackOpen(VexoSoundTrack* t, uint32_t rate, uint32_t channels, uint32_t, HVEXO) {
    t->OutputRate = rate;
    t->Channels = channels;
    t->ChunkSize = sizeof(scratch);
    t->ByteMask = 0;
    t->VoiceOn = 1;
    t->Latency = 0;
    t->Speed = 0;
    t->ThreadingMode = 1;
    t->Ready = Ready;
    t->GetBuffer = Get;
    t->Commit = Commit;
    t->OnOff = OnOff;
    t->Close = Close;
    t->Pause = nullptr;
    t->SetVolume = t->SetPan = nullptr;
    t->SpeakerLevels = nullptr;
    ++opened;
    return 1;
  }
  static VexoSoundTrackOpenFunction* System(void*, void*) { return &TrackOpen; }
};

void PlayThrough(HVEXO m) {
  for (uint32_t f = 1; f <= m->FrameCount; ++f) {
    VexoDoFrame(m);
    VexoNextFrame(m);
  }
}

TEST(MovieSound, TheDriverReceivesExactlyTheDecodedTracks) {
  const SoundMovie movie(60, 30, {{22050, 1}, {44100, 2}});
  ASSERT_EQ(VexoSetSoundSystem(&KeepingDriver::System, nullptr), 1u);
  for (const std::vector<uint32_t>& ids : {std::vector<uint32_t>{8}, std::vector<uint32_t>{7, 8}}) {
    KeepingDriver::received.clear();
    HVEXO m = movie.Open(ids);
    ASSERT_NE(m, nullptr) << VexoGetError();
    EXPECT_EQ(m->SoundEnabled, 1u);
    PlayThrough(m);
    VexoClose(m);
    const auto received = KeepingDriver::received;
    ASSERT_EQ(received.size(), ids.size());
    // Records are in opened order: the first record holds the first requested track.
    auto it = received.begin();
    for (size_t k = 0; k < ids.size(); ++k, ++it) {
      const std::vector<uint8_t> want = movie.DecodedTrack(ids[k] - 7);
      EXPECT_EQ(it->second.size(), want.size()) << "track ID " << ids[k];
      EXPECT_TRUE(it->second == want) << "track ID " << ids[k];
    }
  }
}

TEST(MovieSound, SwitchingOffAndOnStartsWithTheStartupFillOfSilence) {
  const SoundMovie movie(60, 30, {{22050, 2}});
  ASSERT_EQ(VexoSetSoundSystem(&KeepingDriver::System, nullptr), 1u);
  KeepingDriver::received.clear();
  HVEXO m = movie.Open();
  ASSERT_NE(m, nullptr);
  for (int f = 0; f < 5; ++f) {
    VexoDoFrame(m);
    VexoNextFrame(m);
  }
  EXPECT_EQ(VexoSetSoundOnOff(m, 0), 0u);
  EXPECT_EQ(m->SoundEnabled, 0u);
  EXPECT_EQ(VexoWait(m), 1u) << "with its sound off the movie waits";
  KeepingDriver::received.clear();
  EXPECT_EQ(VexoSetSoundOnOff(m, 1), 1u);
  EXPECT_EQ(VexoSetSoundOnOff(m, 1), 1u) << "already on";
  VexoService(m);
  ASSERT_EQ(KeepingDriver::received.size(), 1u);
  // 750 ms of 22 050 Hz stereo, rounded down to 64 bytes: 66 112 bytes of silence, handed over
  // in whole chunks.
  const std::vector<uint8_t>& got = KeepingDriver::received.begin()->second;
  EXPECT_EQ(got.size(), 66112u / 4096 * 4096);
  EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](uint8_t b) { return b == 0; }));
  VexoClose(m);
}

VexoSoundTrackOpenFunction* OtherSystem(void*, void*) { return &KeepingDriver::TrackOpen; }

TEST(MovieSound, ASecondSoundSystemIsRefusedWhileTracksAreOpen) {
  const SoundMovie movie(10, 30, {{22050, 1}});
  ASSERT_EQ(VexoSetSoundSystem(&KeepingDriver::System, nullptr), 1u);
  HVEXO m = movie.Open();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(VexoSetSoundSystem(&OtherSystem, nullptr), 0u);
  EXPECT_EQ(VexoSetSoundSystem(&KeepingDriver::System, nullptr), 1u);  // the same one again
  VexoClose(m);
  EXPECT_EQ(VexoSetSoundSystem(&OtherSystem, nullptr), 1u);
  EXPECT_EQ(VexoSetSoundSystem(nullptr, nullptr), 0u);
  // Unknown track IDs and null handles are ignored.
  VexoSetVolume(nullptr, 0, 0x8000);
  EXPECT_EQ(VexoSetSoundOnOff(nullptr, 1), 0u);
}

VexoSoundTrackOpenFunction* RefusingSystem(void*, void*) { return nullptr; }

// A sound system whose open function yields nothing changes nothing: the driver installed
// before stays for the next opens, and the setter keeps the function it had (installing that
// one again is not a switch, even while tracks are open).
TEST(MovieSound, ASystemThatYieldsNoDriverLeavesTheInstalledOne) {
  const SoundMovie movie(10, 30, {{22050, 1}});
  ASSERT_EQ(VexoSetSoundSystem(&KeepingDriver::System, nullptr), 1u);
  EXPECT_EQ(VexoSetSoundSystem(&RefusingSystem, nullptr), 0u);
  HVEXO m = movie.Open();
  ASSERT_NE(m, nullptr) << VexoGetError();
  EXPECT_EQ(ToMovie(m)->OpenedTrackCount, 1u) << "the movie opened after the refusal has its sound";
  EXPECT_EQ(VexoSetSoundSystem(&KeepingDriver::System, nullptr), 1u);
  EXPECT_EQ(VexoSetSoundSystem2(&RefusingSystem, nullptr, nullptr), 0u);
  VexoClose(m);
}

// Library-wide locks that cannot be created fail the call cleanly (nothing to install under),
// and a later call installs the system.
TEST(MovieSound, InstallingWithoutLibraryLocksFails) {
  VexoFreeGlobals();
  platform::FailNextConditionInits(1);
  EXPECT_EQ(VexoSetSoundSystem(&KeepingDriver::System, nullptr), 0u);
  platform::FailNextConditionInits(1);
  EXPECT_EQ(VexoSetSoundSystem2(&KeepingDriver::System, nullptr, nullptr), 0u);
  platform::FailNextConditionInits(0);
  EXPECT_EQ(G().LocksExist, 0u);
  EXPECT_EQ(VexoSetSoundSystem(&KeepingDriver::System, nullptr), 1u);
  const SoundMovie movie(10, 30, {{22050, 1}});
  HVEXO m = movie.Open();
  ASSERT_NE(m, nullptr) << VexoGetError();
  EXPECT_EQ(ToMovie(m)->OpenedTrackCount, 1u);
  VexoClose(m);
}

// A driver that refuses 22050 Hz tracks and records the level calls it is given.
struct LevelDriver {
  struct Call {
    VexoSoundTrack* track;
    int32_t value;
    uint32_t count, position;
  };
  static inline std::vector<Call> volumes, pans;
  static inline std::vector<float> levels;
  static inline uint32_t speakers = 0, stereo = 0;
  static uint32_t TrackOpen(VexoSoundTrack* t, uint32_t rate, uint32_t channels, uint32_t flags, HVEXO movie) {
    if (rate == 22050) return 0;
    KeepingDriver::TrackOpen(t, rate, channels, flags, movie);
    t->SetVolume = [](VexoSoundTrack* t, int32_t v, uint32_t n, uint32_t p) { volumes.push_back({t, v, n, p}); };
    t->SetPan = [](VexoSoundTrack* t, int32_t v, uint32_t n, uint32_t p) { pans.push_back({t, v, n, p}); };
    t->SpeakerLevels = [](VexoSoundTrack*, const float* l, uint32_t s, uint32_t st) {
      levels.assign(l, l + (8u << st));
      speakers = s;
      stereo = st;
    };
    return 1;
  }
  static VexoSoundTrackOpenFunction* System(void*, void*) { return &TrackOpen; }
};

// A track the driver refuses is dropped and the live ones take the first records in order, so
// record 0 (whose threading mode and speed count) is always a live track; volume, pan and
// speaker levels reach the track with the given ID, with its place among the opened tracks.
TEST(MovieSound, DroppedTracksLeaveTheLiveOnesFirstAndLevelsReachThem) {
  const SoundMovie movie(10, 30, {{22050, 1}, {44100, 2}, {11025, 1}});  // IDs 7, 8, 9
  ASSERT_EQ(VexoSetSoundSystem(&LevelDriver::System, nullptr), 1u);
  HVEXO m = movie.Open({7, 8, 9});
  ASSERT_NE(m, nullptr) << VexoGetError();
  Movie* record = ToMovie(m);
  ASSERT_EQ(record->OpenedTrackCount, 2u);
  EXPECT_EQ(record->SoundTracks[0].OutputRate, 44100u);
  EXPECT_EQ(record->SoundTracks[1].OutputRate, 11025u);
  VexoSetVolume(m, 9, 0x4000);
  VexoSetPan(m, 8, 0x10000);
  VexoSetVolume(m, 7, 0x1000);  // the dropped track: nothing to set
  ASSERT_EQ(LevelDriver::volumes.size(), 1u);
  EXPECT_EQ(LevelDriver::volumes[0].track, &record->SoundTracks[1]);
  EXPECT_EQ(LevelDriver::volumes[0].value, 0x4000);
  EXPECT_EQ(LevelDriver::volumes[0].count, 2u);
  EXPECT_EQ(LevelDriver::volumes[0].position, 1u);
  ASSERT_EQ(LevelDriver::pans.size(), 1u);
  EXPECT_EQ(LevelDriver::pans[0].track, &record->SoundTracks[0]);
  EXPECT_EQ(LevelDriver::pans[0].value, 0x10000);
  EXPECT_EQ(LevelDriver::pans[0].position, 0u);
  // The stereo track's left channel to front left at unity, its right to front right at half,
  // on a driver that never reported its speaker count (eight).
  const uint32_t speakers[] = {0, 1}, volumes[] = {0x8000, 0x4000};
  VexoSetSpeakerVolumes(m, 8, speakers, volumes, 2);
  EXPECT_EQ(LevelDriver::speakers, 8u);
  EXPECT_EQ(LevelDriver::stereo, 1u);
  std::vector<float> want(16, 0.0f);
  want[0] = 1.0f;
  want[3] = 0.5f;
  EXPECT_EQ(LevelDriver::levels, want);
  PlayThrough(m);
  VexoClose(m);
}

// An open that fails after its tracks went to the driver gives them back: the driver closes
// every track it opened, and no track stays counted as open (another system may be installed).
TEST(MovieSound, AnOpenThatFailsLateClosesItsTracks) {
  const SoundMovie movie(10, 30, {{22050, 1}, {11025, 2}});
  ASSERT_EQ(VexoSetSoundSystem(&KeepingDriver::System, nullptr), 1u);
  VexoClose(movie.Open({7, 8}));  // the library-wide locks exist from here on
  const uint32_t opened = KeepingDriver::opened, closed = KeepingDriver::closed;
  platform::FailNextConditionInits(1);  // the frame lock, made after the sound step
  EXPECT_EQ(movie.Open({7, 8}), nullptr);
  platform::FailNextConditionInits(0);
  EXPECT_STREQ(VexoGetError(), "Out of memory.");
  EXPECT_EQ(KeepingDriver::opened - opened, 2u);
  EXPECT_EQ(KeepingDriver::closed - closed, 2u);
  EXPECT_EQ(VexoSetSoundSystem(&OtherSystem, nullptr), 1u);
}

// The library's driver keeps its engine while a movie's tracks have voices in it: installing it
// again (another device) or letting the engine go fails and changes nothing (the driver stays
// installed, so a movie opened meanwhile has its sound), the movie plays on and closes cleanly,
// and afterwards the engine can be replaced.
TEST(MovieSound, TheDriversEngineStaysWhileTracksHaveVoices) {
  const SoundMovie movie(20, 30, {{22050, 2}});
  uint16_t path[VEXO_DEVICE_PATH_CAPACITY];
  ASSERT_EQ(VexoFindXAudio2WinDevice(path, "Null Output"), 1u);
  ASSERT_EQ(VexoSetSoundSystem2(&VexoOpenXAudio2, reinterpret_cast<void*>(-2), path), 1u);
  HVEXO m = movie.Open({7});
  ASSERT_NE(m, nullptr) << VexoGetError();
  ASSERT_EQ(ToMovie(m)->OpenedTrackCount, 1u);
  EXPECT_EQ(VexoSetSoundSystem2(&VexoOpenXAudio2, reinterpret_cast<void*>(-2), path), 0u);
  EXPECT_EQ(VexoOpenXAudio2(reinterpret_cast<void*>(-1), nullptr), nullptr);
  // The refused call left the driver installed: a movie opened now still has its sound.
  HVEXO second = movie.Open({7});
  ASSERT_NE(second, nullptr) << VexoGetError();
  EXPECT_EQ(ToMovie(second)->OpenedTrackCount, 1u);
  VexoClose(second);
  for (uint32_t f = 1; f <= m->FrameCount; ++f) {
    while (VexoWait(m)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    VexoDoFrame(m);
    VexoNextFrame(m);
  }
  VexoClose(m);
  EXPECT_EQ(VexoSetSoundSystem2(&VexoOpenXAudio2, reinterpret_cast<void*>(-2), path), 1u);
  m = movie.Open({7});
  ASSERT_NE(m, nullptr) << VexoGetError();
  EXPECT_EQ(ToMovie(m)->OpenedTrackCount, 1u);
  VexoClose(m);
  VexoOpenXAudio2(reinterpret_cast<void*>(-1), nullptr);
}

// The library's own driver on the null device, pumped by the sound thread, while two movies
// play on two threads, toggle their sound and pause, and close.
TEST(MovieSound, SoundThreadDriverAndCloseRunTogether) {
  const SoundMovie movie(45, 30, {{22050, 2}, {11025, 1}});
  uint16_t path[VEXO_DEVICE_PATH_CAPACITY];
  ASSERT_EQ(VexoFindXAudio2WinDevice(path, "Null Output"), 1u);
  ASSERT_EQ(VexoSetSoundSystem2(&VexoOpenXAudio2, reinterpret_cast<void*>(-2), path), 1u);
  auto play = [&](int seed) {
    for (int round = 0; round < 2; ++round) {
      HVEXO m = movie.Open({7, 8});
      ASSERT_NE(m, nullptr);
      for (uint32_t f = 1; f <= 30; ++f) {
        while (VexoWait(m)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        VexoDoFrame(m);
        if (f % 9 == uint32_t(seed)) VexoSetSoundOnOff(m, 0), VexoSetSoundOnOff(m, 1);
        if (f % 11 == 0) VexoPause(m, 1), VexoPause(m, 0);
        VexoSetVolume(m, 7, int32_t(f * 1000));
        VexoNextFrame(m);
      }
      VexoClose(m);
    }
  };
  std::thread a(play, 2), b(play, 5);
  a.join();
  b.join();
  VexoOpenXAudio2(reinterpret_cast<void*>(-1), nullptr);
  VexoFreeGlobals();
}

// A driver whose threading mode is chosen before each open; it counts what the library asks of
// each track, from which thread, and for the service call (a null record) the sound thread's
// wake-up time-out at that moment: the call comes after the thread's walk of the movies, so
// that is the time-out the walk left.
struct ModeDriver {
  struct Counts {
    uint32_t ready = 0, commits = 0, bytes = 0, from_game_thread = 0;
  };
  struct ServiceCall {
    uint32_t bytes, timeout;
  };
  static inline std::mutex lock;
  static inline std::map<const VexoSoundTrack*, Counts> tracks;
  static inline std::vector<ServiceCall> service_calls;
  static inline std::thread::id game_thread;
  static inline int32_t next_mode = 1;
  static thread_local inline uint8_t scratch[4096];

  static void Reset() {
    std::lock_guard<std::mutex> guard(lock);
    tracks.clear();
    service_calls.clear();
    game_thread = std::this_thread::get_id();
  }
  static Counts Of(const VexoSoundTrack* t) {
    std::lock_guard<std::mutex> guard(lock);
    return tracks[t];
  }
  static std::vector<ServiceCall> ServiceCalls() {
    std::lock_guard<std::mutex> guard(lock);
    return service_calls;
  }
  static uint32_t Ready(VexoSoundTrack* t) {
    std::lock_guard<std::mutex> guard(lock);
    tracks[t].ready += 1;
    return 1;
  }
  static uint32_t Get(VexoSoundTrack*, void** b, uint32_t* n) {
    *b = scratch;
    *n = sizeof(scratch);
    return 1;
  }
  static uint32_t Commit(VexoSoundTrack* t, uint32_t n) {
    std::lock_guard<std::mutex> guard(lock);
    if (!t) {
      service_calls.push_back({n, AtomicLoad(&G().SoundTimeout)});
      return 1;
    }
    Counts& c = tracks[t];
    c.commits += 1;
    c.bytes += n;
    if (std::this_thread::get_id() == game_thread) c.from_game_thread += 1;
    return 1;
  }
  static uint32_t TrackOpen(VexoSoundTrack* t, uint32_t rate, uint32_t channels, uint32_t flags, HVEXO movie) {
    KeepingDriver::TrackOpen(t, rate, channels, flags, movie);
    t->Ready = Ready;
    t->GetBuffer = Get;
    t->Commit = Commit;
    t->ThreadingMode = next_mode;
    return 1;
  }
  static VexoSoundTrackOpenFunction* System(void*, void*) { return &TrackOpen; }
};

// Waits until `done` holds. The bound only turns a fault into a failure instead of a hang; no
// check depends on how long anything takes.
template <class Done>
bool Eventually(Done done) {
  for (int i = 0; i < 30000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

// Mode 2: the open starts no sound thread and the game's calls do not pump the rings, so nothing
// reaches the driver; once a mode-0 movie runs the sound thread, that thread pumps the mode-2
// movie as well.
TEST(MovieSound, ThreadingModeTwoIsPumpedOnlyByASoundThreadRunningForOthers) {
  const SoundMovie movie(30, 30, {{22050, 2}});
  VexoFreeGlobals();  // no sound thread left from earlier movies
  ASSERT_EQ(VexoSetSoundSystem(&ModeDriver::System, nullptr), 1u);
  ModeDriver::Reset();
  ModeDriver::next_mode = 2;
  HVEXO riding = movie.Open();
  ASSERT_NE(riding, nullptr) << VexoGetError();
  ASSERT_EQ(ToMovie(riding)->OpenedTrackCount, 1u);
  EXPECT_EQ(AtomicLoad(&G().Sound.Running), 0u) << "a mode-2 open starts no sound thread";
  for (int f = 0; f < 10; ++f) {
    VexoDoFrame(riding);
    VexoService(riding);
    VexoWait(riding);
    VexoNextFrame(riding);
  }
  const VexoSoundTrack* track = &ToMovie(riding)->SoundTracks[0];
  EXPECT_EQ(ModeDriver::Of(track).ready, 0u);
  EXPECT_EQ(ModeDriver::Of(track).commits, 0u);

  ModeDriver::next_mode = 0;
  HVEXO owner = movie.Open();
  ASSERT_NE(owner, nullptr) << VexoGetError();
  EXPECT_EQ(AtomicLoad(&G().Sound.Running), 1u);
  EXPECT_TRUE(Eventually([&] { return ModeDriver::Of(track).bytes > 0; }))
      << "the sound thread pumps the mode-2 movie";
  VexoClose(owner);
  VexoClose(riding);
  const ModeDriver::Counts c = ModeDriver::Of(track);
  EXPECT_GT(c.commits, 0u);
  EXPECT_EQ(c.from_game_thread, 0u);
  EXPECT_EQ(c.bytes % 4, 0u) << "whole stereo samples";
}

// Negative modes -n: the sound thread makes the service call, the first track's commit with a
// null record and 0 bytes, once per pass, and lowers its wake-up time-out to n (never raises it
// above 13 ms); the library pumps no ring itself. The time-out is set once per pass and only
// lowered while the thread walks the movies, so a movie walked later (another negative mode, or
// a mode-0 movie) never undoes an earlier movie's shorter time-out: both opening orders are
// tried, since they walk the movies in opposite orders.
TEST(MovieSound, NegativeModesGetAServiceCallEachPassAndTheirTimeOut) {
  const SoundMovie movie(10, 30, {{22050, 1}});
  struct Case {
    std::vector<int32_t> modes;  // of the movies, in opening order
    uint32_t timeout;
  };
  const Case cases[] = {
      {{-5}, 5},       {{-20}, 13},     {{-4, 0}, 4},    {{0, -4}, 4},
      {{-3, -8}, 3},   {{-8, -3}, 3},   {{-6, 2}, 6},    {{2, -6}, 6},
  };
  ASSERT_EQ(VexoSetSoundSystem(&ModeDriver::System, nullptr), 1u);
  for (const Case& c : cases) {
    std::string name;
    for (int32_t mode : c.modes) name += std::to_string(mode) + " ";
    std::vector<HVEXO> movies;
    for (int32_t mode : c.modes) {
      ModeDriver::next_mode = mode;
      movies.push_back(movie.Open());
      ASSERT_NE(movies.back(), nullptr) << VexoGetError();
      ASSERT_EQ(ToMovie(movies.back())->OpenedTrackCount, 1u);
    }
    ModeDriver::Reset();
    // The pass under way may have walked the list before the last open; the later ones saw
    // every movie.
    ASSERT_TRUE(Eventually([] { return ModeDriver::ServiceCalls().size() >= 4; })) << name;
    const std::vector<ModeDriver::ServiceCall> calls = ModeDriver::ServiceCalls();
    for (size_t i = 1; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].bytes, 0u) << name;
      EXPECT_EQ(calls[i].timeout, c.timeout) << name << "call " << i;
    }
    for (size_t k = 0; k < movies.size(); ++k) {
      if (c.modes[k] >= 0) continue;
      const ModeDriver::Counts counts = ModeDriver::Of(&ToMovie(movies[k])->SoundTracks[0]);
      EXPECT_EQ(counts.ready, 0u) << name << "the library pumps no ring of a negative mode";
      EXPECT_EQ(counts.commits, 0u) << name;
    }
    for (HVEXO m : movies) VexoClose(m);
  }
}

}  // namespace
}  // namespace vexo
