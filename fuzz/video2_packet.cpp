// Fuzz target: second-generation video packets. The first input bytes choose the frame geometry,
// slice layout, optional planes, key-frame flag and the slice range; the packet is either the rest
// of the input or a valid generated packet (seeded by the input) damaged and cut by the remaining
// bytes. The packet lies in a heap block that ends exactly at the packet end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "video2/decoder.h"
#include "video2_fuzz_input.h"

using namespace vexo;

namespace {

struct Frames {
  VexoFrameBufferSet set{};
  std::vector<std::vector<uint8_t>> planes;
  explicit Frames(const fuzz::Video2Geometry& g) {
    set.BufferCount = 2;
    set.LumaWidth = g.width;
    set.LumaHeight = g.height;
    set.ChromaWidth = g.width / 2;
    set.ChromaHeight = g.height / 2;
    planes.reserve(10);
    for (uint32_t b = 0; b < 2; ++b)
      for (uint32_t p = 0; p < 5; ++p) {
        const bool chroma = p == 1 || p == 2;
        const uint32_t w = chroma ? g.width / 2 : g.width, h = chroma ? g.height / 2 : g.height;
        planes.emplace_back(size_t(w) * h, uint8_t(p * 40));
        set.Buffers[b][p].Data = planes.back().data();
        set.Buffers[b][p].Pitch = w;
      }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const fuzz::Video2Geometry& g = fuzz::kVideo2Geometries[data[0] & 7];
  const bool alpha = (data[0] >> 3) & 1, fifth = (data[0] >> 4) & 1, generated = (data[0] >> 5) & 1;
  const bool dropAlphaPlane = (data[0] >> 6) & 1;
  const bool key = data[1] & 1;
  const uint32_t first = (data[1] >> 1) & 7, count = (data[1] >> 4) & 15;
  const uint32_t control = data[2];
  data += 3;
  size -= 3;

  static Frames* frames[8] = {};
  Frames*& f = frames[&g - fuzz::kVideo2Geometries];
  if (f == nullptr) f = new Frames(g);
  f->set.CurrentBuffer = control & 1;
  VexoPlane savedAlpha = f->set.Buffers[f->set.CurrentBuffer ^ 1][3];
  if (dropAlphaPlane) f->set.Buffers[f->set.CurrentBuffer ^ 1][3] = VexoPlane{};

  SliceTable slices = fuzz::MakeSliceTable(g);
  std::vector<uint8_t> seams(slices.SeamStride * 8, 0);
  const fuzz::Video2FuzzPacket packet(g, generated, alpha, fifth, key, control, data, size);

  // The requested range, then the whole frame split in two ranges and the seam pass.
  FrameDecodeParams params{.Set = &f->set, .Packet = packet.Begin(), .PacketEnd = packet.End(), .Alpha = alpha,
                           .Fifth = fifth, .KeyFrame = key, .Slices = &slices, .Range = first | (count << 4),
                           .SeamBuffer = seams.data()};
  DecodeVideoFrame(params);
  std::memset(seams.data(), 0, seams.size());
  const uint32_t half = (slices.SliceCount + 1) / 2;
  params.Range = half << 4;
  DecodeVideoFrame(params);
  params.Range = half | ((slices.SliceCount - half) << 4);
  if (half < slices.SliceCount) DecodeVideoFrame(params);
  FilterSliceSeams(&f->set, &slices, seams.data());
  f->set.Buffers[f->set.CurrentBuffer ^ 1][3] = savedAlpha;
  return 0;
}
