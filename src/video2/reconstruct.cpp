// Block reconstruction of one plane of one macroblock: intra planes from the transform, inter
// planes as motion-compensated prediction plus a smoothed residual, and the half-macroblock rules
// that let slice ranges share a macroblock row (a half that is not written still has its right
// part reconstructed into a side buffer for the DC prediction of the next macroblock).
#include <cstring>

#include "video2/coefficients.h"
#include "video2/decode_context.h"
#include "video2/frame_flags.h"

namespace vexo {

namespace {

// Rebuilds one plane of a macroblock in the order the bitstream demands: block pattern, DC values,
// then coefficients. Those reads happen even when the pixels are not wanted, because the reader
// must stay in step for whatever follows. Patterns and intra DC values stay in the FrameContext
// for later macroblocks. Inter residuals are collected and smoothed before the prediction taken at
// c.positions is added, so the positions must be set beforehand. Plain prediction and copying read
// no bits and follow the same rules for the two halves.
inline uint32_t FullBlockIndex(uint32_t bx, uint32_t by) {
  // Blocks are numbered inside their 16x16 quadrant first: bx = 2, by = 1 lies in quadrant 1 and
  // gives 4 * 1 + 2 * 1 + 0 = 6.
  return 4 * (2 * (by >> 1) + (bx >> 1)) + 2 * (by & 1) + (bx & 1);
}

inline bool TopHalfWritten(uint32_t f) { return (f & kMbBelowSeam) == 0; }
// Either flag alone suppresses the bottom half. Together with kMbBelowSeam neither half reaches
// the frame.
inline bool BottomHalfWritten(uint32_t f) { return (f & (kMbHalfLastRow | kMbExtraRow)) == 0; }

inline uint8_t* PlaneAt(FrameContext& c, uint32_t p, uint32_t px, uint32_t py) {
  return c.dst[p] + ptrdiff_t(py) * c.pitch[p] + px;
}

inline uint32_t PlaneRow(const FrameContext& c, uint32_t p) { return IsChromaPlane(p) ? c.y / 2 : c.y; }

// Where a part of a macroblock goes: the frame, a side buffer or nowhere.
struct Target {
  // Null when the part is to be skipped; callers handling full-plane quadrants must test for it.
  uint8_t* ptr;
  ptrdiff_t pitch;
};

// Destination of full-plane quadrant k under the half rules.
Target QuadrantTarget(FrameContext& c, uint32_t p, uint32_t column, uint32_t f, uint32_t k) {
  const bool top = k < 2;
  if (top ? !TopHalfWritten(f) : !BottomHalfWritten(f)) {
    // The side buffer is 16 samples wide and keeps only the right half of a 32-wide macroblock, so
    // a left quadrant has nowhere to go.
    if ((k & 1) == 0) return {nullptr, 0};
    return {c.side[top ? 0 : 1][p], 16};
  }
  // Column 3 with k = 3 starts at x = 32 * 3 + 16 = 112, sixteen rows below c.y.
  return {PlaneAt(c, p, 32 * column + 16 * (k & 1), c.y + 16 * (k >> 1)), c.pitch[p]};
}

// Destination of chroma block k (8x8).
Target ChromaBlockTarget(FrameContext& c, uint32_t p, uint32_t column, uint32_t f, uint32_t k) {
  const bool top = k < 2;
  // A chroma half is 16 samples wide and fits the side buffer whole, so both blocks are kept and
  // the pointer is never the null of the skipped luma quadrants.
  if (top ? !TopHalfWritten(f) : !BottomHalfWritten(f)) return {c.side[top ? 0 : 1][p] + 8 * (k & 1), 16};
  return {PlaneAt(c, p, 16 * column + 8 * (k & 1), c.y / 2 + 8 * (k >> 1)), c.pitch[p]};
}

// Motion-compensated 16x16 prediction of quadrant k of a full plane, or 8x8 chroma block k.
inline void PredictLumaBlock(FrameContext& c, uint32_t p, uint32_t k, uint8_t* dst, ptrdiff_t dstPitch) {
  const MotionVector& pos = c.positions[k];
  // Positions are absolute in the plane, in half samples, so no macroblock offset is added. An x
  // of 37 starts at column 18 with half a sample left over, and the full position goes into the
  // choice of kernel.
  const uint8_t* src = c.ref[p] + ptrdiff_t(pos.y >> 1) * c.refPitch[p] + (pos.x >> 1);
  c.dsp.Motion.LumaMotionKernels[LumaMotionIndex(uint32_t(pos.x), uint32_t(pos.y))](src, dst, c.refPitch[p], dstPitch);
}

inline void PredictChromaBlock(FrameContext& c, uint32_t p, uint32_t k, uint8_t* dst, ptrdiff_t dstPitch) {
  const MotionVector& pos = c.positions[k];
  // The same positions count quarter samples here, since chroma has half the resolution: 37 gives
  // column 9 and a remainder of one quarter.
  const uint8_t* src = c.ref[p] + ptrdiff_t(pos.y >> 2) * c.refPitch[p] + (pos.x >> 2);
  c.dsp.Motion.ChromaMotionKernels[ChromaMotionIndex(uint32_t(pos.x), uint32_t(pos.y))](src, dst, c.refPitch[p], dstPitch);
}

inline void CopyRows(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch, uint32_t width,
                     uint32_t rows) {
  // When the reference is also the target, CopyPlane copies rows onto themselves; memmove permits
  // that overlap, memcpy does not.
  for (uint32_t y = 0; y < rows; ++y) std::memmove(dst + y * dstPitch, src + y * srcPitch, width);
}

inline int32_t InterDcLimit(const FrameContext& c) { return (c.frameFlags & kFrameWideInterDc) ? 2047 : 1023; }

}  // namespace

// The previous pattern is the context for reading the new one and is then replaced. The DC values
// are worked out in c.dcRecord itself, so they outlive the call.
void ReconstructIntraPlane(FrameContext& c, BitReader& r, uint32_t p, uint32_t column, uint32_t f,
                           const TopDc* top, int32_t q, uint16_t* info) {
  const uint32_t pattern = ReadPattern16(r, c.patIntra[p], c.frameFlags);
  c.patIntra[p] = pattern;
  int32_t* dc = c.dcRecord[p];
  PredictDc(r, 16, dc, top, q, f, 0, 2047);
  alignas(32) int16_t group[256];
  alignas(32) int16_t area[256];
  for (uint32_t k = 0; k < 4; ++k) {
    // Quadrant k uses pattern bits from 4 * k up, and four entries each of dc and info. This must
    // run before the skips below, or the next quadrant would start reading at the wrong bit.
    const uint32_t last = DecodeBlockCoefficients(pattern >> (4 * k), group, r, kZigzagScan, q, kIntraLumaQuant,
                                                  dc + 4 * k, info + 4 * k, 0x8000);
    if (c.dst[p] == nullptr || last == 0) continue;
    if (k < 2 ? !TopHalfWritten(f) : !BottomHalfWritten(f)) continue;
    InverseTransformGroup(c.dsp.Transform, last, group, area, 16);
    uint8_t* out = PlaneAt(c, p, 32 * column + 16 * (k & 1), c.y + 16 * (k >> 1));
    c.dsp.Recon.StoreClamped16x8(out, c.pitch[p], area, 16);
    // Rows 8 to 15 of the 16-wide area begin at 8 * 16 = 128.
    c.dsp.Recon.StoreClamped16x8(out + 8 * c.pitch[p], c.pitch[p], area + 128, 16);
  }
}

// The four 8x8 blocks form a single group, so one decode and one transform serve the plane. There
// is no test for an absent plane here: c.dst[p] must be valid whenever coefficients are found.
void ReconstructIntraChroma(FrameContext& c, BitReader& r, uint32_t p, uint32_t column, uint32_t f,
                            const TopDc* top, int32_t q, uint16_t* info) {
  const uint32_t pattern = ReadPattern4(r, c.patIntra[p]);
  c.patIntra[p] = pattern;
  int32_t* dc = c.dcRecord[p];
  PredictDc(r, 4, dc, top, q, f, 0, 2047);
  alignas(32) int16_t group[256];
  alignas(32) int16_t area[256];
  const uint32_t last = DecodeBlockCoefficients(pattern, group, r, kZigzagScan, q, kIntraChromaQuant, dc, info, 0x8000);
  // The pattern, the DC record and the reader are already up to date here, so leaving early skips
  // only pixels.
  if (last == 0) return;
  InverseTransformGroup(c.dsp.Transform, last, group, area, 16);
  uint8_t* out = PlaneAt(c, p, 16 * column, c.y / 2);
  // Each half is written only by the slice range that owns it (also when both halves are
  // outside the range: a range starting at a half-height last row writes nothing).
  if (TopHalfWritten(f)) c.dsp.Recon.StoreClamped16x8(out, c.pitch[p], area, 16);
  if (BottomHalfWritten(f)) c.dsp.Recon.StoreClamped16x8(out + 8 * c.pitch[p], c.pitch[p], area + 128, 16);
}

void ReconstructInterPlane(FrameContext& c, BitReader& r, uint32_t p, uint32_t column, uint32_t f, int32_t q) {
  const uint32_t pattern = ReadPattern16(r, c.patInter[p], c.frameFlags);
  c.patInter[p] = pattern;
  int32_t dc[16] = {};
  const int32_t limit = InterDcLimit(c);
  // Inter DC values start from zeros in a local array with no row above, so nothing carries over
  // from or to another macroblock. The limits are symmetric, unlike the intra range of 0 to 2047.
  PredictDc(r, 16, dc, nullptr, q, 0xA8, -limit, limit);
  const bool present = c.dst[p] != nullptr && c.ref[p] != nullptr;
  alignas(32) int16_t group[256];
  alignas(32) int16_t area[32 * 32];
  uint16_t info[16];
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t last = DecodeBlockCoefficients(pattern >> (4 * k), group, r, kZigzagScan, q, kInterQuant,
                                                  dc + 4 * k, info + 4 * k, 0);
    // Runs for a last of 0 too, unlike the intra path, because area starts uninitialised and the
    // later steps read all of it. Quadrant 3 goes to offset 16 + 512 = 528, which is row 16,
    // column 16.
    if (present) InverseTransformGroup(c.dsp.Transform, last, group, area + 16 * (k & 1) + 16 * 32 * (k >> 1), 32);
  }
  if (!present) return;
  // The mask drops bit 0x40000 from the caller's flags, so in the tests below that bit can come
  // only from the frame flags; when set, it turns off both smoothing passes.
  const uint32_t flags = (f & 0x3FFFFu) | (c.frameFlags & kFrameWideInterDc);
  if ((flags & (0x4000u | 0x40000u)) == 0) {
    // Only edges inside the macroblock are smoothed, hence bx from 1: the neighbour's residual is
    // not in area. This pass must precede the horizontal-edge one, which reads samples changed
    // here.
    for (uint32_t by = 0; by < 4; ++by)
      for (uint32_t bx = 1; bx < 4; ++bx)
        c.dsp.Recon.SmoothResidualVertical8(area + 8 * by * 32 + 8 * bx, 32, info[FullBlockIndex(bx - 1, by)],
                                            info[FullBlockIndex(bx, by)]);
  }
  if ((flags & (0x8000u | 0x40000u)) == 0) {
    for (uint32_t by = 1; by < 4; ++by)
      for (uint32_t bx = 0; bx < 4; ++bx)
        c.dsp.Recon.SmoothResidualHorizontal8(area + 8 * by * 32 + 8 * bx, 32, info[FullBlockIndex(bx, by - 1)],
                                              info[FullBlockIndex(bx, by)]);
  }
  alignas(32) uint8_t pred[256];
  for (uint32_t k = 0; k < 4; ++k) {
    const Target t = QuadrantTarget(c, p, column, f, k);
    if (t.ptr == nullptr) continue;
    PredictLumaBlock(c, p, k, pred, 16);
    const int16_t* res = area + 16 * (k & 1) + 16 * 32 * (k >> 1);
    // The sum is clamped once, after smoothing, so residuals stay signed until this point. Each
    // quadrant takes two calls of eight rows.
    c.dsp.Recon.AddPredictionAndStore16x8(t.ptr, t.pitch, res, 32, pred);
    c.dsp.Recon.AddPredictionAndStore16x8(t.ptr + 8 * t.pitch, t.pitch, res + 8 * 32, 32, pred + 128);
  }
}

void ReconstructInterChroma(FrameContext& c, BitReader& r, uint32_t p, uint32_t column, uint32_t f, int32_t q) {
  const uint32_t pattern = ReadPattern4(r, c.patInter[p]);
  c.patInter[p] = pattern;
  int32_t dc[4] = {};
  const int32_t limit = InterDcLimit(c);
  PredictDc(r, 4, dc, nullptr, q, 0xA8, -limit, limit);
  alignas(32) int16_t group[256];
  alignas(32) int16_t area[256];
  uint16_t info[4];
  const uint32_t last = DecodeBlockCoefficients(pattern, group, r, kZigzagScan, q, kInterQuant, dc, info, 0);
  alignas(32) uint8_t pred[256];
  // Blocks are placed as in the picture, block 3 at 8 + 128 = 136, so that each 16x8 half can be
  // added in one call below.
  for (uint32_t k = 0; k < 4; ++k) PredictChromaBlock(c, p, k, pred + 8 * (k & 1) + 128 * (k >> 1), 16);
  InverseTransformGroup(c.dsp.Transform, last, group, area, 16);
  const uint32_t flags = (f & 0x3FFFFu) | (c.frameFlags & kFrameWideInterDc);
  if ((flags & (0x4000u | 0x40000u)) == 0) {
    c.dsp.Recon.SmoothResidualVertical8(area + 8, 16, info[0], info[1]);
    c.dsp.Recon.SmoothResidualVertical8(area + 128 + 8, 16, info[2], info[3]);
  }
  if ((flags & (0x8000u | 0x40000u)) == 0) {
    c.dsp.Recon.SmoothResidualHorizontal8(area + 128, 16, info[0], info[2]);
    c.dsp.Recon.SmoothResidualHorizontal8(area + 128 + 8, 16, info[1], info[3]);
  }
  // Each half goes out at full width, either to the frame or to its side buffer with a pitch of
  // 16.
  for (uint32_t half = 0; half < 2; ++half) {
    const bool written = half == 0 ? TopHalfWritten(f) : BottomHalfWritten(f);
    uint8_t* out = written ? PlaneAt(c, p, 16 * column, c.y / 2 + 8 * half) : c.side[half][p];
    const ptrdiff_t pitch = written ? c.pitch[p] : 16;
    c.dsp.Recon.AddPredictionAndStore16x8(out, pitch, area + 128 * half, 16, pred + 128 * half);
  }
}

void PredictPlane(FrameContext& c, uint32_t p, uint32_t column, uint32_t f) {
  // With a one-buffer set the reference is the target: predict into a scratch block first.
  const bool inPlace = c.ref[p] == c.dst[p];
  alignas(32) uint8_t tmp[256];
  if (!IsChromaPlane(p)) {
    for (uint32_t k = 0; k < 4; ++k) {
      const Target t = QuadrantTarget(c, p, column, f, k);
      if (t.ptr == nullptr) continue;
      if (inPlace) {
        PredictLumaBlock(c, p, k, tmp, 16);
        CopyRows(t.ptr, t.pitch, tmp, 16, 16, 16);
      } else {
        PredictLumaBlock(c, p, k, t.ptr, t.pitch);
      }
    }
    return;
  }
  // No null test is needed, as ChromaBlockTarget always points into the frame or a side buffer.
  for (uint32_t k = 0; k < 4; ++k) {
    const Target t = ChromaBlockTarget(c, p, column, f, k);
    if (inPlace) {
      PredictChromaBlock(c, p, k, tmp, 16);
      CopyRows(t.ptr, t.pitch, tmp, 16, 8, 8);
    } else {
      PredictChromaBlock(c, p, k, t.ptr, t.pitch);
    }
  }
}

void CopyPlane(FrameContext& c, uint32_t p, uint32_t column, uint32_t f) {
  const bool chroma = IsChromaPlane(p);
  const uint32_t size = chroma ? 16 : 32;  // macroblock size in this plane
  const uint32_t half = size / 2;
  const uint32_t px = size * column, py = PlaneRow(c, p);
  const uint8_t* ref = c.ref[p] + ptrdiff_t(py) * c.refPitch[p] + px;
  uint8_t* dst = PlaneAt(c, p, px, py);
  const ptrdiff_t rp = c.refPitch[p], dp = c.pitch[p];
  // Top half.
  if (TopHalfWritten(f)) {
    CopyRows(dst, dp, ref, rp, size, half);
  } else if (chroma) {
    CopyRows(c.side[0][p], 16, ref, rp, 16, 8);
  } else {
    CopyRows(c.side[0][p], 16, ref + 16, rp, 16, 16);
  }
  // Bottom half; below a half-height last row there is nothing to copy, and its side buffer
  // takes the top half's right part instead.
  if (BottomHalfWritten(f)) {
    CopyRows(dst + half * dp, dp, ref + half * rp, rp, size, half);
  } else {
    // With kMbExtraRow alone the source is still the macroblock's own bottom half; only
    // kMbHalfLastRow moves it up to the top half.
    const uint8_t* src = (f & kMbHalfLastRow) ? ref : ref + half * rp;
    if (chroma)
      CopyRows(c.side[1][p], 16, src, rp, 16, 8);
    else
      CopyRows(c.side[1][p], 16, src + 16, rp, 16, 16);
  }
}

}  // namespace vexo
