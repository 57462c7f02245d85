// Whole movies made in memory by the video encoder and the container writer, together with the
// encoder's reconstruction of every frame and the source pictures, and small helpers that read
// a decoded frame back out of a frame-buffer set.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "core/container.h"
#include "encoder/container_writer.h"
#include "encoder/test_card_movie.h"
#include "encoder/video_encoder.h"
#include "support/psnr.h"
#include "vexo.h"

namespace vexo::public_api {

struct MovieCase {
  uint32_t width, height, frames;
  int sliceCode;          // 0..3 = 2, 3, 4, 8 slices (frames of 128 rows and more)
  uint32_t keyInterval;
  int quality;
  bool alpha = false;  // code an alpha plane
  enc::TestCardMotion motion = enc::TestCardMotion::kMoving;
};

// The decoded planes of one frame, packed (pitch = plane width): Y, cR, cB and alpha (empty
// when the movie has none).
struct Planes {
  std::vector<uint8_t> p[4];
  bool operator==(const Planes& o) const {
    return p[0] == o.p[0] && p[1] == o.p[1] && p[2] == o.p[2] && p[3] == o.p[3];
  }
};

struct EncodedMovie {
  MovieCase c{};
  uint32_t lumaWidth = 0, lumaHeight = 0;
  std::vector<uint8_t> image;           // the whole container file
  std::vector<Planes> recon;            // encoder reconstruction per frame (index = frame - 1)
  std::vector<enc::Picture> source;     // pictures the encoder was given
  std::vector<bool> key;                // key-frame flag per frame
  uint32_t sliceCount = 0;
  ContainerLayout layout{};             // where header, index and packets lie in the image
};

inline const EncodedMovie& GetMovie(const MovieCase& c) {
  static std::map<std::tuple<uint32_t, uint32_t, uint32_t, int, uint32_t, int, bool, int>, std::unique_ptr<EncodedMovie>>
      cache;
  auto k = std::make_tuple(c.width, c.height, c.frames, c.sliceCode, c.keyInterval, c.quality, c.alpha, int(c.motion));
  auto it = cache.find(k);
  if (it != cache.end()) return *it->second;
  auto m = std::make_unique<EncodedMovie>();
  m->c = c;
  enc::VideoEncoderSettings s;
  s.width = c.width;
  s.height = c.height;
  s.quality = c.quality;
  s.keyInterval = c.keyInterval;
  s.sliceCode = c.sliceCode;
  s.alpha = c.alpha;
  enc::VideoEncoder e(s);
  enc::TestCardOptions o;
  o.motion = c.motion;
  o.cutInterval = 0;
  o.alpha = c.alpha;
  m->image = enc::EncodeTestCardMovie(
      e, c.frames, o,
      [&](const enc::Picture& source, bool key) {
        m->source.push_back(source);
        m->key.push_back(key);
        const enc::ReconFrame& r = e.Reconstruction();
        m->lumaWidth = r.lumaWidth;
        m->lumaHeight = r.lumaHeight;
        Planes pl;
        for (int p = 0; p < (c.alpha ? 4 : 3); ++p) pl.p[p] = r.planes[p];
        m->recon.push_back(std::move(pl));
      },
      &m->layout);
  m->sliceCount = e.Slices().SliceCount;
  return *(cache[k] = std::move(m));
}

// Index entry i (frame i + 1 starts there; low two bits are flags) of a movie image.
inline uint32_t IndexEntry(const EncodedMovie& mv, uint32_t i) { return GetU32(mv.image, mv.layout.IndexOffset + 4 * i); }

// A public record field that the background reader thread may write (ReadFailed), read the way
// a game on another thread must read it.
inline uint32_t SharedField(const uint32_t& field) { return __atomic_load_n(&field, __ATOMIC_ACQUIRE); }

// Copies plane p of buffer b of a set into a packed vector.
inline std::vector<uint8_t> ReadPlane(const VexoFrameBufferSet& set, uint32_t b, int p) {
  const bool chroma = p == VEXO_PLANE_CR || p == VEXO_PLANE_CB;
  const uint32_t w = chroma ? set.ChromaWidth : set.LumaWidth;
  const uint32_t h = chroma ? set.ChromaHeight : set.LumaHeight;
  const VexoPlane& pl = set.Buffers[b][p];
  std::vector<uint8_t> out(size_t(w) * h);
  if (!pl.Data) return {};
  for (uint32_t y = 0; y < h; ++y) std::memcpy(out.data() + size_t(y) * w, pl.Data + size_t(y) * pl.Pitch, w);
  return out;
}

inline Planes ReadFrame(const VexoFrameBufferSet& set, uint32_t b) {
  Planes out;
  for (int p = 0; p < 4; ++p) out.p[p] = ReadPlane(set, b, p);
  return out;
}

using vexo::test::LumaPsnr;

// A movie written to a temporary file, removed again at the end of the scope.
class TempMovieFile {
 public:
  explicit TempMovieFile(const std::vector<uint8_t>& bytes) {
    static std::atomic<uint32_t> counter{0};
    path_ = (std::filesystem::temp_directory_path() /
             ("vexo_api_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".vx2"))
                .string();
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    if (f) {
      if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }
  ~TempMovieFile() { std::filesystem::remove(path_); }
  TempMovieFile(const TempMovieFile&) = delete;
  TempMovieFile& operator=(const TempMovieFile&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A memory image copied into a block of exactly its own size, so that a read past its end is
// seen by the address sanitizer.
class ExactImage {
 public:
  explicit ExactImage(const std::vector<uint8_t>& bytes) : bytes_(new uint8_t[bytes.size()]), size_(bytes.size()) {
    std::memcpy(bytes_.get(), bytes.data(), bytes.size());
  }
  const char* Name() const { return reinterpret_cast<const char*>(bytes_.get()); }
  size_t Size() const { return size_; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_;
};

enum class Source { kMemory, kFile, kFileNoThread, kFilePreload };

inline const char* SourceName(Source s) {
  switch (s) {
    case Source::kMemory: return "memory";
    case Source::kFile: return "file";
    case Source::kFileNoThread: return "file, no reader thread";
    case Source::kFilePreload: return "file, preload";
  }
  return "?";
}

// One open movie and the frame buffers it decodes into: the library's own, or three buffers
// registered by the test with a pitch wider than the plane.
class Player {
 public:
  // ioSize != 0 opens with VexoOpenWithOptions and that read-buffer size (VEXO_OPEN_IO_SIZE).
  Player(const std::vector<uint8_t>& movie, Source src, bool registered, uint32_t extraFlags = 0,
         uint64_t ioSize = 0)
      : registered_(registered) {
    uint32_t flags = extraFlags | (registered ? VEXO_OPEN_NO_FRAME_BUFFERS : 0);
    switch (src) {
      case Source::kMemory:
        image_ = std::make_unique<ExactImage>(movie);
        h_ = VexoOpen(image_->Name(), flags | VEXO_OPEN_FROM_MEMORY);
        break;
      case Source::kFile:
      case Source::kFileNoThread:
      case Source::kFilePreload:
        file_ = std::make_unique<TempMovieFile>(movie);
        if (src == Source::kFileNoThread) flags |= VEXO_OPEN_NO_THREAD_IO;
        if (src == Source::kFilePreload) flags |= VEXO_OPEN_PRELOAD;
        if (ioSize) {
          VexoOpenOptions options{};
          options.RateOverride = 0xFFFFFFFFu;
          options.ReadBufferSize = ioSize;
          h_ = VexoOpenWithOptions(file_->Path().c_str(), &options, flags | VEXO_OPEN_IO_SIZE);
        } else {
          h_ = VexoOpen(file_->Path().c_str(), flags);
        }
        break;
    }
    if (!h_) {
      ADD_FAILURE() << "open (" << SourceName(src) << ") failed: " << VexoGetError();
      return;
    }
    own_ = {};
    VexoGetFrameBuffersInfo(h_, &own_);
    if (registered) {
      own_.BufferCount = 3;
      own_.CurrentBuffer = 0;
      const bool alpha = own_.Buffers[0][VEXO_PLANE_ALPHA].Wanted != 0;
      for (uint32_t b = 0; b < 3; ++b)
        for (int p = 0; p < (alpha ? 4 : 3); ++p) {
          const bool chroma = p == VEXO_PLANE_CR || p == VEXO_PLANE_CB;
          const uint32_t w = chroma ? own_.ChromaWidth : own_.LumaWidth;
          const uint32_t hgt = chroma ? own_.ChromaHeight : own_.LumaHeight;
          const uint32_t pitch = w + 64;
          store_[b][p].assign(size_t(pitch) * hgt, 0xCC);
          own_.Buffers[b][p] = {store_[b][p].data(), 1, pitch};
        }
      for (uint32_t b = 0; b < 3; ++b) {
        if (!alpha) own_.Buffers[b][VEXO_PLANE_ALPHA] = {};
        own_.Buffers[b][VEXO_PLANE_FIFTH] = {};
      }
      VexoRegisterFrameBuffers(h_, &own_);
    }
  }
  ~Player() { VexoClose(h_); }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  HVEXO h() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

  // Call after each finished frame when the library owns the buffers (the set record that the
  // game can read does not follow the rotation): the current buffer moves on by one.
  void FrameEnded() {
    if (!registered_) current_ = (current_ + 1) % own_.BufferCount;
  }
  uint32_t Current() const { return registered_ ? own_.CurrentBuffer : current_; }
  Planes Decoded() const { return ReadFrame(own_, Current()); }

  std::vector<uint8_t> Rgba() const {
    std::vector<uint8_t> out(size_t(h_->FrameWidth) * h_->FrameHeight * 4, 0);
    VexoCopyToBuffer(h_, out.data(), int32_t(h_->FrameWidth * 4), h_->FrameHeight, 0, 0, VEXO_COPY_RGBA32);
    return out;
  }

 private:
  HVEXO h_ = nullptr;
  bool registered_;
  uint32_t current_ = 0;
  VexoFrameBufferSet own_{};
  std::vector<uint8_t> store_[3][4];
  std::unique_ptr<ExactImage> image_;
  std::unique_ptr<TempMovieFile> file_;
};

// Index of the first differing plane and byte, for messages.
inline std::string Difference(const Planes& got, const Planes& want) {
  for (int p = 0; p < 4; ++p) {
    if (got.p[p].size() != want.p[p].size())
      return "plane " + std::to_string(p) + " size " + std::to_string(got.p[p].size()) + " vs " +
             std::to_string(want.p[p].size());
    for (size_t i = 0; i < got.p[p].size(); ++i)
      if (got.p[p][i] != want.p[p][i])
        return "plane " + std::to_string(p) + " byte " + std::to_string(i) + ": " + std::to_string(got.p[p][i]) +
               " vs " + std::to_string(want.p[p][i]);
  }
  return "identical";
}

}  // namespace vexo::public_api
