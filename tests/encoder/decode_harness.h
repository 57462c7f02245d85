// Test helper: decodes the encoder's packets with the library's decoder (DecodeVideoFrame and
// FilterSliceSeams on a frame-buffer set owned here) and compares every frame with the encoder's
// reconstruction.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/video_encoder.h"
#include "support/psnr.h"
#include "video2/decoder.h"
#include "vexo.h"

namespace vexo::enc::testing {

// Plays an encoder's packets through the library decoder and keeps the pixels for a byte-by-byte
// comparison. The constructor allocates the planes and points the buffer set into them, so the
// decoder writes into memory this object owns. Decode takes the packets in coding order and moves
// the buffer ring on by one each time; FirstDifference and Plane then look at the buffer that call
// filled. The size passed in must be the padded one, because planes are compared whole.
class DecodeHarness {
 public:
  DecodeHarness(uint32_t lumaWidth, uint32_t lumaHeight, bool alpha, uint32_t buffers = 2, bool fifth = false) {
    set_ = {};
    set_.BufferCount = buffers;
    set_.LumaWidth = lumaWidth;
    set_.LumaHeight = lumaHeight;
    set_.ChromaWidth = lumaWidth / 2;
    set_.ChromaHeight = lumaHeight / 2;
    set_.CurrentBuffer = 0;
    for (uint32_t b = 0; b < buffers; ++b)
      for (int p = 0; p < 5; ++p) {
        if ((p == VEXO_PLANE_ALPHA && !alpha) || (p == VEXO_PLANE_FIFTH && !fifth)) continue;
        const bool full = p != VEXO_PLANE_CR && p != VEXO_PLANE_CB;
        const uint32_t w = full ? lumaWidth : lumaWidth / 2, h = full ? lumaHeight : lumaHeight / 2;
        store_[b][p].assign(size_t(w) * h, 0x5A);
        set_.Buffers[b][p].Data = store_[b][p].data();
        set_.Buffers[b][p].Wanted = 1;
        // The pitch equals the width, so a plane has no gaps between rows and can be compared as
        // one flat array.
        set_.Buffers[b][p].Pitch = w;
      }
    alpha_ = alpha;
    fifth_ = fifth;
  }

  // Decodes one packet over all slices in one call; returns the decoder's result.
  uint32_t Decode(const std::vector<uint8_t>& packet, bool key, const SliceTable& slices) {
    std::vector<uint8_t> seams(size_t(slices.SeamStride) * (slices.SliceCount > 1 ? slices.SliceCount - 1 : 1) + 64, 0);
    // The slice count sits from bit 4 up and the first slice, 0, in the low bits: three slices
    // give 0x30.
    const uint32_t flags = slices.SliceCount << 4;
    const uint32_t r = DecodeVideoFrame({.Set = &set_,
                                         .Packet = packet.data(),
                                         .PacketEnd = packet.data() + packet.size(),
                                         .Alpha = alpha_,
                                         .Fifth = fifth_,
                                         .KeyFrame = key,
                                         .Slices = &slices,
                                         .Range = flags,
                                         .SeamBuffer = seams.data()});
    FilterSliceSeams(&set_, &slices, seams.data());
    // The frame went into the buffer after CurrentBuffer, wrapping at the end: with two buffers
    // the targets run 1, 0, 1.
    last_ = set_.CurrentBuffer + 1 == set_.BufferCount ? 0 : set_.CurrentBuffer + 1;
    set_.CurrentBuffer = last_;
    return r;
  }

  // Index of the first differing byte of a plane against the reconstruction, or -1.
  long long FirstDifference(const ReconFrame& rec, int plane) const {
    const std::vector<uint8_t>& a = store_[last_][plane];
    const std::vector<uint8_t>& b = rec.planes[plane];
    // A size mismatch gives -2, so it cannot pass for equality (-1) or a byte index.
    if (a.size() != b.size()) return -2;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) return (long long)i;
    return -1;
  }

  const std::vector<uint8_t>& Plane(int p) const { return store_[last_][p]; }
  VexoFrameBufferSet& Set() { return set_; }

 private:
  VexoFrameBufferSet set_;
  std::vector<uint8_t> store_[3][5];
  uint32_t last_ = 0;
  bool alpha_ = false, fifth_ = false;
};

using vexo::test::LumaPsnr;

}  // namespace vexo::enc::testing
