// Test helper: GPU data decoding of a movie's video packets into buffers sized as a game sizes
// them, split into slice ranges on one or two threads, and the reconstruction of each frame from
// the GPU data, compared with pixel-mode planes.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/frame_buffers.h"
#include "core/movie.h"
#include "gpu_reference/gpu_buffers.h"
#include "gpu_reference/reconstruct.h"
#include "video2/decoder.h"
#include "video2/gpu_data.h"

namespace vexo::testing {

class GpuHarness {
 public:
  GpuHarness(uint32_t frameWidth, uint32_t frameHeight, bool alpha, bool fifth)
      : layout_(MakeGpuDataLayout(frameWidth, frameHeight, alpha, fifth)),
        buffers_(layout_, kGpuScanTable),
        recon_(layout_.width, layout_.height, alpha, fifth),
        alpha_(alpha),
        fifth_(fifth) {}

  // Decodes every slice of a packet: in one call (share 24) or in claims of share/24 of the
  // slices, on `threads` threads (1 or 2). Returns the smallest result of the calls.
  uint32_t Decode(const std::vector<uint8_t>& packet, bool key, const SliceTable& slices, uint32_t share = 24,
                  int threads = 1) {
    const uint32_t n = slices.SliceCount;
    const uint32_t c = std::max(1u, (24 + share * n - 1) / 24);
    std::atomic<uint32_t> next{0}, result{1};
    auto work = [&] {
      for (;;) {
        const uint32_t start = next.fetch_add(c);
        if (start >= n) return;
        if (DecodeRange(packet, key, slices, start, std::min(c, n - start)) == 0) result = 0;
      }
    };
    if (threads == 1) {
      work();
    } else {
      std::thread t(work);
      work();
      t.join();
    }
    return result;
  }

  uint32_t DecodeRange(const std::vector<uint8_t>& packet, bool key, const SliceTable& slices, uint32_t first,
                       uint32_t count) {
    FrameDecodeParams params;
    params.Gpu = buffers_.Record();
    params.GpuLayout = layout_;
    params.Packet = packet.data();
    params.PacketEnd = packet.data() + packet.size();
    params.Alpha = alpha_;
    params.Fifth = fifth_;
    params.KeyFrame = key;
    params.Slices = &slices;
    params.Range = first | (count << 4);
    return DecodeVideoFrame(params);
  }

  bool Reconstruct() { return recon_.Reconstruct(*buffers_.Record()); }

  // First difference between the reconstruction's plane p and a pixel-mode plane (pitch = its
  // width) over the picture rows, as "x,y: a vs b"; empty when equal.
  std::string Compare(const uint8_t* pixels, uint32_t pitch, uint32_t p) const {
    const uint8_t* mine = recon_.Plane(p);
    if (mine == nullptr) return "no plane";
    const uint32_t w = recon_.Pitch(p);
    for (uint32_t y = 0; y < recon_.Rows(p); ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t a = mine[size_t(y) * w + x], b = pixels[size_t(y) * pitch + x];
        if (a != b)
          return std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(a) + " vs " + std::to_string(b);
      }
    return "";
  }

  const GpuDataLayout& Layout() const { return layout_; }
  gpuref::GpuDataBuffers& Buffers() { return buffers_; }
  VexoGpuData& Record() { return *buffers_.Record(); }
  gpuref::GpuReconstructor& Recon() { return recon_; }

 private:
  GpuDataLayout layout_;
  gpuref::GpuDataBuffers buffers_;
  gpuref::GpuReconstructor recon_;
  bool alpha_, fifth_;
};

}  // namespace vexo::testing
