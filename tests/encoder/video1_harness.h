// Test helper: decodes first-generation packets with the library's decoder (DecodeFirstGenFrame on
// a frame-buffer set laid out as the library allocates one: luma pitch = luma width, chroma pitch
// rounded up to 16) and compares every plane with the encoder's reconstruction.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "encoder/video1_encoder.h"
#include "support/psnr.h"
#include "video1/decoder.h"
#include "vexo.h"

namespace vexo::enc::testing {

class Gen1Harness {
 public:
  Gen1Harness(const Gen1Reconstruction& geometry, bool alpha, char revision, uint32_t buffers = 2)
      : alpha_(alpha), revision_(revision) {
    set_.BufferCount = buffers;
    set_.LumaWidth = geometry.width[0];
    set_.LumaHeight = geometry.height[0];
    set_.ChromaWidth = geometry.width[1];
    set_.ChromaHeight = geometry.height[1];
    for (uint32_t b = 0; b < buffers; ++b)
      for (int p = 0; p < (alpha ? 4 : 3); ++p) {
        const bool chroma = p == 1 || p == 2;
        const uint32_t pitch = chroma ? (set_.ChromaWidth + 15) & ~15u : set_.LumaWidth;
        const uint32_t rows = chroma ? set_.ChromaHeight : set_.LumaHeight;
        store_[b][p].assign(size_t(pitch) * rows, uint8_t(0x5A + b));
        set_.Buffers[b][p].Data = store_[b][p].data();
        set_.Buffers[b][p].Wanted = 1;
        set_.Buffers[b][p].Pitch = pitch;
      }
    scratch_.resize(video1::FirstGenStateScratchSize(set_.LumaWidth));
    video1::SetUpFirstGenState(state_, set_.LumaWidth, scratch_.data());
  }

  // Decodes one packet, the whole frame in one call (or luma and chroma in two calls, in either
  // order, when split); returns the decoder's result.
  uint32_t Decode(const std::vector<uint8_t>& packet, bool split = false, bool chromaFirst = false) {
    const uint32_t whole = (revision_ == 'f' || revision_ == 'g' || revision_ == 'h') ? video1::kFlagWholeFrames : 0;
    const uint32_t alpha = alpha_ ? video1::kFlagAlpha : 0;
    video1::FirstGenFrameParams params;
    params.Set = &set_;
    params.Packet = packet.data();
    params.PacketEnd = packet.data() + packet.size();
    params.State = &state_;
    params.HeaderFlags = alpha_ ? video1::kHeaderAlpha : 0;
    params.Revision = video1::FirstGenMarker(revision_);
    uint32_t r = 0;
    if (!split) {
      params.DecodeFlags = whole | alpha;
      r = video1::DecodeFirstGenFrame(params);
    } else {
      const uint32_t lumaOnly = whole | video1::kFlagSkipChroma, chromaOnly = whole | video1::kFlagSkipLuma | alpha;
      for (uint32_t f : chromaFirst ? std::vector<uint32_t>{chromaOnly, lumaOnly} : std::vector<uint32_t>{lumaOnly, chromaOnly}) {
        params.DecodeFlags = f;
        r = std::max(r, video1::DecodeFirstGenFrame(params));
      }
    }
    last_ = set_.CurrentBuffer + 1 == set_.BufferCount ? 0 : set_.CurrentBuffer + 1;
    set_.CurrentBuffer = last_;
    return r;
  }

  // First differing (x, y) of a plane against the reconstruction as "x,y", or "" when equal.
  std::string Difference(const Gen1Reconstruction& rec, int p) const {
    const VexoPlane& plane = set_.Buffers[last_][p];
    for (uint32_t y = 0; y < rec.height[p]; ++y)
      for (uint32_t x = 0; x < rec.width[p]; ++x)
        if (plane.Data[size_t(y) * plane.Pitch + x] != rec.planes[p][size_t(y) * rec.width[p] + x])
          return std::to_string(x) + "," + std::to_string(y);
    return "";
  }

  const VexoPlane& Plane(int p) const { return set_.Buffers[last_][p]; }

 private:
  VexoFrameBufferSet set_{};
  std::vector<uint8_t> store_[3][5];
  std::vector<uint8_t> scratch_;
  video1::FirstGenState state_{};
  uint32_t last_ = 0;
  bool alpha_;
  char revision_;
};

using vexo::test::PlanePsnr;

}  // namespace vexo::enc::testing
