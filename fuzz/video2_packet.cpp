// Fuzz target: second-generation video packets. The first input bytes choose the frame geometry,
// slice layout, optional planes, key-frame flag and the slice range; the packet is either the rest
// of the input or a valid generated packet (seeded by the input) damaged by the remaining bytes.
// The packet lies in a heap block that ends exactly at the packet end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/video2_stream_writer.h"
#include "video2/decoder.h"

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

struct Frames {
  VexoFrameBufferSet set{};
  std::vector<std::vector<uint8_t>> planes;
  explicit Frames(const Geometry& g) {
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
  const Geometry& g = kGeometries[data[0] & 7];
  const bool alpha = (data[0] >> 3) & 1, fifth = (data[0] >> 4) & 1, generated = (data[0] >> 5) & 1;
  const bool dropAlphaPlane = (data[0] >> 6) & 1;
  const bool key = data[1] & 1;
  const uint32_t first = (data[1] >> 1) & 7, count = (data[1] >> 4) & 15;
  const uint32_t control = data[2];
  data += 3;
  size -= 3;

  static Frames* frames[8] = {};
  Frames*& f = frames[&g - kGeometries];
  if (f == nullptr) f = new Frames(g);
  f->set.CurrentBuffer = control & 1;
  VexoPlane savedAlpha = f->set.Buffers[f->set.CurrentBuffer ^ 1][3];
  if (dropAlphaPlane) f->set.Buffers[f->set.CurrentBuffer ^ 1][3] = VexoPlane{};

  SliceTable slices{};
  slices.SliceCount = uint32_t(g.ends.size());
  slices.SeamStride = 4 * (g.width / 32 + 1);
  for (size_t i = 0; i < g.ends.size(); ++i) slices.SliceEnd[i] = g.ends[i];
  std::vector<uint8_t> seams(slices.SeamStride * 8, 0);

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
    uint32_t ff = 0x2000 | (seed & 0xFF) | (seed & 0xFF0000u);
    packet = gen.Frame(key, ff);
    // Damage: each further 3 bytes xor one byte of the packet.
    for (size_t i = 4; i + 3 <= size && !packet.empty(); i += 3)
      packet[(data[i] | (data[i + 1] << 8)) % packet.size()] ^= data[i + 2];
    if (control & 2) packet.resize(packet.size() * (control >> 2) / 64);
  } else {
    packet.assign(data, data + size);
    if ((control & 2) && packet.size() >= 2) packet[1] |= 0x20;  // frame header bit 13
  }
  uint8_t* exact = static_cast<uint8_t*>(::operator new(packet.size() ? packet.size() : 1));
  if (!packet.empty()) std::memcpy(exact, packet.data(), packet.size());

  // The requested range, then the whole frame split in two ranges and the seam pass.
  FrameDecodeParams params{.Set = &f->set, .Packet = exact, .PacketEnd = exact + packet.size(), .Alpha = alpha,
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
  ::operator delete(exact);
  f->set.Buffers[f->set.CurrentBuffer ^ 1][3] = savedAlpha;
  return 0;
}
