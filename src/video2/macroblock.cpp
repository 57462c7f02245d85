// Macroblock layer: type, quantizers, motion vectors with their prediction and clamp, and the
// dispatch of each plane to reconstruction.
#include <cstring>

#include "video2/decode_context.h"
#include "video2/frame_flags.h"

namespace vexo {

namespace {

// The current row and the row above are two buffers selected by c.cur, so c.cur ^ 1 is the row
// above.
inline MotionNeighbours Neighbours(const FrameContext& c, uint32_t column, uint32_t f) {
  return MotionNeighboursAt(c.motion[c.cur], c.motion[c.cur ^ 1], column, (f & kMbNoTopNeighbour) == 0);
}

// Clamps one coordinate (half samples) against L = 2 x plane size.
int32_t ClampCoordinate(int32_t p, int32_t L, bool alternative) {
  const bool odd = (p & 1) != 0;
  const int32_t lo = odd ? (alternative ? 5 : 4) : 0;
  const int32_t s = odd ? L - 42 : L - 32;
  int32_t out;
  // One unsigned comparison tests both ends, since p below lo wraps to a huge value. With L = 352,
  // even positions pass from 0 to 320, odd ones from 4 to 314, or from 5 to 315 with the
  // alternative rule.
  if (uint32_t(p) - uint32_t(lo) <= uint32_t(s)) {
    out = p;
  } else if (alternative) {
    out = p < lo ? lo : lo + s;
  } else {
    // A negative p is huge as unsigned, so it lands on s, not on lo. Both results are even, so a
    // rejected odd position also loses its half-sample part.
    out = uint32_t(p) < uint32_t(lo) ? lo : s;
  }
  // Frames too small for the rule above (16 rows) must still never be read outside: an odd
  // position needs 2 samples before and 3 after the 16-sample span, an even one the span itself.
  const bool safe = (out & 1) ? (out >= 4 && out <= L - 37) : (out >= 0 && out <= L - 32);
  // With L = 32 an odd p gets s = -10, which as unsigned lets nearly every value through; the
  // limit L - 37 = -5 then rejects it and 0 is used.
  return safe ? out : 0;
}

}  // namespace

void DecodeMacroblock(FrameContext& c, BitReader& r, uint32_t column, uint32_t f) {
  MbMotion& mv = c.motion[c.cur][column];
  // On entry q holds the predictions left by the previous macroblock or the row start; a type that
  // reads no delta keeps them as its final values.
  uint8_t* q = c.quant[c.cur][column];
  const uint32_t type = c.keyFrame ? 0 : ReadMbType(r, c.mbTypeList);
  // Filled only for parsed planes of intra macroblocks, so the loop below must test both
  // conditions before reading it.
  uint16_t info[kPlaneCount][16];
  bool intra = false;

  if (type == 0) {
    intra = true;
    TopDc top[kPlaneCount];
    std::memset(top, 0, sizeof(top));
    if ((f & kMbNoTopNeighbour) == 0) PrepareTopDc(c, column, top);
    if (column > 0 && !c.leftIntra) PrepareLeftDc(c, column, f);
    const int32_t q0 = ClampQuant(ReadQuantDelta(r, q[0]));
    q[0] = uint8_t(q0);
    ReconstructIntraPlane(c, r, kPlaneY, column, f, &top[kPlaneY], q0, info[kPlaneY]);
    ReconstructIntraChroma(c, r, kPlaneCr, column, f, &top[kPlaneCr], q0, info[kPlaneCr]);
    ReconstructIntraChroma(c, r, kPlaneCb, column, f, &top[kPlaneCb], q0, info[kPlaneCb]);
    if (c.parseAlpha) ReconstructIntraPlane(c, r, kPlaneAlpha, column, f, &top[kPlaneAlpha], q0, info[kPlaneAlpha]);
    if (c.parseFifth) ReconstructIntraPlane(c, r, kPlaneFifth, column, f, &top[kPlaneFifth], q0, info[kPlaneFifth]);
    if (!c.keyFrame) PredictIntraMotion(Neighbours(c, column, f), mv);
  } else if (type == 1) {
    CopyPlane(c, kPlaneY, column, f);
    CopyPlane(c, kPlaneCr, column, f);
    CopyPlane(c, kPlaneCb, column, f);
    if (c.writeAlpha) CopyPlane(c, kPlaneAlpha, column, f);
    if (c.writeFifth) CopyPlane(c, kPlaneFifth, column, f);
    mv = MbMotion{};
  } else {
    // mv keeps the unclamped vectors, because later macroblocks predict from them; the clamp
    // changes only c.positions.
    ReadMotion(r, Neighbours(c, column, f), mv);
    const bool alternative = (c.frameFlags & kFrameAlternativeClamp) != 0;
    const int32_t lx = int32_t(2 * c.width), ly = int32_t(2 * c.height);
    for (uint32_t k = 0; k < 4; ++k) {
      // Quadrants lie 32 half samples apart, macroblocks 64. In column 3, quadrant 1 with x = -5
      // gives 32 + 192 - 5 = 219, halfway between samples 109 and 110.
      const int32_t px = WrapAdd(mv.v[k].x, int32_t(32 * (k & 1) + 64 * column));
      const int32_t py = WrapAdd(mv.v[k].y, int32_t(32 * (k >> 1) + 2 * c.y));
      c.positions[k].x = ClampCoordinate(px, lx, alternative);
      c.positions[k].y = ClampCoordinate(py, ly, alternative);
    }
    if (type == 2) {
      PredictPlane(c, kPlaneY, column, f);
      PredictPlane(c, kPlaneCr, column, f);
      PredictPlane(c, kPlaneCb, column, f);
      if (c.writeAlpha) PredictPlane(c, kPlaneAlpha, column, f);
      if (c.writeFifth) PredictPlane(c, kPlaneFifth, column, f);
    } else {
      const int32_t q1 = ClampQuant(ReadQuantDelta(r, q[1]));
      q[1] = uint8_t(q1);
      ReconstructInterPlane(c, r, kPlaneY, column, f, q1);
      // One bit covers both chroma planes: when it is 0 they are predicted without a residual.
      if (ReadBit(r)) {
        ReconstructInterChroma(c, r, kPlaneCr, column, f, q1);
        ReconstructInterChroma(c, r, kPlaneCb, column, f, q1);
      } else {
        PredictPlane(c, kPlaneCr, column, f);
        PredictPlane(c, kPlaneCb, column, f);
        c.patInter[kPlaneCr] = 0;
        c.patInter[kPlaneCb] = 0;
      }
      if (c.parseAlpha) ReconstructInterPlane(c, r, kPlaneAlpha, column, f, q1);
      if (c.parseFifth) ReconstructInterPlane(c, r, kPlaneFifth, column, f, q1);
    }
  }

  // BlockInfo words into the row arrays (zero for non-intra macroblocks).
  for (uint32_t p = 0; p < kPlaneCount; ++p) {
    const bool chroma = IsChromaPlane(p);
    const bool coded = p < 3 || (p == kPlaneAlpha ? c.parseAlpha : c.parseFifth);
    if (chroma) {
      for (uint32_t by = 0; by < 2; ++by)
        for (uint32_t bx = 0; bx < 2; ++bx)
          c.words[p][c.cur][by][1 + 2 * column + bx] = (intra && coded) ? info[p][2 * by + bx] : 0;
    } else {
      // info goes quadrant by quadrant, the row arrays line by line: by = 1, bx = 2 takes info
      // entry 4 * 1 + 2 * 1 + 0 = 6.
      for (uint32_t by = 0; by < 4; ++by)
        for (uint32_t bx = 0; bx < 4; ++bx)
          c.words[p][c.cur][by][1 + 4 * column + bx] =
              (intra && coded) ? info[p][4 * (2 * (by >> 1) + (bx >> 1)) + 2 * (by & 1) + (bx & 1)] : 0;
    }
  }
  c.leftIntra = intra;
  const MbMotion& motion = c.motion[c.cur][column];
  // Starting from false for intra skips the vector comparisons, which matters in key frames, where
  // no vectors were written.
  bool uniform = !intra;
  for (uint32_t q = 1; q < 4; ++q)
    uniform = uniform && motion.v[q].x == motion.v[0].x && motion.v[q].y == motion.v[0].y;
  c.uniformMotion[c.cur][column] = uniform;

  // Quantizer predictions of the next macroblock.
  PredictNextQuant(c.quant[c.cur], c.quant[c.cur ^ 1], column, c.mbColumns, (f & kMbNoTopNeighbour) == 0);
}

}  // namespace vexo
