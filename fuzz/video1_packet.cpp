// Fuzz target: first-generation video packets. The first input bytes choose the frame geometry,
// the revision, the alpha plane, which planes the call decodes, the buffer count and a damaged
// frame-buffer set; the packet is either the rest of the input or a valid packet made by the
// first-generation encoder (once per geometry and revision) damaged by the remaining bytes. The
// packet lies in a heap block that ends exactly at the packet end, and every plane in a block of
// exactly pitch x height bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "encoder/test_card.h"
#include "encoder/video1_encoder.h"
#include "video1/decoder.h"

using namespace vexo;

namespace {

struct Geometry {
  uint32_t width, height;  // picture size; the planes are rounded up to 8
};
const Geometry kGeometries[] = {{9, 7}, {33, 17}, {64, 48}, {101, 51}, {16, 16}, {8, 64}, {120, 8}, {48, 40}};
const char kRevisions[] = {'f', 'g', 'h', 'i', 'k', 'i', 'i', 'k'};

uint32_t Up8(uint32_t v) { return (v + 7) & ~7u; }

struct Frames {
  VexoFrameBufferSet set{};
  std::vector<std::vector<uint8_t>> planes;
  std::vector<uint8_t> scratch;
  video1::FirstGenState state{};
  Frames(const Geometry& g, uint32_t pitchExtra) {
    set.BufferCount = 2;
    set.LumaWidth = Up8(g.width);
    set.LumaHeight = Up8(g.height);
    set.ChromaWidth = Up8((g.width + 1) / 2);
    set.ChromaHeight = Up8((g.height + 1) / 2);
    planes.reserve(8);
    for (uint32_t b = 0; b < 2; ++b)
      for (uint32_t p = 0; p < 4; ++p) {
        const bool chroma = p == 1 || p == 2;
        const uint32_t w = (chroma ? set.ChromaWidth : set.LumaWidth) + pitchExtra;
        const uint32_t h = chroma ? set.ChromaHeight : set.LumaHeight;
        planes.emplace_back(size_t(w) * h, uint8_t(p * 40 + b));
        set.Buffers[b][p].Data = planes.back().data();
        set.Buffers[b][p].Pitch = w;
      }
    scratch.resize(video1::FirstGenStateScratchSize(set.LumaWidth));
    video1::SetUpFirstGenState(state, set.LumaWidth, scratch.data());
  }
};

// Two frames of the moving test card with alpha: a key frame and one that refers to it.
const std::vector<std::vector<uint8_t>>& ValidPackets(const Geometry& g, char revision) {
  static std::map<std::tuple<uint32_t, uint32_t, char>, std::vector<std::vector<uint8_t>>> made;
  auto& packets = made[{g.width, g.height, revision}];
  if (packets.empty()) {
    enc::Gen1EncoderSettings s;
    s.width = g.width;
    s.height = g.height;
    s.revision = revision;
    s.alpha = true;
    s.quality = 70;
    enc::Gen1Encoder encoder(s);
    enc::TestCardOptions o;
    o.alpha = true;
    for (uint32_t f = 0; f < 2; ++f) packets.push_back(encoder.Encode(enc::MakeTestCard(g.width, g.height, f, o)).packet);
  }
  return packets;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const Geometry& g = kGeometries[data[0] & 7];
  const char revision = kRevisions[(data[0] >> 3) & 7];
  const bool alpha = (data[0] >> 6) & 1, generated = (data[0] >> 7) & 1;
  // Decode flags: whole frames for f, g, h (as the open sets them), plus skips chosen by the input.
  uint32_t flags = (revision == 'f' || revision == 'g' || revision == 'h') ? video1::kFlagWholeFrames : 0;
  if (data[1] & 1) flags |= video1::kFlagSkipLuma;
  if (data[1] & 2) flags |= video1::kFlagSkipChroma;
  if (alpha && !(data[1] & 4)) flags |= video1::kFlagAlpha;
  const uint32_t current = (data[1] >> 3) & 1;
  const uint32_t damage = data[2];  // set damage: 0..3 none, else one kind
  const uint32_t control = data[3];
  data += 4;
  size -= 4;

  static Frames* frames[8][4] = {};  // kept for the whole run (no leak at exit: still reachable)
  Frames*& f = frames[&g - kGeometries][control & 3];
  if (f == nullptr) f = new Frames(g, control & 3);
  VexoFrameBufferSet set = f->set;
  set.CurrentBuffer = current;
  if (control & 4) set.BufferCount = 1, set.CurrentBuffer = 0;  // decoded in place
  switch (damage) {
    case 4: set.LumaWidth += 8; break;                  // wider than the scratch was sized for
    case 5: set.Buffers[current ^ 1][0].Pitch = 4; break;  // a pitch below the width
    case 6: set.Buffers[current ^ 1][3].Data = nullptr; break;
    case 7: set.CurrentBuffer = 5; break;
    case 8: set.ChromaHeight += 3; set.LumaWidth -= 5; break;  // sizes not multiples of 8
    default: break;
  }

  std::vector<uint8_t> packet;
  if (generated) {
    const auto& valid = ValidPackets(g, revision);
    packet = valid[(control >> 3) & 1];
    // Damage: each 3 further bytes xor one byte of the packet; control bit 4 also cuts it.
    for (size_t i = 0; i + 3 <= size && !packet.empty(); i += 3)
      packet[(data[i] | (data[i + 1] << 8)) % packet.size()] ^= data[i + 2];
    if ((control & 16) && size > 0) packet.resize(packet.size() * data[0] / 256);
  } else {
    packet.assign(data, data + size);
  }
  uint8_t* exact = static_cast<uint8_t*>(::operator new(packet.size() ? packet.size() : 1));
  if (!packet.empty()) std::memcpy(exact, packet.data(), packet.size());
  video1::FirstGenFrameParams params;
  params.Set = &set;
  params.Packet = exact;
  params.PacketEnd = exact + packet.size();
  params.State = &f->state;
  params.DecodeFlags = flags;
  params.HeaderFlags = alpha ? video1::kHeaderAlpha : 0;
  params.Revision = video1::FirstGenMarker(revision);
  video1::DecodeFirstGenFrame(params);
  ::operator delete(exact);
  return 0;
}
