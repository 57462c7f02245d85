// The sample ring: the start-up fill when the sound is switched on, and the sound service that
// hands buffered audio to a driver in chunks.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "sound/sound_track.h"

namespace vexo {
namespace {

struct RingFixture {
  std::vector<uint8_t> memory;
  VexoSoundTrack track{};
  explicit RingFixture(uint32_t size) : memory(size) {
    track.RingSize = size;
    track.RingStart = memory.data();
    track.RingEnd = memory.data() + size;
    track.ReadPosition = track.WritePosition = memory.data();
  }
  // Appends n bytes counting up from `first`.
  void Write(uint32_t n, uint8_t first = 1) {
    for (uint32_t i = 0; i < n; ++i) {
      *track.WritePosition++ = uint8_t(first + i);
      if (track.WritePosition == track.RingEnd) track.WritePosition = track.RingStart;
    }
  }
};

TEST(SampleRing, SwitchOnInsertsSilenceUpToTheStartupFill) {
  // 10 000 buffered rounds down to 9 984: 6 400 bytes of silence go in before the audio.
  RingFixture r(65536);
  r.track.StartupFill = 16384;
  r.track.ReadPosition = r.track.WritePosition = r.memory.data() + 3000;  // silence wraps
  r.Write(10000);
  std::fill(r.memory.begin(), r.memory.begin() + 3000, 0xEE);
  std::fill(r.memory.end() - 4000, r.memory.end(), 0xEE);
  RingSetToStartupFill(&r.track);
  EXPECT_EQ(RingBuffered(&r.track), 16400u);
  EXPECT_EQ(r.track.ReadPosition, r.memory.data() + 65536 - 3400);
  for (uint32_t i = 0; i < 6400; ++i) {
    const uint8_t* p = r.track.ReadPosition + i;
    if (p >= r.track.RingEnd) p -= 65536;
    ASSERT_EQ(*p, 0) << i;
  }
  EXPECT_EQ(r.memory[3000], 1);
}

TEST(SampleRing, SwitchOnDropsTheOldestAudioBeyondTheFill) {
  RingFixture r(4096);
  r.track.StartupFill = 1024;
  r.track.ReadPosition = r.track.WritePosition = r.memory.data() + 3500;
  r.Write(3000);
  RingSetToStartupFill(&r.track);
  EXPECT_EQ(RingBuffered(&r.track), 1024u + 3000u % 64u);
  // Dropped 2 944 - 1 024 = 1 920 bytes, wrapping at the ring end.
  EXPECT_EQ(r.track.ReadPosition, r.memory.data() + (3500 + 1920) % 4096);
  RingEmpty(&r.track);
  EXPECT_EQ(RingBuffered(&r.track), 0u);
  // Off and on again: the start-up fill of silence.
  RingSetToStartupFill(&r.track);
  EXPECT_EQ(RingBuffered(&r.track), 1024u);
}

TEST(SampleRing, SilenceNeverOvertakesTheWritePosition) {
  RingFixture r(1024);
  r.track.StartupFill = 1008;  // ring - 16
  r.Write(1000);               // rounds down to 960: 48 bytes would make 1 048 buffered
  RingSetToStartupFill(&r.track);
  EXPECT_EQ(RingBuffered(&r.track), 1008u);
}

// A driver that takes everything into one stream, in buffers of `buffer` bytes.
struct CollectingDriver {
  static inline std::vector<uint8_t> received;
  static inline std::vector<uint32_t> commits;
  static inline uint8_t scratch[4096];
  static inline uint32_t buffer = 1000;
  static inline uint32_t ready_left = 0;
  static uint32_t Ready(VexoSoundTrack*) { return ready_left ? ready_left-- : 0; }
  static uint32_t Get(VexoSoundTrack*, void** b, uint32_t* n) {
    *b = scratch;
    *n = buffer;
    return 1;
  }
  static uint32_t Commit(VexoSoundTrack*, uint32_t n) {
    received.insert(received.end(), scratch, scratch + n);
    commits.push_back(n);
    return 1;
  }
  static void Install(VexoSoundTrack* t) {
    t->Ready = Ready;
    t->GetBuffer = Get;
    t->Commit = Commit;
    t->ChunkSize = buffer;
    t->ByteMask = ~0u;
    received.clear();
    commits.clear();
  }
};

TEST(SoundService, HandsOverWholeChunksThenFlushesAtTheEnd) {
  RingFixture r(8192);
  CollectingDriver::Install(&r.track);
  r.track.LastStreamingFrame = 10;
  r.track.ReadPosition = r.track.WritePosition = r.memory.data() + 7000;  // wraps
  r.Write(2500);
  CollectingDriver::ready_left = 100;
  PumpTracks(&r.track, 1, 5);
  // More than one chunk buffered twice (2 500, 1 500); 500 stay while streaming.
  EXPECT_EQ(CollectingDriver::commits, (std::vector<uint32_t>{1000, 1000}));
  EXPECT_EQ(RingBuffered(&r.track), 500u);
  // A byte mask applies while streaming.
  r.Write(1200, 0);
  r.track.ByteMask = ~255u;
  PumpTracks(&r.track, 1, 6);
  EXPECT_EQ(CollectingDriver::commits.back(), 768u);  // min(1000, 1700) & ~255
  // Past the last streaming frame everything goes, without the mask.
  PumpTracks(&r.track, 1, 11);
  EXPECT_EQ(RingBuffered(&r.track), 0u);
  std::vector<uint8_t> want(2500);
  std::iota(want.begin(), want.end(), uint8_t(1));
  for (uint32_t i = 0; i < 1200; ++i) want.push_back(uint8_t(i));
  EXPECT_EQ(CollectingDriver::received, want);
}

TEST(SoundService, StopsWhenTheDriverIsNotReady) {
  RingFixture r(8192);
  CollectingDriver::Install(&r.track);
  r.Write(5000);
  CollectingDriver::ready_left = 2;
  PumpTracks(&r.track, 1, 1);
  EXPECT_EQ(CollectingDriver::commits.size(), 2u);
  EXPECT_EQ(RingBuffered(&r.track), 3000u);
}

}  // namespace
}  // namespace vexo
