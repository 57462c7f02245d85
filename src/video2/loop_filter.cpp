// In-loop filter schedule. The step for a macroblock runs one macroblock behind the decoder (it
// needs the right neighbour's BlockInfo words): it repaints flat blocks, filters the vertical
// block edges of the lag macroblock and the horizontal edges of its left 16 luma columns, and
// defers the horizontal edges of its right 16 luma columns and of its chroma until the next step
// has filtered the vertical edges at its right border. Block row 3 (chroma block row 1) of a
// macroblock row waits for the next row, whose words it needs as the row below. Together this
// gives the frame-level order: every flat block repainted, then every vertical edge, then every
// horizontal edge.
//
// Halves of a macroblock row that the call does not write are not processed. The luma edge at
// row 16 of a range's first row (and the chroma edge at chroma row 8 of it) needs rows of both
// neighbouring ranges; its codes go to the seam record and the seam pass filters it.
#include <initializer_list>

#include "video2/decode_context.h"
#include "video2/frame_flags.h"

namespace vexo {

namespace {

struct RowWork {
  bool above;   // the row above's last block row and the edges around it
  bool top;     // block rows 0-1 (chroma 0) and the lines inside the top half
  bool bottom;  // block row 2 and the line at row 16
  bool last;    // last macroblock row of the frame: block row 3 (chroma 1) as well
};

inline RowWork WorkOf(const FrameContext& c) {
  RowWork w;
  w.top = (c.rowFlags & kMbBelowSeam) == 0;
  w.above = w.top && c.y > 0;
  w.bottom = (c.rowFlags & (kMbHalfLastRow | kMbExtraRow)) == 0;
  w.last = (c.rowFlags & kMbLastRow) != 0;
  return w;
}

inline uint32_t BlockRows(uint32_t p) { return IsChromaPlane(p) ? 2 : 4; }

// Pixel row of virtual block row vb of plane p.
inline int32_t BlockPixelRow(const FrameContext& c, uint32_t p, int vb) {
  return int32_t(IsChromaPlane(p) ? c.y / 2 : c.y) + 8 * vb;
}

inline uint8_t* PixelAt(FrameContext& c, uint32_t p, int32_t px, int32_t py) {
  return c.dst[p] + ptrdiff_t(py) * c.pitch[p] + px;
}

// Motion vector of block (bc, vb) of plane p.
inline const MotionVector& BlockMotion(const FrameContext& c, uint32_t p, uint32_t bc, int vb) {
  const uint32_t rows = BlockRows(p);
  const uint32_t row = vb < 0 ? c.cur ^ 1 : c.cur;
  const uint32_t inMb = uint32_t(vb < 0 ? vb + int(rows) : vb);
  uint32_t mb, quadrant;
  if (rows == 4) {
    mb = bc / 4;
    quadrant = ((bc & 3) >> 1) + 2 * (inMb >> 1);
  } else {
    mb = bc / 2;
    quadrant = (bc & 1) + 2 * inMb;
  }
  return c.motion[row][mb].v[quadrant];
}

// Repaints the flat blocks of the pair (bc, bc + 1) in virtual block row vb (own: its words).
inline void RepaintPair(FrameContext& c, uint32_t p, int vb, uint32_t bc, const uint16_t* own) {
  const uint32_t index = FlatPairIndex(own[bc + 1], own[bc + 2]);
  if (index == 0) return;
  const uint16_t* above = (vb == 0 && c.y == 0) ? own : c.WordRow(p, vb - 1);
  const uint16_t* below = (vb == int(BlockRows(p)) - 1) ? own : c.WordRow(p, vb + 1);
  c.dsp.FlatBlock.InterpolateFlat[index](above + bc, own + bc, below + bc, c.threshold,
                                         PixelAt(c, p, int32_t(8 * bc), BlockPixelRow(c, p, vb)), c.pitch[p]);
}

void RepaintRow(FrameContext& c, uint32_t p, int vb, uint32_t lag) {
  const uint16_t* own = c.WordRow(p, vb);
  if (IsChromaPlane(p)) {
    RepaintPair(c, p, vb, 2 * lag, own);
  } else {
    RepaintPair(c, p, vb, 4 * lag, own);
    RepaintPair(c, p, vb, 4 * lag + 2, own);
  }
}

// Mask row of the segment between blocks P and Q of plane p.
inline uint32_t SegmentMask(const FrameContext& c, uint32_t p, uint16_t wp, uint16_t wq, uint32_t bcP, int vbP,
                            uint32_t bcQ, int vbQ) {
  if ((wp | wq) & 0x8000) return IntraEdgeMaskRow(wp, wq);
  const MotionVector& a = BlockMotion(c, p, bcP, vbP);
  const MotionVector& b = BlockMotion(c, p, bcQ, vbQ);
  return MotionEdgeMaskRow(a.x, a.y, b.x, b.y);
}

// Mask row of a luma segment whose two blocks lie in one quadrant of one macroblock (a vertical
// segment at an odd block column, a horizontal one at an odd block row): the blocks share their
// motion vector, so only the intra rule can ask for filtering.
inline uint32_t SameQuadrantMask(uint16_t wp, uint16_t wq) {
  return ((wp | wq) & 0x8000) ? IntraEdgeMaskRow(wp, wq) : 0u;
}

// Macroblocks of a step that move as one (uniformMotion): no segment inside them is filtered and
// none of their blocks is flat, so only the segments on their borders are looked at; when the
// neighbours across those borders move alike too, not even those.
struct PlainParts {
  bool cur = false;      // the lag macroblock (block rows 0..3)
  bool above = false;    // the macroblock above it (block row -1), when the step reaches there
  bool borders = false;  // both, and every segment on their left and top borders is unfiltered
};

// Whether block row vb lies in a plain macroblock, and whether the horizontal line at the top of
// block row vbQ is known to be unfiltered.
inline bool PlainRow(const PlainParts& plain, int vb) { return vb < 0 ? plain.above : plain.cur; }
inline bool PlainLine(const PlainParts& plain, int vbQ) {
  return vbQ < 0 ? plain.above : (vbQ == 0 ? plain.borders : plain.cur);
}

// Vertical segments of the lag macroblock in virtual block row vb (Y, cR or cB): the first
// `count` of them from its left border.
void VerticalRow(FrameContext& c, uint32_t p, int vb, uint32_t lag, uint32_t count) {
  if (c.frameFlags & kFrameNoVerticalEdges) return;
  const bool chroma = IsChromaPlane(p);
  const uint32_t perMb = chroma ? 2 : 4;
  const uint16_t* own = c.WordRow(p, vb);
  const int32_t py = BlockPixelRow(c, p, vb);
  // Exemption bits of the macroblock's four luma column lines 4 * lag .. 4 * lag + 3.
  const uint32_t exempt = uint32_t(c.colBits[lag >> 1] >> (4 * (lag & 1)));
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t bc = perMb * lag + i;
    if (bc == 0) continue;  // left border of the frame
    const uint32_t lumaColumnLine = chroma ? 2 * bc : bc;
    if ((exempt >> (chroma ? 2 * i : i)) & 1) continue;
    if (c.mbColumns == 2 && lumaColumnLine == 4) continue;  // frames exactly two macroblocks wide
    const uint32_t mask = (!chroma && (bc & 1)) ? SameQuadrantMask(own[bc], own[bc + 1])
                                                : SegmentMask(c, p, own[bc], own[bc + 1], bc - 1, vb, bc, vb);
    if (mask != 0) c.dsp.EdgeFilter.FilterVerticalEdge8(mask, PixelAt(c, p, int32_t(8 * bc), py), c.pitch[p]);
  }
}

// Repaint and vertical edges of one block row of Y, cR or cB.
inline void FinishBlockRow(FrameContext& c, uint32_t p, int vb, uint32_t lag, const PlainParts& plain) {
  if (!PlainRow(plain, vb)) {
    RepaintRow(c, p, vb, lag);
    VerticalRow(c, p, vb, lag, IsChromaPlane(p) ? 2 : 4);
  } else if (!plain.borders) {
    VerticalRow(c, p, vb, lag, 1);
  }
}

// Whether the horizontal line at the top of virtual block row vbQ of plane p is exempt.
inline bool LineExempt(const FrameContext& c, uint32_t p, int vbQ) {
  const int32_t line = IsChromaPlane(p) ? 2 * vbQ : vbQ;  // luma block rows below c.y / 8
  return ((c.rowFlags >> (int32_t(kMbLineExemptShift) + line)) & 1) != 0;
}

// Edge code of the 16-sample horizontal edge at the top of virtual block row vbQ, block columns
// bc and bc + 1 (exemption and direction switch included: an exempt line gives 0).
uint32_t HorizontalCode(const FrameContext& c, uint32_t p, int vbQ, uint32_t bc) {
  if (c.frameFlags & kFrameNoHorizontalEdges) return 0;
  if (LineExempt(c, p, vbQ)) return 0;
  const uint16_t* rowP = const_cast<FrameContext&>(c).WordRow(p, vbQ - 1);
  const uint16_t* rowQ = const_cast<FrameContext&>(c).WordRow(p, vbQ);
  if (!IsChromaPlane(p) && (vbQ & 1))
    return EdgeCode(SameQuadrantMask(rowP[bc + 1], rowQ[bc + 1]), SameQuadrantMask(rowP[bc + 2], rowQ[bc + 2]));
  const uint32_t left = SegmentMask(c, p, rowP[bc + 1], rowQ[bc + 1], bc, vbQ - 1, bc, vbQ);
  const uint32_t right = SegmentMask(c, p, rowP[bc + 2], rowQ[bc + 2], bc + 1, vbQ - 1, bc + 1, vbQ);
  return EdgeCode(left, right);
}

inline void ApplyHorizontal(FrameContext& c, uint32_t p, int vbQ, uint32_t bc, uint32_t code) {
  if (code == 0) return;
  FilterHorizontalEdgeCode(c.dsp.EdgeFilter, PixelAt(c, p, int32_t(8 * bc), BlockPixelRow(c, p, vbQ) - 2),
                           c.pitch[p], code);
}

// Seam record: count word, then 2 luma code bytes per macroblock column, then 2 chroma bytes.
void StoreSeamCodes(FrameContext& c, uint32_t offset, uint32_t a, uint32_t b) {
  if (c.seam == nullptr || offset + 2 > c.seamCapacity) return;
  c.seam[4 + offset] = uint8_t(a);
  c.seam[4 + offset + 1] = uint8_t(b);
  const uint32_t full = 4 * c.mbColumns;
  c.seam[0] = uint8_t(full);
  c.seam[1] = uint8_t(full >> 8);
  c.seam[2] = uint8_t(full >> 16);
  c.seam[3] = uint8_t(full >> 24);
}

using Deferred = FilterDeferred;

void ApplyDeferred(FrameContext& c, const Deferred& d) {
  for (int i = 0; i < 5; ++i)
    if (d.lumaOn[i]) ApplyHorizontal(c, kPlaneY, i - 1, 4 * d.lag + 2, d.luma[i]);
  for (int i = 0; i < 3; ++i) {
    if (!d.chromaOn[i]) continue;
    ApplyHorizontal(c, kPlaneCr, i - 1, 2 * d.lag, d.cr[i]);
    ApplyHorizontal(c, kPlaneCb, i - 1, 2 * d.lag, d.cb[i]);
  }
}

// The plain parts of the step of macroblock lag. Its borders are unfiltered when its left
// neighbour and, when the step reaches into the row above, the two above them move as one too,
// and each pair of them that shares an edge in this step has vectors less than 2 half samples
// apart.
PlainParts PlainPartsOf(const FrameContext& c, uint32_t lag, const RowWork& w) {
  const uint32_t cur = c.cur, above = c.cur ^ 1;
  auto alike = [&](uint32_t rowA, uint32_t mbA, uint32_t rowB, uint32_t mbB) {
    const MotionVector& a = c.motion[rowA][mbA].v[0];
    const MotionVector& b = c.motion[rowB][mbB].v[0];
    return c.uniformMotion[rowA][mbA] && MotionEdgeMaskRow(a.x, a.y, b.x, b.y) == 0;
  };
  PlainParts plain;
  plain.cur = c.uniformMotion[cur][lag];
  plain.above = w.above && c.uniformMotion[above][lag];
  plain.borders = plain.cur && (lag == 0 || alike(cur, lag - 1, cur, lag)) &&
                  (!w.above || (plain.above && alike(above, lag, cur, lag) &&
                                (lag == 0 || alike(above, lag - 1, above, lag))));
  return plain;
}

// Horizontal code of a line of the step: 0 without a look where the line is known unfiltered.
inline uint32_t LineCode(const FrameContext& c, const PlainParts& plain, uint32_t p, int vbQ, uint32_t bc) {
  return PlainLine(plain, vbQ) ? 0u : HorizontalCode(c, p, vbQ, bc);
}

void FilterStep(FrameContext& c, uint32_t lag, const RowWork& w, const PlainParts& plain) {
  // Alpha and fifth plane: flat blocks only.
  for (uint32_t p : {uint32_t(kPlaneAlpha), uint32_t(kPlaneFifth)}) {
    if (c.dst[p] == nullptr) continue;
    if (w.above && !plain.above) RepaintRow(c, p, -1, lag);
    if (plain.cur) continue;
    if (w.top) {
      RepaintRow(c, p, 0, lag);
      RepaintRow(c, p, 1, lag);
    }
    if (w.bottom) {
      RepaintRow(c, p, 2, lag);
      if (w.last) RepaintRow(c, p, 3, lag);
    }
  }

  // Y, cR, cB: flat blocks and vertical edges.
  if (w.above) {
    FinishBlockRow(c, kPlaneY, -1, lag, plain);
    FinishBlockRow(c, kPlaneCr, -1, lag, plain);
    FinishBlockRow(c, kPlaneCb, -1, lag, plain);
  }
  if (w.top) {
    FinishBlockRow(c, kPlaneY, 0, lag, plain);
    FinishBlockRow(c, kPlaneY, 1, lag, plain);
    FinishBlockRow(c, kPlaneCr, 0, lag, plain);
    FinishBlockRow(c, kPlaneCb, 0, lag, plain);
  }
  if (w.bottom) {
    FinishBlockRow(c, kPlaneY, 2, lag, plain);
    if (w.last) {
      FinishBlockRow(c, kPlaneY, 3, lag, plain);
      FinishBlockRow(c, kPlaneCr, 1, lag, plain);
      FinishBlockRow(c, kPlaneCb, 1, lag, plain);
    }
  }

  // Horizontal edges: first those deferred by the previous step.
  if (c.deferredValid) ApplyDeferred(c, c.deferred);

  // The codes deferred to the next step are written in place (a copy of the finished record
  // would read back bytes just stored one by one).
  Deferred& d = c.deferred;
  d = Deferred{};
  d.lag = lag;
  const bool seamRow = (c.rowFlags & kMbBelowSeam) != 0;
  // Luma lines: vbQ -1 (the row above's line 24), 0, 1, 2, 3.
  const bool lumaLine[5] = {w.above, w.above, w.top, w.bottom && !seamRow, w.bottom && w.last};
  for (int i = 0; i < 5; ++i) {
    if (!lumaLine[i]) continue;
    ApplyHorizontal(c, kPlaneY, i - 1, 4 * lag, LineCode(c, plain, kPlaneY, i - 1, 4 * lag));
    d.luma[i] = uint8_t(LineCode(c, plain, kPlaneY, i - 1, 4 * lag + 2));
    d.lumaOn[i] = true;
  }
  if (seamRow && w.bottom && !LineExempt(c, kPlaneY, 2))
    StoreSeamCodes(c, 2 * lag, LineCode(c, plain, kPlaneY, 2, 4 * lag),
                   LineCode(c, plain, kPlaneY, 2, 4 * lag + 2));

  // Chroma lines: vbQ -1 (the row above's chroma line 8), 0, 1 (last row only).
  const bool afterSeam = (c.rowFlags & kMbAfterSeamRow) != 0;
  const bool chromaLine[3] = {w.above && !afterSeam, w.above, w.bottom && w.last && !seamRow};
  for (int i = 0; i < 3; ++i) {
    if (!chromaLine[i]) continue;
    d.cr[i] = uint8_t(LineCode(c, plain, kPlaneCr, i - 1, 2 * lag));
    d.cb[i] = uint8_t(LineCode(c, plain, kPlaneCb, i - 1, 2 * lag));
    d.chromaOn[i] = true;
  }
  // The chroma line that straddles the boundary to the range above goes to the seam record.
  int seamChroma = 2;  // none
  if (w.above && afterSeam) seamChroma = -1;
  if (w.bottom && w.last && seamRow) seamChroma = 1;
  if (seamChroma != 2 && !LineExempt(c, kPlaneCr, seamChroma))
    StoreSeamCodes(c, 2 * c.mbColumns + 2 * lag, LineCode(c, plain, kPlaneCr, seamChroma, 2 * lag),
                   LineCode(c, plain, kPlaneCb, seamChroma, 2 * lag));

  c.deferredValid = true;
}

}  // namespace

void FilterMacroblockStep(FrameContext& c, uint32_t lag) {
  const RowWork w = WorkOf(c);
  FilterStep(c, lag, w, PlainPartsOf(c, lag, w));
}

void FinishFilterRow(FrameContext& c) {
  if (c.deferredValid) ApplyDeferred(c, c.deferred);
  c.deferredValid = false;
}

}  // namespace vexo
