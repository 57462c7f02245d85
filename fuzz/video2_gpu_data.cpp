// Fuzz target: second-generation video packets decoded in GPU data mode. The first input bytes
// choose the frame geometry, slice layout, which planes the file codes and which the game stores
// (including records with some arrays missing), the key-frame flag and the slice range; the
// packet is the rest of the input or a valid generated packet damaged by the remaining bytes.
// Every GPU data array is a heap block of exactly the size the layout gives it, followed by guard
// bytes that must stay untouched, so writes outside the reported sizes are caught in every build.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/video2_stream_writer.h"
#include "video2/gpu_data.h"

using namespace vexo;

namespace {

struct Geometry {
  uint32_t width, height;
  std::vector<uint32_t> ends;
};

const Geometry kGeometries[] = {
    {96, 240, {32, 64, 96, 128, 160, 192, 224, 256}},
    {64, 128, {64, 128}},
    {160, 96, {32, 64, 96}},
    {32, 16, {32}},
    {128, 208, {96, 160, 224}},
    {32, 48, {32, 64}},
    {96, 64, {64}},
    {64, 80, {32, 64, 96}},
};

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
  const Geometry& g = kGeometries[data[0] & 7];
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

  std::vector<uint8_t> packet;
  if (generated && size >= 4) {
    uint32_t seed;
    std::memcpy(&seed, data, 4);
    test::StreamSpec shape;
    shape.width = g.width;
    shape.height = g.height;
    shape.sliceEnds = g.ends;
    shape.alpha = alpha;
    shape.fifth = fifth;
    test::StreamGenerator gen(shape, seed);
    const uint32_t ff = 0x2000 | (seed & 0xFF) | (seed & 0xFF0000u) | (control & 0x80 ? 0x80000u : 0u);
    packet = gen.Frame(key, ff);
    for (size_t i = 4; i + 3 <= size && !packet.empty(); i += 3)
      packet[(data[i] | (data[i + 1] << 8)) % packet.size()] ^= data[i + 2];
    if (control & 2) packet.resize(packet.size() * ((control >> 2) & 31) / 32);
  } else {
    packet.assign(data, data + size);
    if ((control & 2) && packet.size() >= 2) packet[1] |= 0x20;  // frame header bit 13
  }
  uint8_t* exact = static_cast<uint8_t*>(::operator new(packet.size() ? packet.size() : 1));
  if (!packet.empty()) std::memcpy(exact, packet.data(), packet.size());

  GpuFrameRequest rq;
  rq.gpu = &gpu;
  rq.layout = layout;
  rq.packet = exact;
  rq.packetEnd = exact + packet.size();
  rq.alpha = alpha;
  rq.fifth = fifth;
  rq.keyFrame = key;
  rq.sliceCount = uint32_t(g.ends.size());
  rq.sliceEnds = g.ends.data();
  // The requested range, then the whole frame in two ranges.
  rq.firstSlice = first;
  rq.sliceRangeCount = count;
  DecodeGpuFrame(rq);
  const uint32_t half = (rq.sliceCount + 1) / 2;
  rq.firstSlice = 0;
  rq.sliceRangeCount = half;
  DecodeGpuFrame(rq);
  rq.firstSlice = half;
  rq.sliceRangeCount = rq.sliceCount - half;
  if (half < rq.sliceCount) DecodeGpuFrame(rq);
  ::operator delete(exact);

  bool intact = vectors.Intact() && starts.Intact() && columns.Intact() && rows.Intact();
  for (uint32_t p = 0; p < 5; ++p) intact = intact && info[p].Intact() && coeff[p].Intact() && ranges[p].Intact();
  if (!intact) {
    std::fprintf(stderr, "GPU data written outside the sizes the layout gives\n");
    std::abort();
  }
  return 0;
}
