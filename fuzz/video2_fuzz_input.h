// What the second-generation video fuzz targets (pixel and GPU data mode) share: the frame
// geometries an input chooses from, their slice tables, and the packet an input makes: the raw
// input, or a valid generated packet damaged and cut by the input, copied into a heap block that
// ends exactly at the packet end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/video2_stream_writer.h"
#include "video2/frame_flags.h"
#include "video2/slice_table.h"

namespace vexo::fuzz {

struct Video2Geometry {
  uint32_t width, height;
  std::vector<uint32_t> ends;
};

// Eight geometries: one to eight slices, heights that are not multiples of 32, a last slice of 16
// rows, last slice ends past the frame.
inline const Video2Geometry kVideo2Geometries[8] = {
    {96, 240, {32, 64, 96, 128, 160, 192, 224, 256}},
    {64, 128, {64, 128}},
    {160, 96, {32, 64, 96}},
    {32, 16, {32}},
    {128, 208, {96, 160, 224}},
    {32, 48, {32, 64}},
    {96, 64, {64}},
    {64, 80, {32, 64, 96}},
};

inline SliceTable MakeSliceTable(const Video2Geometry& g) {
  SliceTable slices{};
  slices.SliceCount = uint32_t(g.ends.size());
  slices.SeamStride = 4 * (g.width / 32 + 1);
  for (size_t i = 0; i < g.ends.size(); ++i) slices.SliceEnd[i] = g.ends[i];
  return slices;
}

// The packet of one input, in a heap block of exactly its size. `control`: bit 1 cuts the packet
// (generated: to (bits 2-6) / 32 of its size; raw: sets frame header bit 13 instead), bit 7 asks
// a generated frame for constant alpha. A generated packet is seeded by the first 4 bytes of
// `data`; each further 3 bytes xor one byte of it.
class Video2FuzzPacket {
 public:
  Video2FuzzPacket(const Video2Geometry& g, bool generated, bool alpha, bool fifth, bool key, uint32_t control,
                   const uint8_t* data, size_t size) {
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
      const uint32_t ff = kFrameDecodable | (seed & 0xFF) | (seed & 0xFF0000u) | (control & 0x80 ? kFrameConstantAlpha : 0u);
      packet = gen.Frame(key, ff);
      for (size_t i = 4; i + 3 <= size && !packet.empty(); i += 3)
        packet[(data[i] | (data[i + 1] << 8)) % packet.size()] ^= data[i + 2];
      if (control & 2) packet.resize(packet.size() * ((control >> 2) & 31) / 32);
    } else {
      packet.assign(data, data + size);
      if ((control & 2) && packet.size() >= 2) packet[1] |= 0x20;  // frame header bit 13
    }
    size_ = packet.size();
    bytes_ = static_cast<uint8_t*>(::operator new(size_ ? size_ : 1));
    if (size_ != 0) std::memcpy(bytes_, packet.data(), size_);
  }
  ~Video2FuzzPacket() { ::operator delete(bytes_); }
  Video2FuzzPacket(const Video2FuzzPacket&) = delete;
  Video2FuzzPacket& operator=(const Video2FuzzPacket&) = delete;

  const uint8_t* Begin() const { return bytes_; }
  const uint8_t* End() const { return bytes_ + size_; }

 private:
  uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
};

}  // namespace vexo::fuzz
