// Macroblock layer: type, quantizers, motion vectors with their prediction and clamp, and the
// dispatch of each plane to reconstruction.
#include <cstring>

#include "video2/decode_context.h"

namespace vexo {

namespace {

inline int32_t ClampQuant(int32_t q) { return q < 0 ? 0 : (q > 36 ? 36 : q); }

inline int32_t Comp(const MotionVector& v, uint32_t axis) { return axis ? v.y : v.x; }
inline int32_t& Comp(MotionVector& v, uint32_t axis) { return axis ? v.y : v.x; }

// Predicts one component of the four vectors from the deltas (one = a single vector for the
// whole macroblock).
void PredictComponent(const FrameContext& c, uint32_t column, uint32_t f, uint32_t axis, const int32_t* d,
                      bool one, MbMotion& out) {
  const bool hasLeft = column > 0;
  const bool hasTop = (f & kMbNoTopNeighbour) == 0;
  const MbMotion* L = hasLeft ? &c.motion[c.cur][column - 1] : nullptr;
  const MbMotion* T = hasTop ? &c.motion[c.cur ^ 1][column] : nullptr;
  const MbMotion* TL = hasTop && hasLeft ? &c.motion[c.cur ^ 1][column - 1] : nullptr;
  auto l = [&](int k) { return Comp(L->v[k], axis); };
  auto t = [&](int k) { return Comp(T->v[k], axis); };
  int32_t p0;
  if (hasTop && hasLeft) p0 = Median3(t(2), l(1), Comp(TL->v[3], axis));
  else if (hasLeft) p0 = Median3(l(0), l(1), l(3));
  else if (hasTop) p0 = Median3(t(0), t(2), t(3));
  else p0 = 0;
  if (one) {
    const int32_t v = WrapAdd(d[0], p0);
    for (int k = 0; k < 4; ++k) Comp(out.v[k], axis) = v;
    return;
  }
  const int32_t c0 = WrapAdd(d[0], p0);
  int32_t c1, c2;
  if (hasTop && hasLeft) {
    c1 = WrapAdd(d[1], Median3(t(2), t(3), c0));
    c2 = WrapAdd(d[2], Median3(l(1), l(3), c0));
  } else if (hasLeft) {
    c2 = WrapAdd(d[2], Median3(l(1), c0, l(3)));
    c1 = WrapAdd(d[1], Median3(l(1), c0, c2));
  } else if (hasTop) {
    c1 = WrapAdd(d[1], Median3(t(2), t(3), c0));
    c2 = WrapAdd(d[2], Median3(t(2), c0, c1));
  } else {
    c1 = WrapAdd(c0, d[1]);
    c2 = WrapAdd(c0, d[2]);
  }
  const int32_t c3 = WrapAdd(d[3], Median3(c0, c1, c2));
  Comp(out.v[0], axis) = c0;
  Comp(out.v[1], axis) = c1;
  Comp(out.v[2], axis) = c2;
  Comp(out.v[3], axis) = c3;
}

// Clamps one coordinate (half samples) against L = 2 x plane size.
int32_t ClampCoordinate(int32_t p, int32_t L, bool alternative) {
  const bool odd = (p & 1) != 0;
  const int32_t lo = odd ? (alternative ? 5 : 4) : 0;
  const int32_t s = odd ? L - 42 : L - 32;
  int32_t out;
  if (uint32_t(p) - uint32_t(lo) <= uint32_t(s)) {
    out = p;
  } else if (alternative) {
    out = p < lo ? lo : lo + s;
  } else {
    out = uint32_t(p) < uint32_t(lo) ? lo : s;
  }
  // Frames too small for the rule above (16 rows) must still never be read outside: an odd
  // position needs 2 samples before and 3 after the 16-sample span, an even one the span itself.
  const bool safe = (out & 1) ? (out >= 4 && out <= L - 37) : (out >= 0 && out <= L - 32);
  return safe ? out : 0;
}

}  // namespace

void DecodeMacroblock(FrameContext& c, BitReader& r, uint32_t column, uint32_t f) {
  MbMotion& mv = c.motion[c.cur][column];
  uint8_t* q = c.quant[c.cur][column];
  const uint32_t type = c.keyFrame ? 0 : ReadMbType(r, c.mbTypeList);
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
    if (!c.keyFrame) {
      const int32_t zero[4] = {0, 0, 0, 0};
      PredictComponent(c, column, f, 0, zero, false, mv);
      PredictComponent(c, column, f, 1, zero, false, mv);
    }
  } else if (type == 1) {
    CopyPlane(c, kPlaneY, column, f);
    CopyPlane(c, kPlaneCr, column, f);
    CopyPlane(c, kPlaneCb, column, f);
    if (c.writeAlpha) CopyPlane(c, kPlaneAlpha, column, f);
    if (c.writeFifth) CopyPlane(c, kPlaneFifth, column, f);
    mv = MbMotion{};
  } else {
    const bool one = ReadBit(r) != 0;
    const uint32_t n = one ? 1 : 4;
    int32_t dx[4] = {}, dy[4] = {};
    for (uint32_t i = 0; i < n; ++i) dx[i] = ReadMotionComponent(r);
    for (uint32_t i = 0; i < n; ++i) dy[i] = ReadMotionComponent(r);
    PredictComponent(c, column, f, 0, dx, one, mv);
    PredictComponent(c, column, f, 1, dy, one, mv);
    const bool alternative = (c.frameFlags & 0x20000u) != 0;
    const int32_t lx = int32_t(2 * c.width), ly = int32_t(2 * c.height);
    for (uint32_t k = 0; k < 4; ++k) {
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
      for (uint32_t by = 0; by < 4; ++by)
        for (uint32_t bx = 0; bx < 4; ++bx)
          c.words[p][c.cur][by][1 + 4 * column + bx] =
              (intra && coded) ? info[p][4 * (2 * (by >> 1) + (bx >> 1)) + 2 * (by & 1) + (bx & 1)] : 0;
    }
  }
  c.leftIntra = intra;

  // Quantizer predictions of the next macroblock.
  if (column + 1 < c.mbColumns) {
    uint8_t* next = c.quant[c.cur][column + 1];
    if (f & kMbNoTopNeighbour) {
      next[0] = q[0];
      next[1] = q[1];
    } else {
      const uint8_t* aboveNext = c.quant[c.cur ^ 1][column + 1];
      const uint8_t* above = c.quant[c.cur ^ 1][column];
      for (int i = 0; i < 2; ++i) next[i] = uint8_t(Median3(q[i], aboveNext[i], above[i]));
    }
  }
}

}  // namespace vexo
