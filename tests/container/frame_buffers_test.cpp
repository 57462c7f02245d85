// Frame-buffer geometry, the library's own frame-buffer block, registration, and the GPU data
// buffers info.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "core/frame_buffers.h"
#include "core/movie.h"
#include "runtime/memory.h"

namespace vexo {
namespace {

// A zeroed movie record with just the fields these tests need. The handle points into this object,
// so it is valid only while the object lives. The destructor frees the block that
// VexoAllocateFrameBuffers leaves in the record, and passes null when nothing was allocated.
struct TestMovie {
  MovieStorage storage{};
  TestMovie(uint32_t marker, uint32_t width, uint32_t height, uint32_t frames = 10, uint32_t flags = 0) {
    Movie* m = &storage.Record;
    m->RevisionMarker = marker;
    m->FrameWidth = width;
    m->FrameHeight = height;
    m->FrameCount = frames;
    m->OpenFlagWord = flags;
  }
  ~TestMovie() { RawFree(storage.Record.FrameBufferBlock); }
  Movie* movie() { return &storage.Record; }
  HVEXO handle() { return ToHandle(movie()); }
};

constexpr uint32_t kVX2n = Magic('V', 'X', '2', 'n');
constexpr uint32_t kVXOi = Magic('V', 'X', 'O', 'i');

TEST(FrameBuffers, Geometry) {
  struct Case {
    uint32_t marker, width, height, lw, lh, cw, ch;
  };
  // The VX2 rows fit a width rounded up to 32 and a height rounded up to 16, with chroma at
  // exactly half: 100x50 gives 128x64 and 64x32. The VXOi rows fit rounding to 8, applied again
  // after halving: 101 becomes 104, half of that is 52, and chroma gets 56.
  const Case cases[] = {
      {kVX2n, 1280, 720, 1280, 720, 640, 360},
      {kVX2n, 100, 50, 128, 64, 64, 32},
      {Magic('V', 'X', '2', 'f'), 1920, 1080, 1920, 1088, 960, 544},
      {kVXOi, 101, 51, 104, 56, 56, 32},
      {kVXOi, 224, 252, 224, 256, 112, 128},
  };
  for (const Case& c : cases) {
    TestMovie t(c.marker, c.width, c.height);
    VexoFrameBufferSet set;
    // The fill makes any checked field that the call leaves unset show up as 0xCDCDCDCD, which
    // matters most for the expected zero in CurrentBuffer.
    std::memset(&set, 0xCD, sizeof(set));
    VexoGetFrameBuffersInfo(t.handle(), &set);
    EXPECT_EQ(set.LumaWidth, c.lw) << c.width << "x" << c.height;
    EXPECT_EQ(set.LumaHeight, c.lh);
    EXPECT_EQ(set.ChromaWidth, c.cw);
    EXPECT_EQ(set.ChromaHeight, c.ch);
    EXPECT_EQ(set.CurrentBuffer, 0u);
    EXPECT_EQ(set.BufferCount, 2u);
  }
}

TEST(FrameBuffers, PitchesAndAlignment) {
  for (uint32_t alignment : {0u, 256u}) {
    TestMovie t(kVX2n, 1280, 720);
    VexoFrameBufferSet set;
    VexoGetFrameBuffersInfo(t.handle(), &set);
    ASSERT_EQ(VexoAllocateFrameBuffers(t.handle(), &set, alignment), 1u);
    EXPECT_EQ(set.Buffers[0][VEXO_PLANE_Y].Pitch, 1280u);
    // The alignment applies to the pitch of each plane: 640 rounds up to 768 at 256, while the
    // luma pitch of 1280 is already 5 * 256 and does not change.
    EXPECT_EQ(set.Buffers[1][VEXO_PLANE_CR].Pitch, alignment == 256 ? 768u : 640u);
    EXPECT_EQ(set.Buffers[1][VEXO_PLANE_CB].Pitch, alignment == 256 ? 768u : 640u);
    EXPECT_EQ(set.Buffers[0][VEXO_PLANE_ALPHA].Data, nullptr);
    // The planes lie after the 264-byte set, 32-byte aligned and far enough apart.
    std::set<uintptr_t> starts;
    const uintptr_t block = reinterpret_cast<uintptr_t>(t.movie()->FrameBufferBlock);
    for (int b = 0; b < 2; ++b) {
      for (int p = 0; p < 3; ++p) {
        const uintptr_t a = reinterpret_cast<uintptr_t>(set.Buffers[b][p].Data);
        EXPECT_EQ(a % 32, 0u);
        EXPECT_GE(a, block + 264);
        starts.insert(a);
      }
    }
    // Two buffers of three planes give six addresses; the set would shrink if any two planes
    // shared one.
    EXPECT_EQ(starts.size(), 6u);
    // Every plane can be written in full (AddressSanitizer checks the extent).
    for (int b = 0; b < 2; ++b) {
      std::memset(set.Buffers[b][0].Data, 1, size_t(set.Buffers[b][0].Pitch) * set.LumaHeight);
      std::memset(set.Buffers[b][1].Data, 2, size_t(set.Buffers[b][1].Pitch) * set.ChromaHeight);
      std::memset(set.Buffers[b][2].Data, 3, size_t(set.Buffers[b][2].Pitch) * set.ChromaHeight);
    }
    // The bound is 2 * (921600 + 460800) = 2764800 bytes of bare pixels. It is a minimum, since
    // pitch padding, alignment and the set itself come on top.
    EXPECT_GE(t.movie()->MemoryTotal, 2u * (1280 * 720 + 2 * 640 * 360));
    // Only once per movie.
    EXPECT_EQ(VexoAllocateFrameBuffers(t.handle(), &set, alignment), 0u);
  }
  TestMovie t(kVX2n, 64, 64);
  VexoFrameBufferSet set;
  VexoGetFrameBuffersInfo(t.handle(), &set);
  EXPECT_EQ(VexoAllocateFrameBuffers(t.handle(), &set, 96), 0u);  // not a power of two
  EXPECT_EQ(VexoAllocateFrameBuffers(nullptr, &set, 0), 0u);
}

TEST(FrameBuffers, FirstGenerationPitches) {
  TestMovie t(kVXOi, 101, 51);
  VexoFrameBufferSet set;
  VexoGetFrameBuffersInfo(t.handle(), &set);
  // An alignment of 4096 would be plain to see in the pitches if it were applied. The chroma pitch
  // of 64 is still wider than the chroma width of 56, so rows must be stepped by pitch and not by
  // width.
  ASSERT_EQ(VexoAllocateFrameBuffers(t.handle(), &set, 4096), 1u);  // alignment unused
  EXPECT_EQ(set.Buffers[0][VEXO_PLANE_Y].Pitch, 104u);
  EXPECT_EQ(set.Buffers[0][VEXO_PLANE_CR].Pitch, 64u);
}

TEST(FrameBuffers, BufferCounts) {
  {
    TestMovie t(kVX2n, 64, 64, 1, VEXO_OPEN_THREE_BUFFERS);  // one frame: one buffer
    VexoFrameBufferSet set;
    VexoGetFrameBuffersInfo(t.handle(), &set);
    // The frame count wins over the three-buffer flag: a single frame has no other frame to refer
    // to, and the second buffer is not even marked as wanted.
    EXPECT_EQ(set.BufferCount, 1u);
    EXPECT_EQ(set.Buffers[1][VEXO_PLANE_Y].Wanted, 0u);
    ASSERT_EQ(VexoAllocateFrameBuffers(t.handle(), &set, 0), 1u);
    EXPECT_NE(set.Buffers[0][VEXO_PLANE_Y].Data, nullptr);
    EXPECT_EQ(set.Buffers[1][VEXO_PLANE_Y].Data, nullptr);
  }
  TestMovie t(kVX2n, 64, 64, 5, VEXO_OPEN_THREE_BUFFERS | VEXO_OPEN_ALPHA | VEXO_OPEN_FIFTH_PLANE);
  VexoFrameBufferSet set;
  VexoGetFrameBuffersInfo(t.handle(), &set);
  EXPECT_EQ(set.BufferCount, 3u);
  for (int b = 0; b < 3; ++b) {
    for (int p = 0; p < 5; ++p) EXPECT_EQ(set.Buffers[b][p].Wanted, 1u);
  }
  ASSERT_EQ(VexoAllocateFrameBuffers(t.handle(), &set, 0), 1u);
  // Allocation changes the caller's set: the count drops from the 3 reported above to 2, and the
  // third buffer gets no memory although its planes were marked as wanted. Code that runs after
  // this call must read the count again.
  EXPECT_EQ(set.BufferCount, 2u);
  EXPECT_NE(set.Buffers[1][VEXO_PLANE_FIFTH].Data, nullptr);
  EXPECT_EQ(set.Buffers[1][VEXO_PLANE_ALPHA].Pitch, 64u);
  EXPECT_EQ(set.Buffers[2][VEXO_PLANE_Y].Data, nullptr);
  EXPECT_EQ(set.Buffers[2][VEXO_PLANE_CB].Data, nullptr);
}

TEST(FrameBuffers, NothingWantedAllocatesNothing) {
  TestMovie t(kVX2n, 64, 64);
  VexoFrameBufferSet set;
  VexoGetFrameBuffersInfo(t.handle(), &set);
  for (auto& buffer : set.Buffers) {
    for (auto& plane : buffer) plane.Wanted = 0;
  }
  // Success here does not mean that a block exists. The result is 1 with nothing allocated, as
  // when the caller supplies all the planes itself.
  EXPECT_EQ(VexoAllocateFrameBuffers(t.handle(), &set, 0), 1u);
  EXPECT_EQ(t.movie()->FrameBufferBlock, nullptr);
}

TEST(FrameBuffers, RegisteredSetIsReportedAndCancelsGpuData) {
  TestMovie t(kVX2n, 64, 64);
  VexoGpuData gpu{};
  VexoRegisterGPUDataBuffers(t.handle(), &gpu);
  // The record keeps the caller's pointer and not a copy, so the struct must stay alive while it
  // is registered. The same holds for the frame-buffer set below.
  EXPECT_EQ(t.movie()->GpuDataSet, &gpu);
  EXPECT_TRUE(t.movie()->OpenFlagWord & VEXO_GPU_DATA_REGISTERED);

  VexoFrameBufferSet mine{};
  uint8_t plane[16];
  // Only a plane in the last buffer is filled in, so the later query must carry over the whole
  // table and not just the first buffers.
  mine.Buffers[2][VEXO_PLANE_CB].Data = plane;
  mine.Buffers[2][VEXO_PLANE_CB].Pitch = 77;
  VexoRegisterFrameBuffers(t.handle(), &mine);
  EXPECT_EQ(t.movie()->FrameBufferSet, &mine);
  EXPECT_FALSE(t.movie()->OpenFlagWord & VEXO_GPU_DATA_REGISTERED);
  EXPECT_EQ(t.movie()->GpuDataSet, nullptr);  // the decode driver no longer sees the GPU buffers

  VexoFrameBufferSet info;
  VexoGetFrameBuffersInfo(t.handle(), &info);
  EXPECT_EQ(info.Buffers[2][VEXO_PLANE_CB].Data, plane);
  EXPECT_EQ(info.Buffers[2][VEXO_PLANE_CB].Pitch, 77u);

  // With a frame-buffer set, GPU data buffers are refused.
  VexoGpuData other{};
  VexoRegisterGPUDataBuffers(t.handle(), &other);
  EXPECT_EQ(t.movie()->GpuDataSet, nullptr);
  EXPECT_EQ(VexoGetGPUDataBuffersInfo(t.handle(), &other), 0u);
  EXPECT_STREQ(VexoGetError(), "Registered GPU buffers, while you have CPU buffers registered!");
  // With a null movie these two calls have no result to check; the test only needs them to return.
  VexoRegisterFrameBuffers(nullptr, &mine);
  VexoGetFrameBuffersInfo(nullptr, &info);
}

TEST(GpuData, SizesFor1920x1080) {
  TestMovie t(kVX2n, 1920, 1080, 10, VEXO_OPEN_ALPHA);
  VexoGpuData info;
  // The pattern tells bytes the call wrote from bytes it left alone, which the loop at the end
  // relies on.
  std::memset(&info, 0xAB, sizeof(info));
  ASSERT_EQ(VexoGetGPUDataBuffersInfo(t.handle(), &info), 1u);
  EXPECT_EQ(info.ScanTable, kGpuScanTable);
  EXPECT_EQ(info.DataSize[0], 4455360u);
  // Chroma is not a quarter of luma: 4455360 / 4 is 1113840, so each size has to be worked out
  // from its own plane. Alpha matches luma because the movie was opened with it, and the fifth
  // plane, not asked for, gets 0.
  EXPECT_EQ(info.DataSize[1], 1126080u);
  EXPECT_EQ(info.DataSize[2], 1126080u);
  EXPECT_EQ(info.DataSize[3], 4455360u);
  EXPECT_EQ(info.DataSize[4], 0u);
  EXPECT_EQ(info.GpuWidth, 1920u);
  EXPECT_EQ(info.GpuHeight, 1088u);
  // The 152 bytes after the scan table address are left alone.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&info);
  for (int i = 8; i < 160; ++i) ASSERT_EQ(bytes[i], 0xAB) << i;
  EXPECT_EQ(VexoGetGPUDataBuffersInfo(nullptr, &info), 0u);
}

TEST(GpuData, OnlyForRevisionsThatSupportIt) {
  // Support does not follow the order of the last letter: f and l are refused while g, below, and
  // n are accepted. A single comparison on the marker value would get one of them wrong.
  for (uint32_t marker : {Magic('V', 'X', '2', 'f'), kVXOi, Magic('V', 'X', '2', 'l')}) {
    TestMovie t(marker, 64, 64);
    VexoGpuData info{};
    EXPECT_EQ(VexoGetGPUDataBuffersInfo(t.handle(), &info), 0u);
    EXPECT_STREQ(VexoGetError(), "VexoGPU is only supported for Vexo 2.2 and later files.");
    VexoRegisterGPUDataBuffers(t.handle(), &info);
    // A refused registration must leave no trace, neither the pointer nor the flag bit; the flag
    // word was 0 from the constructor.
    EXPECT_EQ(t.movie()->GpuDataSet, nullptr);
    EXPECT_EQ(t.movie()->OpenFlagWord, 0u);
  }
  TestMovie t(Magic('V', 'X', '2', 'g'), 64, 64);
  VexoGpuData info{};
  EXPECT_EQ(VexoGetGPUDataBuffersInfo(t.handle(), &info), 1u);
}

TEST(GpuData, ScanTableIsTheZigZagOrder) {
  // Walk the anti-diagonals, alternating direction, as the 8x8 zig-zag does.
  int n = 0;
  for (int d = 0; d < 15; ++d) {
    for (int i = 0; i <= d; ++i) {
      // Even diagonals run upwards and odd ones downwards: d = 1 gives entries 1 and 8, then d = 2
      // gives 16, 9 and 2.
      const int row = d % 2 ? i : d - i;
      const int col = d - row;
      // From d = 8 on, the diagonals stick out of the block; there i = 0 would be row 8 and is
      // skipped, so the first entry is row 7, column 1, which is 57.
      if (row > 7 || col > 7) continue;
      ASSERT_EQ(kGpuScanTable[n], row * 8 + col) << n;
      ++n;
    }
  }
  EXPECT_EQ(n, 64);
}

TEST(FrameBuffers, RectsAndVideoSwitch) {
  TestMovie t(kVX2n, 320, 200);
  EXPECT_EQ(VexoGetRects(t.handle()), 1u);
  EXPECT_EQ(t.movie()->ChangedRectCount, 1u);
  // The rectangle uses the picture size as set, 320x200, and not a height rounded up for the
  // buffers.
  EXPECT_EQ(t.movie()->ChangedRects[2], 320u);
  EXPECT_EQ(t.movie()->ChangedRects[3], 200u);
  EXPECT_EQ(VexoGetRects(nullptr), 0u);
  // The result is the new state, so 0 means off as well as a null movie, and a caller cannot tell
  // the two apart by it.
  EXPECT_EQ(VexoSetVideoOnOff(t.handle(), 0), 0u);
  EXPECT_EQ(t.movie()->VideoEnabled, 0u);
  EXPECT_EQ(VexoSetVideoOnOff(t.handle(), 1), 1u);
  EXPECT_EQ(t.movie()->VideoEnabled, 1u);
  EXPECT_EQ(VexoSetVideoOnOff(nullptr, 1), 0u);
}

}  // namespace
}  // namespace vexo
