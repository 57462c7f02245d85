// DC prediction: dequantised deltas plus a median prediction from the left, top and top-left
// blocks, with neighbours derived from reconstructed pixels where the neighbour was not intra.
#include "video2/decode_context.h"

namespace vexo {

namespace {

// Rebuilds the DC values of a macroblock plane from coded deltas and a clamped gradient of the
// left, top and top-left neighbours. PrepareTopDc and PrepareLeftDc gather those neighbours, from
// stored block words or by measuring pixels with BlockPixelDc, and have to run before PredictDc
// uses them. The left neighbours travel in the right column of the DC record, which PredictDc
// reads first and overwrites at the end. Records with 16 entries are in quadrant order, so block
// (2, 1) is entry 6, while records with 4 entries are row by row.
inline uint32_t RecordIndex(uint32_t n, uint32_t bx, uint32_t by) {
  if (n == 4) return 2 * by + bx;
  return 4 * (2 * (by >> 1) + (bx >> 1)) + 2 * (by & 1) + (bx & 1);
}

// DC of a BlockInfo word as a signed 12-bit number.
inline int32_t WordDc(uint16_t w) { return int32_t(int16_t(uint16_t(w << 4))) >> 4; }

inline const uint8_t* PlanePixel(const FrameContext& c, uint32_t p, int32_t px, int32_t py) {
  return c.dst[p] + ptrdiff_t(py) * c.pitch[p] + px;
}

}  // namespace

// Averages each column in three rounds of pairs, then adds the eight column averages, so a flat
// block of value v gives 8v and the result lies in 0 to 2040. Each round rounds up: a column with
// a single 1 and seven zeros averages to 1. A plain sum with one division would therefore give
// different predictions.
int32_t BlockPixelDc(const uint8_t* block, ptrdiff_t pitch) {
  int32_t sum = 0;
  for (int x = 0; x < 8; ++x) {
    int32_t r[8];
    for (int y = 0; y < 8; ++y) r[y] = block[y * pitch + x];
    const int32_t a = (((r[0] + r[1] + 1) >> 1) + ((r[2] + r[3] + 1) >> 1) + 1) >> 1;
    const int32_t b = (((r[4] + r[5] + 1) >> 1) + ((r[6] + r[7] + 1) >> 1) + 1) >> 1;
    sum += (a + b + 1) >> 1;
  }
  return sum;
}

void PredictDc(BitReader& r, uint32_t n, int32_t* record, const TopDc* top, int32_t q,
               uint32_t flags, int32_t lo, int32_t hi) {
  int32_t delta[16];
  ReadDcDeltas(r, n, q, delta);
  const uint32_t g = n == 16 ? 4 : 2;
  const bool hasLeft = (flags & kMbFirstColumn) == 0;
  const bool hasTop = top != nullptr && (flags & kMbNoTopNeighbour) == 0;
  int32_t left[4];
  // Taken before the record is overwritten below, while its right column still describes the
  // macroblock to the left.
  for (uint32_t by = 0; by < g; ++by) left[by] = record[RecordIndex(n, g - 1, by)];
  int32_t v[4][4];
  for (uint32_t by = 0; by < g; ++by) {
    for (uint32_t bx = 0; bx < g; ++bx) {
      const bool l = bx > 0 || hasLeft;
      const bool t = by > 0 || hasTop;
      int32_t p;
      if (l && t) {
        const int32_t L = bx > 0 ? v[by][bx - 1] : left[by];
        const int32_t T = by > 0 ? v[by - 1][bx] : top->v[1 + bx];
        int32_t TL;
        // The corner comes from whichever source holds the block up and to the left. Since
        // top->v[0] is the corner of the macroblock, top->v[bx] lies one block left of top->v[1 +
        // bx].
        if (bx > 0 && by > 0) TL = v[by - 1][bx - 1];
        else if (by > 0) TL = left[by - 1];
        else if (bx > 0) TL = top->v[bx];
        else TL = top->v[0];
        const int32_t mn = L < T ? (L < TL ? L : TL) : (T < TL ? T : TL);
        const int32_t mx = L > T ? (L > TL ? L : TL) : (T > TL ? T : TL);
        // L = 100, T = 120 and TL = 90 give 130, which is limited to 120.
        p = L + T - TL;
        p = p < mn ? mn : (p > mx ? mx : p);
      } else if (l) {
        p = bx > 0 ? v[by][bx - 1] : left[by];
      } else if (t) {
        p = by > 0 ? v[by - 1][bx] : top->v[1 + bx];
      } else {
        // Intra planes start from 1024, the DC of a flat block of 128, and inter residuals, which
        // pass no top, start from 0.
        p = top != nullptr ? 1024 : 0;
      }
      // The sum wraps to 16 bits before the clamp, so 40000 reaches it as -25536. The clamped
      // value is what later blocks predict from.
      int32_t value = int16_t(uint16_t(uint32_t(p) + uint32_t(delta[RecordIndex(n, bx, by)])));
      value = value < lo ? lo : (value > hi ? hi : value);
      v[by][bx] = value;
    }
  }
  for (uint32_t by = 0; by < g; ++by)
    for (uint32_t bx = 0; bx < g; ++bx) record[RecordIndex(n, bx, by)] = v[by][bx];
}

void PrepareTopDc(FrameContext& c, uint32_t column, TopDc* top) {
  // Entry 0 is the block left of this macroblock, or the guard entry at column 0, and entry 1 is
  // the first block above it.
  const uint16_t* yRow = c.WordRow(kPlaneY, -1) + 4 * column;
  const bool planeOn[kPlaneCount] = {true, true, true, c.parseAlpha, c.parseFifth};
  const bool planeWritten[kPlaneCount] = {true, true, true, c.writeAlpha, c.writeFifth};
  for (uint32_t p = 0; p < kPlaneCount; ++p) {
    if (!planeOn[p]) continue;
    const bool chroma = IsChromaPlane(p);
    const uint16_t* w = c.WordRow(p, -1) + (chroma ? 2 : 4) * column;
    const uint32_t count = chroma ? 3 : 5;
    for (uint32_t e = 0; e < count; ++e) top[p].v[e] = WordDc(w[e]);
  }
  // The luma words decide for all planes whether stored DCs stand or are replaced from pixels.
  const bool leftAboveIntra = (yRow[0] & 0x8000) != 0;
  const bool aboveIntra = (yRow[1] & 0x8000) != 0;
  for (uint32_t p = 0; p < kPlaneCount; ++p) {
    if (!planeOn[p] || !planeWritten[p]) continue;
    const bool chroma = IsChromaPlane(p);
    const int32_t px = int32_t(column) * (chroma ? 16 : 32);
    const int32_t py = int32_t(chroma ? c.y / 2 : c.y) - 8;
    // Column 0 has no pixels to its left, so the value from the guard entry stays.
    if (!leftAboveIntra && column > 0) top[p].v[0] = BlockPixelDc(PlanePixel(c, p, px - 8, py), c.pitch[p]);
    if (!aboveIntra) {
      const uint32_t blocks = chroma ? 2 : 4;
      for (uint32_t b = 0; b < blocks; ++b)
        top[p].v[1 + b] = BlockPixelDc(PlanePixel(c, p, px + 8 * int32_t(b), py), c.pitch[p]);
    }
  }
}

// Needs column > 0, because it measures the 8 pixels left of the macroblock.
void PrepareLeftDc(FrameContext& c, uint32_t column, uint32_t mbFlags) {
  const bool planeWritten[kPlaneCount] = {true, true, true, c.writeAlpha, c.writeFifth};
  for (uint32_t p = 0; p < kPlaneCount; ++p) {
    if (!planeWritten[p]) continue;
    const bool chroma = IsChromaPlane(p);
    const uint32_t g = chroma ? 2 : 4;
    const int32_t px = int32_t(column) * (chroma ? 16 : 32) - 8;
    const int32_t py = int32_t(chroma ? c.y / 2 : c.y);
    for (uint32_t by = 0; by < g; ++by) {
      const bool topHalf = by < g / 2;
      const uint8_t* src;
      ptrdiff_t pitch;
      if (topHalf && (mbFlags & kMbBelowSeam)) {
        // The offset 8 selects the right half of the 16-wide buffer, and odd luma block rows start
        // 8 lines (128 bytes) further down.
        src = c.side[0][p] + 8 + (chroma ? 0 : (by & 1) * 8 * 16);
        pitch = 16;
      } else if (!topHalf && (mbFlags & (kMbHalfLastRow | kMbExtraRow))) {
        src = c.side[1][p] + 8 + (chroma ? 0 : (by & 1) * 8 * 16);
        pitch = 16;
      } else {
        src = PlanePixel(c, p, px, py + 8 * int32_t(by));
        pitch = c.pitch[p];
      }
      // Stored where PredictDc looks for its left values: luma block row 2 goes to entry 13.
      c.dcRecord[p][RecordIndex(g * g, g - 1, by)] = BlockPixelDc(src, pitch);
    }
  }
}

}  // namespace vexo
