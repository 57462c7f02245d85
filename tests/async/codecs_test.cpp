// The decode threads run every kind of frame the decode driver runs: first-generation movies
// (split into their luma and chroma ranges, and revisions that decode whole frames only) and
// second-generation movies in GPU data mode, each equal to VexoDoFrame frame by frame.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "encoder/container_writer.h"
#include "encoder/test_card_movie.h"
#include "encoder/video1_encoder.h"
#include "gpu_reference/gpu_buffers.h"
#include "gpu_reference/reconstruct.h"
#include "public_api/movie_fixture.h"

namespace vexo::public_api {
namespace {

// Plays each movie through two players in lockstep, one decoding in the calling thread and the
// other on decode threads 0 to 2, and compares them after every frame. The fixture starts the
// threads before a test body runs and stops them after its players are destroyed, so no movie
// outlives the threads it uses. Ordinary movies are compared by their decoded planes, GPU data
// movies by the pictures rebuilt from their buffers.
const int32_t kThreads[3] = {0, 1, 2};

class AsyncCodecs : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int32_t n : kThreads) ASSERT_EQ(VexoStartAsyncThread(n), 1u);
  }
  void TearDown() override {
    // The stop is requested before it is waited for. EXPECT rather than ASSERT lets the wait run
    // even if the request fails.
    EXPECT_EQ(VexoRequestStopAsyncThreadsMulti(kThreads, 3), 1u);
    EXPECT_EQ(VexoWaitStopAsyncThreadsMulti(kThreads, 3), 1u);
  }
};

std::vector<uint8_t> FirstGenMovie(char revision, uint32_t width, uint32_t height, uint32_t frames, bool alpha) {
  enc::Gen1EncoderSettings s;
  s.width = width;
  s.height = height;
  s.revision = revision;
  s.alpha = alpha;
  // Shorter than the six frames the test asks for, so the movie runs past one key interval.
  s.keyInterval = 5;
  enc::TestCardOptions o;
  o.alpha = alpha;
  return enc::MakeTestCardMovie(s, frames, o);
}

TEST_F(AsyncCodecs, FirstGenerationFramesEqualVexoDoFrame) {
  struct Case {
    char revision;
    bool alpha;
    bool whole;  // the open marks revisions f, g and h as whole-frame only
  };
  for (const Case& c : {Case{'i', true, false}, Case{'k', false, false}, Case{'g', false, true}, Case{'h', true, true}}) {
    SCOPED_TRACE(std::string("revision ") + c.revision);
    const std::vector<uint8_t> image = FirstGenMovie(c.revision, 96, 64, 6, c.alpha);
    Player whole(image, Source::kMemory, true);
    Player threaded(image, Source::kMemory, true);
    ASSERT_TRUE(whole && threaded);
    // Confirms that the open chose the intended path; otherwise a case could pass without covering
    // whole-frame decoding.
    ASSERT_EQ((threaded.h()->OpenFlagWord & VEXO_OPEN_WHOLE_FRAMES) != 0, c.whole);
    for (uint32_t f = 1; f <= 6; ++f) {
      VexoDoFrame(whole.h());
      // Odd frames use threads 0 and 1, even frames all three, so the split changes from frame to
      // frame within one movie.
      ASSERT_EQ(VexoDoFrameAsyncMulti(threaded.h(), kThreads, f % 2 ? 2 : 3), 1u) << VexoGetError();
      // A negative time-out waits until the frame is done, which must happen before PreviousFrame
      // or the planes are read.
      ASSERT_EQ(VexoDoFrameAsyncWait(threaded.h(), -1), 1u);
      ASSERT_EQ(threaded.h()->PreviousFrame, f);
      const Planes want = whole.Decoded(), got = threaded.Decoded();
      // Two empty results would compare equal, so the reference is checked for content first.
      ASSERT_FALSE(want.p[0].empty());
      ASSERT_TRUE(got == want) << "frame " << f << ": " << Difference(got, want);
      VexoNextFrame(whole.h());
      VexoNextFrame(threaded.h());
    }
  }
}

// A movie decoding into GPU data buffers, and the frames rebuilt from them.
class GpuPlayer {
 public:
  // Each early return leaves rebuilt_ null, and since it is created last, ready() also vouches for
  // the open and the buffers. The buffer sizes come from the opened movie, so the query has to
  // precede the allocation, and registration precedes the first decode.
  explicit GpuPlayer(const std::vector<uint8_t>& image) : image_(image) {
    h_ = VexoOpen(image_.Name(), VEXO_OPEN_FROM_MEMORY | VEXO_OPEN_NO_FRAME_BUFFERS);
    if (!h_) return;
    VexoGpuData info{};
    if (!VexoGetGPUDataBuffersInfo(h_, &info)) return;
    GpuDataLayout layout;
    layout.width = info.GpuWidth;
    layout.height = info.GpuHeight;
    for (uint32_t p = 0; p < 5; ++p) layout.dataSize[p] = info.DataSize[p];
    buffers_ = std::make_unique<gpuref::GpuDataBuffers>(layout, info.ScanTable);
    VexoRegisterGPUDataBuffers(h_, buffers_->Record());
    rebuilt_ = std::make_unique<gpuref::GpuReconstructor>(layout.width, layout.height, layout.dataSize[3] != 0,
                                                          layout.dataSize[4] != 0);
  }
  // The destructor body runs before the members are destroyed, so the movie is closed while its
  // image and registered buffers still exist.
  ~GpuPlayer() { VexoClose(h_); }
  HVEXO h() const { return h_; }
  bool ready() const { return rebuilt_ != nullptr; }
  // Rebuilds the frame just decoded; its planes, packed.
  std::vector<std::vector<uint8_t>> Rebuild() {
    std::vector<std::vector<uint8_t>> planes;
    // A failed rebuild returns no planes at all, which the test tells apart from a picture by
    // checking for an empty result.
    if (!rebuilt_->Reconstruct(*buffers_->Record())) return planes;
    for (uint32_t p = 0; p < 5; ++p) {
      const uint8_t* data = rebuilt_->Plane(p);
      // An absent plane is added as an empty vector, keeping every plane at its own index.
      planes.emplace_back(data ? data : nullptr, data ? data + size_t(rebuilt_->Pitch(p)) * rebuilt_->Rows(p) : nullptr);
    }
    return planes;
  }

 private:
  ExactImage image_;
  HVEXO h_ = nullptr;
  std::unique_ptr<gpuref::GpuDataBuffers> buffers_;
  std::unique_ptr<gpuref::GpuReconstructor> rebuilt_;
};

TEST_F(AsyncCodecs, GpuDataModeFramesEqualVexoDoFrame) {
  // The first movie has 8 slices and no alpha plane, the second 2 slices with alpha, so the second
  // has fewer slices than the three threads it is offered.
  for (const MovieCase& c : {MovieCase{256, 256, 6, 3, 3, 60}, MovieCase{160, 128, 6, 0, 4, 70, true}}) {
    const EncodedMovie& mv = GetMovie(c);
    SCOPED_TRACE(std::to_string(mv.sliceCount) + " slices");
    GpuPlayer whole(mv.image), threaded(mv.image);
    ASSERT_TRUE(whole.ready() && threaded.ready()) << VexoGetError();
    for (uint32_t f = 1; f <= c.frames; ++f) {
      VexoDoFrame(whole.h());
      ASSERT_EQ(VexoDoFrameAsyncMulti(threaded.h(), kThreads, 3), 1u) << VexoGetError();
      ASSERT_EQ(VexoDoFrameAsyncWait(threaded.h(), -1), 1u);
      ASSERT_EQ(threaded.h()->PreviousFrame, f);
      const auto want = whole.Rebuild();
      ASSERT_FALSE(want.empty());
      ASSERT_TRUE(threaded.Rebuild() == want) << "frame " << f;
      VexoNextFrame(whole.h());
      VexoNextFrame(threaded.h());
    }
  }
}

}  // namespace
}  // namespace vexo::public_api
