// Macroblock syntax shared by the pixel decoder and the GPU data parser: the per-row reset of the
// type list and pattern predictors, quantizer prediction, and motion-vector reading and prediction.
// Both walk a slice's macroblocks in the same order and read the same bits; only what they do
// with the result differs.
#pragma once

#include <cstdint>

#include "video2/bit_reader.h"

namespace vexo {

// A motion vector (luma half samples, relative to its quadrant) and the four of a macroblock.
struct MotionVector {
  int32_t x, y;
};
struct MbMotion {
  MotionVector v[4];  // quadrants top-left, top-right, bottom-left, bottom-right
};

inline int32_t Median3(int32_t a, int32_t b, int32_t c) {
  const int32_t lo = a < b ? a : b, hi = a < b ? b : a;
  return c < lo ? lo : (c > hi ? hi : c);
}

inline int32_t WrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

// Quantizers outside 0..36 only come from damaged streams; they are clamped.
inline int32_t ClampQuant(int32_t q) { return q < 0 ? 0 : (q > 36 ? 36 : q); }

// The move-to-front list of macroblock types at the start of every macroblock row.
inline void ResetMbTypeList(uint8_t* list) {
  list[0] = 2;
  list[1] = 3;
  list[2] = 1;
  list[3] = 0;
}

// Quantizer rows: q0 (intra) and q1 (inter residual) per macroblock, for this row and the row
// above. Predictions for the first macroblock of a row: 16 and 16 without a row above, else the
// values of the macroblock above.
inline void StartQuantRow(uint8_t (*row)[2], const uint8_t (*above)[2], bool hasTop) {
  row[0][0] = hasTop ? above[0][0] : 16;
  row[0][1] = hasTop ? above[0][1] : 16;
}

// Predictions of the macroblock after `column` from its final quantizers: the same values without
// a row above, else the median of this one, the one above the next and the one above this.
inline void PredictNextQuant(uint8_t (*row)[2], const uint8_t (*above)[2], uint32_t column, uint32_t columns,
                             bool hasTop) {
  if (column + 1 >= columns) return;
  const uint8_t* q = row[column];
  uint8_t* next = row[column + 1];
  if (!hasTop) {
    next[0] = q[0];
    next[1] = q[1];
    return;
  }
  for (int i = 0; i < 2; ++i) next[i] = uint8_t(Median3(q[i], above[column + 1][i], above[column][i]));
}

// Motion neighbours of a macroblock: null where there is none (left of column 0, above the first
// row of a slice).
struct MotionNeighbours {
  const MbMotion* left;
  const MbMotion* top;
  const MbMotion* topLeft;
};

inline MotionNeighbours MotionNeighboursAt(const MbMotion* row, const MbMotion* above, uint32_t column, bool hasTop) {
  MotionNeighbours n;
  n.left = column > 0 ? &row[column - 1] : nullptr;
  n.top = hasTop ? &above[column] : nullptr;
  n.topLeft = hasTop && column > 0 ? &above[column - 1] : nullptr;
  return n;
}

inline int32_t MotionComponent(const MotionVector& v, uint32_t axis) { return axis ? v.y : v.x; }

// Whether vector 2 of a macroblock is predicted (and coded) before vector 1: with a left
// neighbour but no row above, vector 1 is predicted from vector 2.
inline bool SecondBeforeFirst(const MotionNeighbours& n) { return n.left && !n.top; }

// The prediction of component `axis` of vector `i` of a macroblock: vector 0 from the
// neighbours, vectors 1 and 2 from the neighbours and the macroblock's earlier vectors in `mb`
// (0, then 1 and 2 in coding order), vector 3 from vectors 0, 1 and 2. The decoder adds the
// coded delta to it; the encoder codes the difference from it.
inline int32_t MotionPrediction(const MotionNeighbours& n, uint32_t axis, int i, const MbMotion& mb) {
  const MbMotion* L = n.left;
  const MbMotion* T = n.top;
  auto l = [&](int k) { return MotionComponent(L->v[k], axis); };
  auto t = [&](int k) { return MotionComponent(T->v[k], axis); };
  auto c = [&](int k) { return MotionComponent(mb.v[k], axis); };
  if (i == 3) return Median3(c(0), c(1), c(2));
  if (T && L) {
    if (i == 0) return Median3(t(2), l(1), MotionComponent(n.topLeft->v[3], axis));
    return i == 1 ? Median3(t(2), t(3), c(0)) : Median3(l(1), l(3), c(0));
  }
  if (L) {
    if (i == 0) return Median3(l(0), l(1), l(3));
    return i == 1 ? Median3(l(1), c(0), c(2)) : Median3(l(1), c(0), l(3));
  }
  if (T) {
    if (i == 0) return Median3(t(0), t(2), t(3));
    return i == 1 ? Median3(t(2), t(3), c(0)) : Median3(t(2), c(0), c(1));
  }
  return i == 0 ? 0 : c(0);
}

namespace detail {

inline int32_t& Comp(MotionVector& v, uint32_t axis) { return axis ? v.y : v.x; }

// One component of the four vectors from the deltas (one = a single vector for the macroblock).
inline void PredictComponent(const MotionNeighbours& n, uint32_t axis, const int32_t* d, bool one, MbMotion& out) {
  const int32_t c0 = WrapAdd(d[0], MotionPrediction(n, axis, 0, out));
  Comp(out.v[0], axis) = c0;
  if (one) {
    for (int k = 1; k < 4; ++k) Comp(out.v[k], axis) = c0;
    return;
  }
  const int second = SecondBeforeFirst(n) ? 2 : 1, third = 3 - second;
  Comp(out.v[second], axis) = WrapAdd(d[second], MotionPrediction(n, axis, second, out));
  Comp(out.v[third], axis) = WrapAdd(d[third], MotionPrediction(n, axis, third, out));
  Comp(out.v[3], axis) = WrapAdd(d[3], MotionPrediction(n, axis, 3, out));
}

}  // namespace detail

// The vectors an intra macroblock of a P frame leaves for its neighbours: the prediction with
// all deltas 0.
inline void PredictIntraMotion(const MotionNeighbours& n, MbMotion& out) {
  const int32_t zero[4] = {0, 0, 0, 0};
  detail::PredictComponent(n, 0, zero, false, out);
  detail::PredictComponent(n, 1, zero, false, out);
}

// Reads a motion macroblock's vectors (the one-vector bit, the x deltas, the y deltas) and
// predicts them; the results are the predicted-plus-delta values before any clamp.
inline void ReadMotion(BitReader& r, const MotionNeighbours& n, MbMotion& out) {
  const bool one = ReadBit(r) != 0;
  const uint32_t count = one ? 1 : 4;
  int32_t dx[4] = {}, dy[4] = {};
  for (uint32_t i = 0; i < count; ++i) dx[i] = ReadMotionComponent(r);
  for (uint32_t i = 0; i < count; ++i) dy[i] = ReadMotionComponent(r);
  detail::PredictComponent(n, 0, dx, one, out);
  detail::PredictComponent(n, 1, dy, one, out);
}

}  // namespace vexo
