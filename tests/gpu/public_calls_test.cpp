// GPU data mode through the public calls, as a game sets it up: the info call, buffers of the
// sizes it reports, registration; then every frame decoded whole (VexoDoFrame) or split by
// begin / claims / end on two threads (VexoDoFramePlane), reconstructed from the GPU data and
// compared with the encoder's reconstruction (which pixel-mode decoding reproduces bit for bit).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "gpu_reference/gpu_buffers.h"
#include "gpu_reference/reconstruct.h"
#include "public_api/movie_fixture.h"

namespace vexo {
namespace {

using public_api::EncodedMovie;
using public_api::GetMovie;
using public_api::MovieCase;
using public_api::Player;
using public_api::Source;

// A movie opened without frame buffers, with GPU data buffers registered through the public calls.
class GpuPlayer {
 public:
  GpuPlayer(const EncodedMovie& mv, uint32_t flags) : player_(mv.image, Source::kMemory, false, flags) {
    VexoGpuData info{};
    if (!player_ || VexoGetGPUDataBuffersInfo(player_.h(), &info) != 1) return;
    buffers_ = std::make_unique<gpuref::GpuDataBuffers>(gpuref::LayoutFromInfo(info), info.ScanTable);
    VexoRegisterGPUDataBuffers(player_.h(), buffers_->Record());
    const bool alpha = info.DataSize[3] != 0;
    recon_ = std::make_unique<gpuref::GpuReconstructor>(info.GpuWidth, info.GpuHeight, alpha, false);
  }
  explicit operator bool() const { return recon_ != nullptr; }
  HVEXO h() const { return player_.h(); }
  VexoGpuData& Record() { return *buffers_->Record(); }

  // Reconstructs the frame from the GPU data; the first difference with `want`, empty if none.
  std::string Compare(const public_api::Planes& want, uint32_t planes) {
    if (!recon_->Reconstruct(Record())) return "incomplete GPU data";
    for (uint32_t p = 0; p < planes; ++p) {
      const uint8_t* got = recon_->Plane(p);
      const uint32_t pitch = recon_->Pitch(p), rows = recon_->Rows(p);
      if (got == nullptr || want.p[p].size() != size_t(pitch) * rows) return "plane " + std::to_string(p) + " size";
      for (size_t i = 0; i < want.p[p].size(); ++i)
        if (got[i] != want.p[p][i])
          return "plane " + std::to_string(p) + " at " + std::to_string(i % pitch) + "," + std::to_string(i / pitch);
    }
    return "";
  }

 private:
  std::unique_ptr<gpuref::GpuDataBuffers> buffers_;  // outlives the movie (closed first)
  std::unique_ptr<gpuref::GpuReconstructor> recon_;
  Player player_;
};

// Begin, claims of share/24 of the slices on two threads at once, end.
void DecodeSplit(HVEXO h, uint32_t shareA, uint32_t shareB) {
  ASSERT_EQ(VexoDoFramePlane(h, 0x100), 1);
  std::atomic<int> go{0};
  auto work = [&](uint32_t share) {
    go.fetch_add(1);
    while (go.load() < 2) std::this_thread::yield();
    while (VexoDoFramePlane(h, share)) {
    }
  };
  std::thread a(work, shareA), b(work, shareB);
  a.join();
  b.join();
  ASSERT_EQ(VexoDoFramePlane(h, 0x200), 1);
}

TEST(GpuPublicCalls, WholeAndSplitFramesEqualPixelDecoding) {
  const MovieCase cases[] = {
      {160, 144, 10, 1, 4, 70, true},   // 3 slices, coded alpha, keys 1, 5, 9
      {200, 136, 8, 2, 6, 85, false},   // 4 slices, width and height not multiples of 32
      {256, 256, 6, 3, 8, 60, false},   // 8 slices of one macroblock row each
  };
  for (const MovieCase& c : cases) {
    const EncodedMovie& mv = GetMovie(c);
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", " + std::to_string(mv.sliceCount) +
                 " slices");
    const uint32_t flags = VEXO_OPEN_NO_FRAME_BUFFERS | (c.alpha ? VEXO_OPEN_ALPHA : 0);
    GpuPlayer whole(mv, flags), split(mv, flags);
    ASSERT_TRUE(whole && split);
    for (uint32_t f = 1; f <= c.frames; ++f) {
      SCOPED_TRACE("frame " + std::to_string(f));
      whole.Record().FrameDone = 0;
      split.Record().FrameDone = 0;
      VexoDoFrame(whole.h());
      DecodeSplit(split.h(), f % 2 ? 4 : 2, 5);
      if (HasFatalFailure()) return;
      ASSERT_EQ(whole.Record().FrameDone, 1u);
      ASSERT_EQ(split.Record().FrameDone, 1u);
      ASSERT_EQ(whole.Compare(mv.recon[f - 1], c.alpha ? 4 : 3), "");
      ASSERT_EQ(split.Compare(mv.recon[f - 1], c.alpha ? 4 : 3), "") << "(split on two threads)";
      VexoNextFrame(whole.h());
      VexoNextFrame(split.h());
    }
  }
}

// Registering a frame-buffer set ends GPU data mode: the next frame leaves the GPU data alone.
TEST(GpuPublicCalls, FrameBuffersEndGpuDataMode) {
  const EncodedMovie& mv = GetMovie({160, 144, 4, 1, 4, 70, false});
  GpuPlayer gpu(mv, VEXO_OPEN_NO_FRAME_BUFFERS);
  ASSERT_TRUE(gpu);
  VexoDoFrame(gpu.h());
  ASSERT_EQ(gpu.Record().FrameDone, 1u);
  VexoNextFrame(gpu.h());

  VexoFrameBufferSet set{};
  VexoGetFrameBuffersInfo(gpu.h(), &set);
  std::vector<uint8_t> memory[3];
  for (int p = 0; p < 3; ++p) {
    const bool chroma = p != VEXO_PLANE_Y;
    const uint32_t w = chroma ? set.ChromaWidth : set.LumaWidth, h = chroma ? set.ChromaHeight : set.LumaHeight;
    memory[p].assign(size_t(w) * h * set.BufferCount, 0);
    for (uint32_t b = 0; b < set.BufferCount; ++b) set.Buffers[b][p] = {memory[p].data() + size_t(w) * h * b, 1, w};
  }
  gpu.Record().FrameDone = 0;
  gpu.Record().FilterStrength = 0xDEAD;
  VexoRegisterFrameBuffers(gpu.h(), &set);
  VexoDoFrame(gpu.h());
  EXPECT_EQ(gpu.h()->PreviousFrame, 2u);
  EXPECT_EQ(gpu.Record().FrameDone, 0u);
  EXPECT_EQ(gpu.Record().FilterStrength, 0xDEADu);
}

}  // namespace
}  // namespace vexo
