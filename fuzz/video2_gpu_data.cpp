// Fuzz target: second-generation video packets decoded in GPU data mode. The first input bytes
// choose the frame geometry, slice layout, which planes the file codes and which the game stores
// (including records with some arrays missing), the key-frame flag and the slice range; the
// packet is the rest of the input or a valid generated packet damaged and cut by the remaining
// bytes.
// Every GPU data array is a heap block of exactly the size the layout gives it, followed by guard
// bytes that must stay untouched, so writes outside the reported sizes are caught in every build.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "video2/decoder.h"
#include "video2/gpu_data.h"
#include "video2_fuzz_input.h"

using namespace vexo;

namespace {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

// One array of `size` bytes with guard bytes behind it.
struct Guarded {
  std::vector<uint8_t> bytes;
  size_t size = 0;
  uint8_t* Make(size_t n) {
    size = n;
    bytes.assign(n + kGuard, kGuardByte);
    return bytes.data();
  }
  bool Intact() const {
    for (size_t i = size; i < bytes.size(); ++i)
      if (bytes[i] != kGuardByte) return false;
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const fuzz::Video2Geometry& g = fuzz::kVideo2Geometries[data[0] & 7];
  const bool alpha = (data[0] >> 3) & 1, fifth = (data[0] >> 4) & 1, generated = (data[0] >> 5) & 1;
  const bool storeAlpha = (data[0] >> 6) & 1, storeFifth = (data[0] >> 7) & 1;
  const bool key = data[1] & 1;
  const uint32_t first = (data[1] >> 1) & 7, count = (data[1] >> 4) & 15;
  const uint32_t control = data[2];
  const uint32_t missing = data[3];  // arrays the game leaves null
  data += 4;
  size -= 4;

  const GpuDataLayout layout = MakeGpuDataLayout(g.width, g.height, storeAlpha, storeFifth);
  Guarded info[5], coeff[5], ranges[5], vectors, starts, columns, rows;
  VexoGpuData gpu{};
  for (uint32_t p = 0; p < 5; ++p) {
    if (layout.dataSize[p] == 0 && !(missing & 0x80)) continue;  // sometimes pointers without room
    gpu.InfoWords[p] = reinterpret_cast<uint16_t*>(info[p].Make(layout.dataSize[p] ? layout.InfoWordBytes(p) : 0));
    gpu.CoeffData[p] = coeff[p].Make(layout.dataSize[p]);
    gpu.SliceRanges[p] = reinterpret_cast<int32_t*>(ranges[p].Make(8 * g.ends.size()));
  }
  if (missing & 1) gpu.InfoWords[missing >> 5 & 3] = nullptr;
  if (missing & 2) gpu.CoeffData[missing >> 5 & 3] = nullptr;
  gpu.MotionVectors = reinterpret_cast<int16_t*>(vectors.Make(layout.MotionVectorBytes()));
  if (!(missing & 4)) gpu.SliceStarts = starts.Make(layout.SliceStartBytes());
  if (!(missing & 8)) gpu.ColumnFlags = columns.Make(layout.ColumnFlagBytes());
  if (!(missing & 16)) gpu.RowFlags = rows.Make(layout.RowFlagBytes());

  const SliceTable slices = fuzz::MakeSliceTable(g);
  const fuzz::Video2FuzzPacket packet(g, generated, alpha, fifth, key, control, data, size);

  FrameDecodeParams params{.Packet = packet.Begin(), .PacketEnd = packet.End(), .Alpha = alpha, .Fifth = fifth,
                           .KeyFrame = key, .Slices = &slices, .Range = first | (count << 4), .Gpu = &gpu,
                           .GpuLayout = layout};
  // The requested range, then the whole frame in two ranges.
  DecodeVideoFrame(params);
  const uint32_t half = (slices.SliceCount + 1) / 2;
  params.Range = half << 4;
  DecodeVideoFrame(params);
  params.Range = half | ((slices.SliceCount - half) << 4);
  if (half < slices.SliceCount) DecodeVideoFrame(params);

  bool intact = vectors.Intact() && starts.Intact() && columns.Intact() && rows.Intact();
  for (uint32_t p = 0; p < 5; ++p) intact = intact && info[p].Intact() && coeff[p].Intact() && ranges[p].Intact();
  if (!intact) {
    std::fprintf(stderr, "GPU data written outside the sizes the layout gives\n");
    std::abort();
  }
  return 0;
}
