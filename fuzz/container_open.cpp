// Fuzz target: whole movies through the public calls. The input is opened, played for a few
// frames (whole and split decoding), seeked, copied to RGBA and closed.
//
// Input byte 0 chooses how:
//   bits 0-1  how the movie is opened: 0 = memory image (VEXO_OPEN_FROM_MEMORY), 1 = through OS
//             file callbacks that read the input, no reader thread, 2 = the same with preload,
//             3 = the same with the background reader thread;
//   bit 7     0: the rest of the input is the movie;
//             1: one of a few valid movies made with the container writer (bits 4-5 choose it)
//                is damaged by the rest of the input: groups of 4 bytes (u16 position, operation,
//                value) flip, set or add to one byte, or cut the movie short.
// The playing steps take their numbers from byte 1 and 2 of the input.
//
// A memory image carries no length of its own: the game promises the whole file. The target keeps
// that promise by storing the image's real length in the header's file-size field.
//
// Setting VEXO_FUZZ_WRITE_SEEDS=<dir> writes the valid movies as ready-made inputs (raw form, each
// way of opening) into <dir> and exits; use them as the libFuzzer seed corpus.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/container.h"
#include "encoder/container_writer.h"
#include "encoder/test_card_movie.h"
#include "encoder/video_encoder.h"
#include "vexo.h"

using namespace vexo;

namespace {

std::vector<std::vector<uint8_t>> BuildTemplates() {
  std::vector<std::vector<uint8_t>> out;
  {
    // Encoder-made movie, 4 slices, key frames 1 and 3.
    enc::VideoEncoderSettings s;
    s.width = 64;
    s.height = 128;
    s.quality = 50;
    s.keyInterval = 2;
    s.sliceCode = 2;
    out.push_back(enc::MakeTestCardMovie(s, 4));
  }
  {
    // Two audio tracks, a 12-value colour block and extra words, spare index capacity.
    enc::VideoEncoderSettings s;
    s.width = 48;
    s.height = 32;
    s.quality = 30;
    s.keyInterval = 3;
    enc::VideoEncoder e(s);
    ContainerWriter w;
    w.SetVideo(s.width, s.height, 25, 1, Magic('V', 'X', '2', 'n'), e.HeaderFlags());
    w.SetColourBlock12({4096, 0, 0, 0, 4096, 0, 0, 0, 4096, -2048, 2048, 1024});
    w.SetExtraWords({1, 2, 3});
    w.SetIndexCapacity(9);
    w.AddTrack(0, 22050 | (1u << 31));
    w.AddTrack(7, 44100 | (1u << 28) | (1u << 29));
    for (uint32_t f = 0; f < 4; ++f) {
      const enc::EncodedFrame ef = e.Encode(enc::MakeTestCard(s.width, s.height, f));
      std::vector<std::vector<uint8_t>> audio = {std::vector<uint8_t>(8 + f, uint8_t(f)), {}};
      w.AddFrame(ef.packet, ef.key, audio);
    }
    out.push_back(w.Finish());
  }
  {
    // The oldest second-generation layout (two slices on the unrounded height), hand-made
    // packets.
    ContainerWriter w;
    w.SetVideo(40, 72, 30000, 1001, Magic('V', 'X', '2', 'f'));
    for (uint32_t f = 0; f < 3; ++f) {
      std::vector<uint8_t> packet(24 + 8 * f);
      for (size_t i = 0; i < packet.size(); ++i) packet[i] = uint8_t(f * 17 + i * 5);
      w.AddFrame(packet, f == 0);
    }
    out.push_back(w.Finish());
  }
  {
    // A first-generation container.
    ContainerWriter w;
    w.SetVideo(32, 24, 15, 1, Magic('V', 'X', 'O', 'i'));
    for (uint32_t f = 0; f < 2; ++f) w.AddFrame(std::vector<uint8_t>(16, uint8_t(f)), true);
    out.push_back(w.Finish());
  }
  return out;
}

const std::vector<std::vector<uint8_t>>& Templates() {
  static const std::vector<std::vector<uint8_t>> templates = BuildTemplates();
  return templates;
}

// OS file callbacks that read the current input.
struct MemoryFile {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t position = 0;
};
MemoryFile g_file;

uint32_t FileOpen(uint64_t* slot, const char*, uint64_t* size) {
  g_file.position = 0;
  slot[0] = 1;
  if (size) *size = g_file.size;
  return 1;
}
uint64_t FileRead(uint64_t*, void* dest, uint64_t bytes) {
  const uint64_t left = g_file.position < g_file.size ? g_file.size - g_file.position : 0;
  const uint64_t n = std::min(left, bytes);
  if (n) std::memcpy(dest, g_file.data + g_file.position, n);
  g_file.position += n;
  return n;
}
uint32_t FileSeek(uint64_t*, uint64_t position) {
  g_file.position = position;
  return 1;
}
uint32_t FileClose(uint64_t* slot) {
  slot[0] = 0;
  return 1;
}

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void WriteSeeds(const char* dir) {
  const auto& t = Templates();
  for (size_t i = 0; i < t.size(); ++i)
    for (uint8_t how = 0; how < 4; ++how) {
      const std::string path = std::string(dir) + "/movie" + std::to_string(i) + "_" + std::to_string(how);
      std::FILE* f = std::fopen(path.c_str(), "wb");
      if (!f) continue;
      std::fputc(how, f);
      std::fwrite(t[i].data(), 1, t[i].size(), f);
      std::fclose(f);
    }
}

// VEXO_FUZZ_VERBOSE=1 reports what each input did (for looking at a reproducer).
void Report(HVEXO h, uint32_t how) {
  static const bool verbose = std::getenv("VEXO_FUZZ_VERBOSE") != nullptr;
  if (!verbose) return;
  if (h)
    std::fprintf(stderr, "opened (way %u): %ux%u, %u frames\n", how, h->FrameWidth, h->FrameHeight, h->FrameCount);
  else
    std::fprintf(stderr, "not opened (way %u): %s\n", how, VexoGetError());
}

void Play(HVEXO h, uint8_t a, uint8_t b) {
  const uint32_t frames = h->FrameCount;
  for (uint32_t i = 0; i < 4; ++i) {
    if (i == 1) {
      // One frame split in quarters.
      VexoDoFramePlane(h, VEXO_FRAME_BEGIN);
      while (VexoDoFramePlane(h, VEXO_FRAME_SHARE_QUARTER)) {
      }
      VexoDoFramePlane(h, VEXO_FRAME_END);
    } else {
      VexoDoFrame(h);
    }
    VexoNextFrame(h);
  }
  VexoGoto(h, frames ? 1 + a % frames : 0, b & 3);
  VexoDoFrame(h);
  // The copy needs a buffer of the frame's size; keep that modest.
  const uint64_t pixels = uint64_t(h->FrameWidth) * h->FrameHeight;
  if (pixels && pixels <= (1u << 20)) {
    std::vector<uint8_t> rgba(pixels * 4);
    VexoCopyToBuffer(h, rgba.data(), int32_t(h->FrameWidth * 4), h->FrameHeight, 0, 0, VEXO_COPY_RGBA32);
  }
  VexoGoto(h, frames, 0);
  VexoDoFrame(h);
  VexoNextFrame(h);  // loops to frame 1
  VexoDoFrame(h);
  VexoSummary summary;
  VexoGetSummary(h, &summary);
  VexoRealtime realtime;
  VexoGetRealtime(h, &realtime, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool seeded = [] {
    if (const char* dir = std::getenv("VEXO_FUZZ_WRITE_SEEDS")) {
      WriteSeeds(dir);
      std::exit(0);
    }
    return true;
  }();
  (void)seeded;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const uint32_t how = mode & 3;
  std::vector<uint8_t> movie;
  if (mode & 0x80) {
    const auto& t = Templates();
    movie = t[((mode >> 4) & 3) % t.size()];
    for (size_t i = 1; i + 4 <= size && !movie.empty(); i += 4) {
      const size_t at = (size_t(data[i]) | size_t(data[i + 1]) << 8) % movie.size();
      const uint8_t value = data[i + 3];
      switch (data[i + 2] & 3) {
        case 0: movie[at] ^= value; break;
        case 1: movie[at] = value; break;
        case 2: movie[at] = uint8_t(movie[at] + value); break;
        case 3: if (value < 16) movie.resize(at); break;  // cut short now and then
      }
    }
  } else {
    movie.assign(data + 1, data + size);
  }
  const uint8_t a = size > 1 ? data[1] : 0, b = size > 2 ? data[2] : 0;

  // Buffers are sized from the header: leave out inputs that ask for more memory than a fuzzing
  // run has (frame buffers from the picture size, statistics rings from the frame rate, the
  // packet buffer from the largest packet size).
  if (movie.size() >= 36) {
    const uint32_t w = U32(movie, 20) & 0x7FFFFFFF;
    const uint32_t hgt = U32(movie, 24) & 0x7FFFFFFF;
    if (uint64_t(std::min(w, 0x8000u)) * std::min(hgt, 0x8000u) > (1u << 22)) return 0;
    const uint64_t rate = U32(movie, 28), divisor = U32(movie, 32);
    if (divisor && (rate + divisor / 2) / divisor > (1u << 20)) return 0;
    if (U32(movie, 12) > (1u << 26)) return 0;
  }

  HVEXO h = nullptr;
  if (how == 0) {
    // The memory image is a complete file: its header states its length.
    if (movie.size() < 44) return 0;
    const uint32_t stated = uint32_t(movie.size() - 8);
    std::memcpy(movie.data() + 4, &stated, 4);  // little-endian hosts
    // An exact-size copy, so that a read past the end is caught.
    std::vector<uint8_t> image(movie);
    uint8_t* exact = static_cast<uint8_t*>(std::malloc(image.size()));
    std::memcpy(exact, image.data(), image.size());
    h = VexoOpen(reinterpret_cast<const char*>(exact), VEXO_OPEN_FROM_MEMORY);
    Report(h, how);
    if (h) {
      Play(h, a, b);
      VexoClose(h);
    }
    std::free(exact);
  } else {
    g_file.data = movie.data();
    g_file.size = movie.size();
    VexoSetOSFileCallbacks(FileOpen, FileRead, FileSeek, FileClose);
    const uint32_t flags = how == 1 ? VEXO_OPEN_NO_THREAD_IO : how == 2 ? VEXO_OPEN_PRELOAD : 0;
    h = VexoOpen("fuzz input", flags);
    Report(h, how);
    if (h) {
      Play(h, a, b);
      VexoClose(h);
    }
    VexoSetOSFileCallbacks(nullptr, nullptr, nullptr, nullptr);
  }
  return 0;
}
