// Frame buffers: their geometry, the library's own allocation, registration of the game's
// buffers, and the GPU data buffers of second-generation movies.
#include "core/frame_buffers.h"

#include <cstring>

#include "core/container.h"
#include "core/globals.h"
#include "core/movie_io.h"
#include "io/reader.h"
#include "runtime/atomic.h"
#include "runtime/memory.h"

namespace vexo {

const uint8_t kGpuScanTable[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

namespace {

// Works for any non-zero multiple, not just powers of two: 641 with multiple 32 gives 672 / 32 *
// 32 = 672. The sum is 32-bit, so a value within multiple - 1 of the maximum would wrap.
constexpr uint32_t RoundUp(uint32_t v, uint32_t multiple) { return (v + multiple - 1) / multiple * multiple; }

constexpr uint32_t kSetRecordSize = sizeof(VexoFrameBufferSet);
static_assert(kSetRecordSize == 264);

}  // namespace

// Second-generation luma is rounded first and then halved, which is exact because 32 and 16 are
// even. Otherwise chroma is rounded from its own half size and need not be half of luma: 1918x1080
// gives luma 1920x1080 and chroma 960x544, where the first branch gives 1920x1088 and 960x544.
FrameGeometry FrameBufferGeometry(uint32_t marker, uint32_t width, uint32_t height) {
  FrameGeometry g;
  if (IsSecondGeneration(marker)) {
    g.LumaWidth = RoundUp(width, 32);
    g.LumaHeight = RoundUp(height, 16);
    g.ChromaWidth = g.LumaWidth / 2;
    g.ChromaHeight = g.LumaHeight / 2;
  } else {
    g.LumaWidth = RoundUp(width, 8);
    g.LumaHeight = RoundUp(height, 8);
    g.ChromaWidth = RoundUp((width + 1) / 2, 8);
    g.ChromaHeight = RoundUp((height + 1) / 2, 8);
  }
  return g;
}

GpuDataLayout MovieGpuLayout(const Movie* m) {
  return MakeGpuDataLayout(m->FrameWidth, m->FrameHeight, (m->OpenFlagWord & VEXO_OPEN_ALPHA) != 0,
                           (m->OpenFlagWord & VEXO_OPEN_FIFTH_PLANE) != 0);
}

}  // namespace vexo

using namespace vexo;

extern "C" {

// Sizes, buffer count and current buffer are rewritten on each call, even when the caller passes
// the registered set itself, so calling it in mid-playback restarts the rotation at buffer 0.
VEXO_API void VexoGetFrameBuffersInfo(HVEXO handle, VexoFrameBufferSet* set) {
  if (handle == nullptr || set == nullptr) return;
  Movie* m = ToMovie(handle);
  const FrameGeometry g = FrameBufferGeometry(m->RevisionMarker, m->FrameWidth, m->FrameHeight);
  set->CurrentBuffer = 0;
  set->LumaWidth = g.LumaWidth;
  set->LumaHeight = g.LumaHeight;
  set->ChromaWidth = g.ChromaWidth;
  set->ChromaHeight = g.ChromaHeight;
  // A single-frame movie never needs a previous picture, so one buffer is enough even when three
  // were asked for at open.
  set->BufferCount = m->FrameCount == 1 ? 1 : (m->OpenFlagWord & VEXO_OPEN_THREE_BUFFERS) ? 3 : 2;
  if (m->FrameBufferSet != nullptr) {
    // With a set already registered its plane records are handed back as they are, pointers and
    // pitches included. The pointer test avoids a memcpy of an array onto itself.
    if (m->FrameBufferSet != set) std::memcpy(set->Buffers, m->FrameBufferSet->Buffers, sizeof(set->Buffers));
    return;
  }
  std::memset(set->Buffers, 0, sizeof(set->Buffers));
  for (uint32_t b = 0; b < set->BufferCount; ++b) {
    VexoPlane* planes = set->Buffers[b];
    planes[VEXO_PLANE_Y].Wanted = 1;
    planes[VEXO_PLANE_CR].Wanted = 1;
    planes[VEXO_PLANE_CB].Wanted = 1;
    planes[VEXO_PLANE_ALPHA].Wanted = (m->OpenFlagWord & VEXO_OPEN_ALPHA) ? 1 : 0;
    planes[VEXO_PLANE_FIFTH].Wanted = (m->OpenFlagWord & VEXO_OPEN_FIFTH_PLANE) ? 1 : 0;
  }
}

// Expects the sizes, count and Wanted marks that VexoGetFrameBuffersInfo fills in. The movie keeps
// the memory block, but the set is not registered here: that takes a separate
// VexoRegisterFrameBuffers call.
VEXO_API uint32_t VexoAllocateFrameBuffers(HVEXO handle, VexoFrameBufferSet* set, uint32_t alignment) {
  if (handle == nullptr || set == nullptr) return 0;
  Movie* m = ToMovie(handle);
  // One block per movie: a second call is refused instead of overwriting the only pointer to the
  // first.
  if (m->FrameBufferBlock != nullptr) return 0;
  if (set->BufferCount == 0 || set->BufferCount > 3) return 0;

  uint64_t luma_pitch;
  uint64_t chroma_pitch;
  if (IsSecondGeneration(m->RevisionMarker)) {
    // Smaller alignments are raised to 64. With 256, a luma width of 1920 becomes (1920 + 255) &
    // ~255 = 2048.
    const uint64_t a = alignment > 64 ? alignment : 64;
    if ((a & (a - 1)) != 0) return 0;  // pitches are rounded with a mask: a power of two only
    luma_pitch = (uint64_t(set->LumaWidth) + a - 1) & ~(a - 1);
    chroma_pitch = (uint64_t(set->ChromaWidth) + a - 1) & ~(a - 1);
  } else {
    // The caller's alignment plays no part here: luma rows are packed at the plane width and only
    // chroma is padded, for example 360 to 368.
    luma_pitch = set->LumaWidth;
    chroma_pitch = (uint64_t(set->ChromaWidth) + 15) & ~uint64_t(15);
  }
  // Pitches are computed in 64 bits so that one too large for the 32-bit Pitch field is caught
  // here, not truncated.
  if (luma_pitch > 0xFFFFFFFFull || chroma_pitch > 0xFFFFFFFFull) return 0;

  if (set->BufferCount == 3) set->BufferCount = 2;  // the library allocates at most two buffers

  // Ten entries cover two buffers of five planes, so the cut from three buffers to two has to come
  // first.
  BlockAllocatorN<10> block;
  bool any = false;
  for (uint32_t b = 0; b < set->BufferCount; ++b) {
    for (uint32_t p = 0; p < 5; ++p) {
      VexoPlane& plane = set->Buffers[b][p];
      if (!plane.Wanted) continue;
      const bool chroma = p == VEXO_PLANE_CR || p == VEXO_PLANE_CB;
      const uint64_t pitch = chroma ? chroma_pitch : luma_pitch;
      const uint64_t rows = chroma ? set->ChromaHeight : set->LumaHeight;
      plane.Pitch = uint32_t(pitch);
      // Hands over the address of Data, not its value: the pointer is filled in by BlockAllocate,
      // so the set must stay in place until then.
      BlockAdd(block.get(), &plane.Data, pitch * rows);
      any = true;
    }
  }
  // Buffers beyond the count get no memory, so pointers left in them by the caller are cleared.
  for (uint32_t b = set->BufferCount; b < 3; ++b) {
    set->Buffers[b][VEXO_PLANE_Y].Data = nullptr;
    set->Buffers[b][VEXO_PLANE_CR].Data = nullptr;
    set->Buffers[b][VEXO_PLANE_CB].Data = nullptr;
  }
  // Nothing wanted counts as success, and with no block stored a later call may still allocate.
  if (!any) return 1;

  // The record's 264 bytes round up to 288 ahead of the planes; this sum is what the movie's
  // memory total grows by.
  const uint64_t total = ((uint64_t(kSetRecordSize) + 31) & ~31ull) + BlockTotal(block.get());
  void* memory = BlockAllocate(block.get(), kSetRecordSize);
  if (memory == nullptr) {
    for (uint32_t b = 0; b < set->BufferCount; ++b) {
      for (uint32_t p = 0; p < 5; ++p) {
        if (set->Buffers[b][p].Wanted) set->Buffers[b][p].Data = nullptr;
      }
    }
    return 0;
  }
  m->FrameBufferBlock = static_cast<uint8_t*>(memory);
  AtomicAdd(&m->MemoryTotal, int64_t(total));
  return 1;
}

VEXO_API void VexoRegisterFrameBuffers(HVEXO handle, VexoFrameBufferSet* set) {
  if (handle == nullptr || set == nullptr) return;
  Movie* m = ToMovie(handle);
  ClearOpenFlags(m, VEXO_GPU_DATA_REGISTERED);  // the reader thread reads the word meanwhile
  m->GpuDataSet = nullptr;                      // frame buffers end GPU data mode
  // Only the pointer is kept. Decoding and copying read the caller's record through it and the end
  // of each frame advances its CurrentBuffer, so it must outlive its use by the movie.
  m->FrameBufferSet = set;
}

VEXO_API uint32_t VexoGetGPUDataBuffersInfo(HVEXO handle, VexoGpuData* info) {
  if (handle == nullptr) return 0;
  Movie* m = ToMovie(handle);
  if (m->FrameBufferSet != nullptr) {
    SetErrorText("Registered GPU buffers, while you have CPU buffers registered!");
    return 0;
  }
  if (!RevisionSupportsGpuData(m->RevisionMarker)) {
    SetErrorText("VexoGPU is only supported for Vexo 2.2 and later files.");
    return 0;
  }
  // Tested after the mode and revision checks, so a call without a record still leaves their error
  // text.
  if (info == nullptr) return 0;
  const GpuDataLayout layout = MovieGpuLayout(m);
  info->ScanTable = kGpuScanTable;
  for (uint32_t p = 0; p < 5; ++p) info->DataSize[p] = layout.dataSize[p];
  info->GpuWidth = layout.width;
  info->GpuHeight = layout.height;
  return 1;
}

VEXO_API void VexoRegisterGPUDataBuffers(HVEXO handle, VexoGpuData* buffers) {
  if (handle == nullptr) return;
  Movie* m = ToMovie(handle);
  // Registered frame buffers take precedence: this call is then ignored without an error text,
  // whereas registering frame buffers ends GPU data mode.
  if (m->FrameBufferSet != nullptr || !RevisionSupportsGpuData(m->RevisionMarker)) return;
  SetOpenFlags(m, VEXO_GPU_DATA_REGISTERED);
  m->GpuDataSet = buffers;
}

// No change tracking: the whole frame is reported as a single rectangle, as x, y, width, height.
VEXO_API uint32_t VexoGetRects(HVEXO handle) {
  if (handle == nullptr) return 0;
  Movie* m = ToMovie(handle);
  m->ChangedRects[0] = 0;
  m->ChangedRects[1] = 0;
  m->ChangedRects[2] = m->FrameWidth;
  m->ChangedRects[3] = m->FrameHeight;
  m->ChangedRectCount = 1;
  return 1;
}

VEXO_API uint32_t VexoSetVideoOnOff(HVEXO handle, uint32_t on) {
  if (handle == nullptr) return 0;
  // With video off the driver skips the picture decode, but ending a frame still rotates the
  // buffers and counts it as played.
  ToMovie(handle)->VideoEnabled = on;
  return on;
}

}  // extern "C"
