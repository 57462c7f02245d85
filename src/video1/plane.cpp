// The plane and row loop of first-generation video.
#include <cstring>

#include "video1/decoder.h"
#include "video1/plane_context.h"

namespace vexo::video1 {

FirstGenPlaneResult DecodeFirstGenPlane(const FirstGenPlane& plane, const uint8_t* packet, uint64_t packetSize,
                                        uint64_t start, uint32_t decodeFlags, uint32_t revision,
                                        const FirstGenState& state, uint8_t* scratch, const Video1Dsp& dsp) {
  FirstGenPlaneResult result{start, 0, false};
  const uint32_t width = plane.Width & ~7u, height = plane.Height & ~7u;
  // Planes the scratch was not sized for, or whose buffers cannot hold them, are refused.
  if (plane.Data == nullptr || plane.Reference == nullptr || width == 0 || height == 0 || width > state.Width ||
      plane.Pitch < width || plane.ReferencePitch < width)
    return result;

  PlaneContext c;
  StartReader(c.r, packet, packetSize, start);
  c.dsp = &dsp;
  c.dst = plane.Data;
  c.ref = plane.Reference;
  c.pitch = plane.Pitch;
  c.refPitch = plane.ReferencePitch;
  c.width = width;
  c.height = height;
  c.lastReference = int64_t(height - 8) * plane.ReferencePitch + (width - 8);
  c.skips = 0;
  std::memset(c.runScratch, 0, sizeof c.runScratch);
  result.Decoded = true;

  // Revision k: a plane may say it is all one value; only the alpha plane acts on it.
  if (revision == kRevisionK && ReadBit(c.r) && (decodeFlags & kFlagAlpha)) {
    const uint8_t value = uint8_t(ReadBits(c.r, 8));
    for (uint32_t y = 0; y < height; ++y) std::memset(c.dst + y * c.pitch, value, width);
    result.End = c.r.next;
    return result;
  }

  c.bundles.Start(scratch, state.BundleSizes, width, (decodeFlags & kFlagWholeFrames) != 0, revision == kRevisionK);
  c.bundles.ReadDescriptions(c.r);
  for (uint32_t y = 0; y < height; y += 8) {
    c.bundles.Refill(c.r);
    const Bundle& types = c.bundles.b[kBlockTypes];
    for (uint32_t x = 0; x < width;) {
      // Past the data end, or without block types, the rest of the row stays as it is.
      if (PastDataEnd(c.r) || types.Empty()) {
        x += 8;
        continue;
      }
      x += DecodeFirstGenBlock(c, c.bundles.TakeByte(kBlockTypes), x, y);
    }
  }
  result.End = c.r.next;
  result.Skips = c.skips;
  return result;
}

}  // namespace vexo::video1
