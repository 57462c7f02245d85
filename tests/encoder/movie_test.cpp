// Whole movies: the encoder's packets in a container, opened from memory and played through the
// public calls, give the encoder's reconstruction frame by frame.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/container.h"
#include "core/movie.h"
#include "encoder/container_writer.h"
#include "encoder/test_card_movie.h"
#include "encoder/video_encoder.h"
#include "vexo.h"

namespace vexo::enc {
namespace {

// Encodes a test card into a complete movie in memory, then plays it through the public calls and
// checks each decoded plane against what the encoder reconstructed. Reconstructions are collected
// while encoding and indexed by frame during playback, so both sides must run in the same order.
// One case is opaque and the other carries alpha, with different slice codes.
TEST(EncoderMovie, PlaysBackAsReconstructed) {
  struct Case {
    uint32_t width, height, frames;
    bool alpha;
    int sliceCode;
  } cases[] = {{176, 144, 12, false, 1}, {96, 80, 10, true, 3}};
  for (const Case& c : cases) {
    VideoEncoderSettings s;
    s.width = c.width, s.height = c.height, s.alpha = c.alpha, s.sliceCode = c.sliceCode, s.keyInterval = 5;
    VideoEncoder enc(s);
    std::vector<ReconFrame> recon;
    TestCardOptions o;
    o.alpha = c.alpha;
    o.cutInterval = 7;
    // The callback stores a copy of each reconstruction, because the encoder goes on to the next
    // frame before playback starts.
    const std::vector<uint8_t> movie =
        EncodeTestCardMovie(enc, c.frames, o, [&](const Picture&, bool) { recon.push_back(enc.Reconstruction()); });
    HVEXO h = VexoOpen(reinterpret_cast<const char*>(movie.data()),
                       VEXO_OPEN_FROM_MEMORY | VEXO_OPEN_NO_THREAD_IO | (c.alpha ? VEXO_OPEN_ALPHA : 0u));
    ASSERT_NE(h, nullptr) << VexoGetError();
    ASSERT_EQ(h->FrameCount, c.frames);
    for (uint32_t f = 0; f < c.frames; ++f) {
      VexoDoFrame(h);
      // PreviousFrame counts from 1, so it reads 1 after the first decode, where f is 0.
      ASSERT_EQ(h->PreviousFrame, f + 1);
      // The movie's own set: CurrentBuffer names the buffer of the frame just decoded.
      const VexoFrameBufferSet& set = *ToMovie(h)->FrameBufferSet;
      const ReconFrame& r = recon[f];
      for (int p = 0; p < (c.alpha ? 4 : 3); ++p) {
        const VexoPlane& plane = set.Buffers[set.CurrentBuffer][p];
        ASSERT_NE(plane.Data, nullptr) << "plane " << p;
        // Rows are compared one at a time because the player's pitch may differ from the
        // reconstruction's.
        const uint32_t pitch = r.Pitch(p), rows = (p == 1 || p == 2) ? r.lumaHeight / 2 : r.lumaHeight;
        for (uint32_t y = 0; y < rows; ++y)
          ASSERT_EQ(0, std::memcmp(plane.Data + size_t(y) * plane.Pitch, r.planes[p].data() + size_t(y) * pitch, pitch))
              << c.width << "x" << c.height << " frame " << f + 1 << " plane " << p << " row " << y;
      }
      VexoNextFrame(h);
    }
    VexoClose(h);
  }
}

}  // namespace
}  // namespace vexo::enc
