// Fixture movies built in code, temporary files, OS file callbacks that count what the reader
// does, and a play-through check shared by the player-core tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/container.h"
#include "core/globals.h"
#include "core/movie.h"
#include "encoder/container_writer.h"
#include "io/os_file.h"
#include "vexo.h"

namespace vexo::test {

struct MovieSpec {
  uint32_t frames = 12;
  uint32_t rate = 30, divisor = 1;
  uint32_t width = 64, height = 32;
  uint32_t revision = Magic('V', 'X', '2', 'f');
  uint32_t header_flags = 0;
  std::set<uint32_t> keys = {1};   // key frames (1-based)
  uint32_t tracks = 0;             // audio tracks (IDs 0, 1, ...), empty payloads
  uint32_t video_bytes = 1000;     // video bytes of frame 1; frame f has video_bytes + 13 * (f % 7)
};

// Video bytes of frame f: the frame number, then a pattern that depends on f and the position.
inline std::vector<uint8_t> VideoBytes(const MovieSpec& s, uint32_t f) {
  std::vector<uint8_t> v(s.video_bytes + 13 * (f % 7));
  for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(f * 31 + i * 7 + (i >> 8));
  v[0] = uint8_t(f);
  v[1] = uint8_t(f >> 8);
  return v;
}

inline std::vector<uint8_t> BuildMovie(const MovieSpec& s) {
  ContainerWriter w;
  w.SetVideo(s.width, s.height, s.rate, s.divisor, s.revision, s.header_flags);
  for (uint32_t t = 0; t < s.tracks; ++t) w.AddTrack(t, 22050 | kTrackPlayable31);
  for (uint32_t f = 1; f <= s.frames; ++f) {
    std::vector<std::vector<uint8_t>> audio(s.tracks);
    w.AddFrame(VideoBytes(s, f), s.keys.count(f) != 0, audio);
  }
  return w.Finish();
}

// The video part of the current packet equals what the fixture wrote for that frame.
inline bool PacketMatches(HVEXO h, const MovieSpec& s) {
  Movie* m = ToMovie(h);
  std::vector<uint8_t> want = VideoBytes(s, m->CurrentFrame);
  uint32_t audio = 4 * s.tracks;
  if (m->FrameSize < audio + want.size() || !m->FrameData) return false;
  return std::memcmp(m->FrameData + audio, want.data(), want.size()) == 0;
}

class TempFile {
 public:
  explicit TempFile(const std::vector<uint8_t>& bytes, size_t prefix = 0) {
    static std::atomic<uint32_t> counter{0};
    path_ = (std::filesystem::temp_directory_path() /
             ("vexo_core_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".vx2"))
                .string();
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    std::vector<uint8_t> junk(prefix, 0xA5);
    if (prefix) std::fwrite(junk.data(), 1, prefix, f);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  ~TempFile() { std::filesystem::remove(path_); }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// OS file callbacks that count opens, closes and reads (with their sizes) and then call the
// defaults. Installed for the lifetime of the object.
struct FileCounters {
  std::atomic<uint32_t> opens{0}, closes{0}, reads{0}, seeks{0};
  std::atomic<bool> fail_reads{false};  // every read returns nothing while set
  std::mutex mutex;
  std::vector<uint64_t> read_sizes;
};
inline FileCounters* g_counters = nullptr;

inline uint32_t CountingOpen(uint64_t* slot, const char* name, uint64_t* size) {
  uint32_t r = DefaultFileOpen(slot, name, size);
  if (r) g_counters->opens++;
  return r;
}
inline uint64_t CountingRead(uint64_t* slot, void* dest, uint64_t bytes) {
  g_counters->reads++;
  {
    std::lock_guard<std::mutex> lock(g_counters->mutex);
    g_counters->read_sizes.push_back(bytes);
  }
  if (g_counters->fail_reads) return 0;
  return DefaultFileRead(slot, dest, bytes);
}
inline uint32_t CountingSeek(uint64_t* slot, uint64_t position) {
  g_counters->seeks++;
  return DefaultFileSeek(slot, position);
}
inline uint32_t CountingClose(uint64_t* slot) {
  g_counters->closes++;
  return DefaultFileClose(slot);
}

class CountingFiles {
 public:
  CountingFiles() {
    g_counters = &counters;
    VexoSetOSFileCallbacks(CountingOpen, CountingRead, CountingSeek, CountingClose);
  }
  ~CountingFiles() {
    VexoSetOSFileCallbacks(nullptr, nullptr, nullptr, nullptr);
    g_counters = nullptr;
  }
  uint32_t ReadsOf(uint64_t size) {
    std::lock_guard<std::mutex> lock(counters.mutex);
    uint32_t n = 0;
    for (uint64_t s : counters.read_sizes) n += s == size;
    return n;
  }
  FileCounters counters;
};

// Plays every frame from the current one (frame 1 after the open) to the end, checks each
// packet, and steps once more to come back to frame 1.
inline void PlayThrough(HVEXO h, const MovieSpec& s) {
  ASSERT_EQ(h->CurrentFrame, 1u);
  for (uint32_t f = 1; f <= s.frames; ++f) {
    ASSERT_EQ(h->CurrentFrame, f);
    VexoDoFrame(h);
    ASSERT_EQ(h->ReadFailed, 0u) << "frame " << f;
    ASSERT_EQ(h->PreviousFrame, f);
    ASSERT_TRUE(PacketMatches(h, s)) << "frame " << f;
    VexoNextFrame(h);
  }
  EXPECT_EQ(h->CurrentFrame, 1u);
  VexoDoFrame(h);
  EXPECT_EQ(h->PreviousFrame, 1u);
  EXPECT_TRUE(PacketMatches(h, s));
}

}  // namespace vexo::test
