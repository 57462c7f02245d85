// The frame loop of first-generation video: where each plane's data starts, which planes a call
// decodes, and the frame's result.
#include <cstring>

#include "runtime/cpu.h"
#include "video1/bit_reader.h"
#include "video1/decoder.h"

namespace vexo::video1 {

// Sets up a movie's decoder state and walks one packet front to back, handing the requested planes
// to DecodeFirstGenPlane. A plane starts either where a size or offset field says or where
// decoding the previous plane ended, so the order alpha, Y, cR, cB matters. The scratch is two
// equal parts: calls that skip luma use the second, other calls the first.
size_t FirstGenStateScratchSize(uint32_t lumaWidth) { return 2 * FirstGenScratchSize(lumaWidth); }

void SetUpFirstGenState(FirstGenState& state, uint32_t lumaWidth, uint8_t* scratch) {
  // A width of 636 becomes 640. The bundle sizes and the split of the scratch both follow from
  // this rounded width.
  state.Width = (lumaWidth + 15) & ~15u;
  FirstGenBundleSizes(state.Width, state.BundleSizes);
  state.Scratch = scratch;
}

uint32_t DecodeFirstGenFrame(const FirstGenFrameParams& params) {
  const VexoFrameBufferSet* set = params.Set;
  const uint8_t* packet = params.Packet;
  const uint8_t* packetEnd = params.PacketEnd;
  const uint32_t decodeFlags = params.DecodeFlags, revision = params.Revision;
  if (set == nullptr || packet == nullptr || packetEnd < packet || params.State == nullptr ||
      params.State->Scratch == nullptr)
    return 0;
  const FirstGenState& state = *params.State;
  if (set->BufferCount < 1 || set->BufferCount > 3 || set->CurrentBuffer >= set->BufferCount) return 0;
  const uint32_t current = set->CurrentBuffer;
  // Wraps to buffer 0 after the last one. With a single buffer, target and current are the same
  // and the frame is decoded in place over its own reference.
  const uint32_t target = current + 1 == set->BufferCount ? 0 : current + 1;
  const VexoPlane* out = set->Buffers[target];
  const VexoPlane* ref = set->Buffers[current];
  auto plane = [&](uint32_t index, bool chroma) {
    return FirstGenPlane{out[index].Data, ref[index].Data, out[index].Pitch, ref[index].Pitch,
                         chroma ? set->ChromaWidth : set->LumaWidth, chroma ? set->ChromaHeight : set->LumaHeight};
  };

  Video1Dsp dsp;
  InitVideo1Dsp(dsp, CpuFlags());
  const uint64_t size = uint64_t(packetEnd - packet);
  const uint64_t dataEnd = size + 4;
  // The call that decodes luma and the call that decodes only chroma may run at once: each has
  // its own bundle buffers.
  uint8_t* scratch = state.Scratch + ((decodeFlags & kFlagSkipLuma) ? FirstGenScratchSize(state.Width) : 0);
  // Only the alpha plane's call may carry kFlagAlpha, because the plane decoder acts on a
  // one-value plane only when it is set.
  const uint32_t planeFlags = decodeFlags & ~kFlagAlpha;
  uint32_t fewest = 0xFFFFFFFFu;
  auto decode = [&](uint32_t index, bool chroma, uint64_t start, uint32_t flags) {
    const FirstGenPlaneResult r =
        DecodeFirstGenPlane(plane(index, chroma), packet, size, start, flags, revision, state, scratch, dsp);
    if (r.Decoded) {
      // A chroma skip counts as four luma blocks, and the lowest count wins, so the plane with the
      // most coded blocks sets the result.
      const uint32_t skips = chroma ? 4 * r.Skips : r.Skips;
      if (skips < fewest) fewest = skips;
    }
    return r;
  };

  uint64_t position = 0;
  if (params.HeaderFlags & kHeaderAlpha) {
    if (decodeFlags & kFlagAlpha) decode(VEXO_PLANE_ALPHA, false, position + 4, planeFlags | kFlagAlpha);
    // Needed even when alpha is not decoded, or the next field would be read from the wrong place.
    position += LoadWordLe(packet, size, position);  // the field counts itself
  }
  if (position < dataEnd) {
    uint64_t chroma = dataEnd;  // unknown until found
    uint64_t luma = position;
    const bool offsetField = !(decodeFlags & kFlagWholeFrames);
    if (offsetField) {
      chroma = position + LoadWordLe(packet, size, position);
      luma = position + 4;
    }
    if (!(decodeFlags & kFlagSkipLuma)) {
      const FirstGenPlaneResult y = decode(VEXO_PLANE_Y, false, luma, planeFlags);
      if (!offsetField && y.Decoded) chroma = y.End;
    }
    // When whole-frame data is decoded without luma, chroma still equals dataEnd, so both chroma
    // planes are left out.
    if (!(decodeFlags & kFlagSkipChroma) && chroma < dataEnd) {
      const FirstGenPlaneResult cr = decode(VEXO_PLANE_CR, true, chroma, planeFlags);
      // No field gives the start of cB, so it can only follow a decoded cR.
      if (cr.Decoded && cr.End < dataEnd) decode(VEXO_PLANE_CB, true, cr.End, planeFlags);
    }
  }

  const uint32_t blocks = uint32_t((uint64_t(set->LumaWidth) * set->LumaHeight) / 64);
  if (blocks == 0) return 0;
  // With 4800 blocks and 1200 skips this gives 3600 * 100 / 4800 = 75.
  return (blocks - fewest) * 100u / blocks;
}

}  // namespace vexo::video1
