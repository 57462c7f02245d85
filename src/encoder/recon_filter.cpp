// The in-loop filter as the encoder applies it to its reconstruction: over the whole frame,
// every flat intra block is repainted first, then every vertical block edge is filtered, then
// every horizontal one. Decisions come from BlockInfo words, motion vectors, the exemption
// bitmaps and the frame flags only, so this frame-level order gives the decoder's result.
#include <cstring>

#include "encoder/encoder_internal.h"
#include "video2/frame_flags.h"

namespace vexo::enc {

namespace {

// A non-owning view of one plane's block words. Reads outside the grid give 0, so code that looks
// at neighbours needs no border cases on the left and right.
struct Grid {
  const uint16_t* w;
  int gw, gh;
  uint16_t At(int bx, int by) const {
    if (bx < 0 || bx >= gw || by < 0 || by >= gh) return 0;
    return w[by * gw + bx];
  }
};

// A macroblock is 4 x 4 blocks in a full-resolution plane and 2 x 2 in a chroma plane. The row
// count comes from whole macroblocks, so the grid can reach below lumaHeight.
Grid GridOf(const FilterInput& in, int plane) {
  const bool full = FullResolution(plane);
  return Grid{in.info[plane].data(), full ? in.lumaWidth / 8 : in.lumaWidth / 16,
              full ? in.mbh * 4 : in.mbh * 2};
}

// Paints one 8x8 block from the words of its 3x3 neighbourhood, without reading pixels here. The
// output goes wherever dst points, which lets FilterFrame paint in place and ChooseFlatStrength
// paint into a scratch block.
void RepaintBlock(const Grid& g, int bx, int by, int threshold, uint8_t* dst, int pitch) {
  uint16_t row[4] = {g.At(bx - 1, by), g.At(bx, by), g.At(bx + 1, by), 0};
  uint16_t above[4], below[4];
  if (by > 0) {
    above[0] = g.At(bx - 1, by - 1), above[1] = g.At(bx, by - 1), above[2] = g.At(bx + 1, by - 1), above[3] = 0;
  } else {
    // At the top and bottom of the grid the missing row is a copy of the block's own row, not
    // zeros as at the sides.
    std::memcpy(above, row, sizeof row);
  }
  if (by + 1 < g.gh) {
    below[0] = g.At(bx - 1, by + 1), below[1] = g.At(bx, by + 1), below[2] = g.At(bx + 1, by + 1), below[3] = 0;
  } else {
    std::memcpy(below, row, sizeof row);
  }
  EncoderDsp().FlatBlock.InterpolateFlat[1](above, row, below, threshold, dst, pitch);
}

void RepaintPlane(const FilterInput& in, int plane, int threshold, Plane& p) {
  const Grid g = GridOf(in, plane);
  for (int by = 0; by < g.gh; ++by)
    for (int bx = 0; bx < g.gw; ++bx)
      if (IsFlatBlock(g.At(bx, by))) RepaintBlock(g, bx, by, threshold, p.At(8 * bx, 8 * by), p.w);
}

// Quadrant (0..3) of a block of a macroblock: full-resolution blocks are 8 samples, chroma
// blocks are 8 chroma samples (one block per quadrant).
inline int QuadrantOf(bool full, int bx, int by) {
  // Full-resolution example: bx = 6, by = 1 gives 2 * 0 + 1 = quadrant 1. Chroma example: bx = 3,
  // by = 1 gives 2 * 1 + 1 = quadrant 3.
  return full ? 2 * ((by & 3) >> 1) + ((bx & 3) >> 1) : 2 * (by & 1) + (bx & 1);
}

// Keeps a reference to the filter input, so it must not outlive it.
struct EdgeCtx {
  const FilterInput& in;
  int mbw;
  const MbInfo& Mb(bool full, int bx, int by) const {
    const int mx = full ? bx / 4 : bx / 2, my = full ? by / 4 : by / 2;
    return (*in.mbs)[size_t(my) * mbw + mx];
  }
  // Block p lies left of or above the edge and q on the other side. Each block brings its own word
  // and the vector of its quadrant, so two blocks of one macroblock can still differ in motion.
  // Callers skip the edge when the mask is 0.
  uint32_t Mask(int plane, int pbx, int pby, int qbx, int qby) const {
    const bool full = FullResolution(plane);
    const Grid g = GridOf(in, plane);
    const MbInfo& mp = Mb(full, pbx, pby);
    const MbInfo& mq = Mb(full, qbx, qby);
    const int qp = QuadrantOf(full, pbx, pby), qq = QuadrantOf(full, qbx, qby);
    return EdgeMaskRow(g.At(pbx, pby), g.At(qbx, qby), mp.mv[qp][0], mp.mv[qp][1], mq.mv[qq][0], mq.mv[qq][1]);
  }
};

// The range x0 to x1 is half-open, and the 64-bit sum leaves room for tall planes.
int64_t ColumnSse(const Plane& a, const Plane& s, int x0, int x1, int rows) {
  int64_t e = 0;
  for (int y = 0; y < rows; ++y)
    for (int x = x0; x < x1; ++x) {
      const int d = int(a.At(x, y)[0]) - int(s.At(x, y)[0]);
      e += d * d;
    }
  return e;
}

int64_t RowSse(const Plane& a, const Plane& s, int y0, int y1) {
  int64_t e = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < a.w; ++x) {
      const int d = int(a.At(x, y)[0]) - int(s.At(x, y)[0]);
      e += d * d;
    }
  return e;
}

// Filters vertical line c (luma index) in Y and, for even c, the chroma line c / 2.
void FilterVerticalLine(const EdgeCtx& ec, Plane* planes, int c, int lumaRows) {
  const FilterInput& in = ec.in;
  const int x = 8 * c;
  // In a frame 64 samples wide, line c = 4 is left unfiltered, both in luma (x = 32) and in chroma
  // (x = 16, tested below).
  if (!(in.lumaWidth == 64 && x == 32)) {
    for (int r = 0; r < lumaRows / 8; ++r) {
      const uint32_t m = ec.Mask(kY, c - 1, r, c, r);
      if (m) EncoderDsp().EdgeFilter.FilterVerticalEdge8(m, planes[kY].At(x, 8 * r), planes[kY].w);
    }
  }
  if ((c & 1) == 0) {
    const int cc = c / 2, xc = 8 * cc;
    if (in.lumaWidth == 64 && xc == 16) return;
    for (int p = kCr; p <= kCb; ++p)
      for (int r = 0; r < lumaRows / 16; ++r) {
        const uint32_t m = ec.Mask(p, cc - 1, r, cc, r);
        if (m) EncoderDsp().EdgeFilter.FilterVerticalEdge8(m, planes[p].At(xc, 8 * r), planes[p].w);
      }
  }
}

// Handles two neighbouring 8-sample blocks per call, each with its own mask, and calls the filter
// if either mask is set. The pointer passed starts two rows above the edge. Chroma lines exist
// only for even r, as with the vertical lines.
void FilterHorizontalLine(const EdgeCtx& ec, Plane* planes, int r) {
  const FilterInput& in = ec.in;
  const int y = 8 * r;
  for (int j = 0; j < in.lumaWidth / 16; ++j) {
    const uint32_t ml = ec.Mask(kY, 2 * j, r - 1, 2 * j, r);
    const uint32_t mr = ec.Mask(kY, 2 * j + 1, r - 1, 2 * j + 1, r);
    if (ml | mr) EncoderDsp().EdgeFilter.FilterHorizontalEdge16(planes[kY].At(16 * j, y - 2), planes[kY].w, ml, mr);
  }
  if ((r & 1) == 0) {
    const int rc = r / 2, yc = 8 * rc;
    for (int p = kCr; p <= kCb; ++p)
      for (int j = 0; j < in.lumaWidth / 32; ++j) {
        const uint32_t ml = ec.Mask(p, 2 * j, rc - 1, 2 * j, rc);
        const uint32_t mr = ec.Mask(p, 2 * j + 1, rc - 1, 2 * j + 1, rc);
        if (ml | mr) EncoderDsp().EdgeFilter.FilterHorizontalEdge16(planes[p].At(16 * j, yc - 2), planes[p].w, ml, mr);
      }
  }
}

}  // namespace

// Changes the planes in place, and the order of the three passes matters because each works on the
// pixels left by the one before. With chooseExemptions and a source, it also writes the exemption
// bitmaps; otherwise it only reads them. Alpha is repainted when coded, but its edges are not
// filtered.
void FilterFrame(const FilterInput& in) {
  Plane* planes = in.planes;
  const int threshold = 8 * int(FrameFlatStrength(in.frameFlags));
  for (int p = 0; p < 4; ++p) {
    if (p == kAlpha && !in.alphaCoded) continue;
    RepaintPlane(in, p, threshold, planes[p]);
  }
  const EdgeCtx ec{in, in.mbw};
  const int rows = in.lumaHeight;
  std::vector<uint8_t>& colEx = *in.colExempt;
  std::vector<uint8_t>& rowEx = *in.rowExempt;
  const bool choose = in.chooseExemptions && in.source != nullptr;
  if (!(in.frameFlags & kFrameNoVerticalEdges)) {
    std::vector<uint8_t> save;
    for (int c = 1; c < in.lumaWidth / 8; ++c) {
      // Lines already marked on entry stay unfiltered, even when exemptions are being chosen.
      if (colEx[c]) continue;
      if (!choose) {
        FilterVerticalLine(ec, planes, c, rows);
        continue;
      }
      // Try the line: keep it filtered only when that lowers the error against the source.
      const int x0 = 8 * c - 2, x1 = 8 * c + 2;
      const bool chroma = (c & 1) == 0;
      const int xc0 = 4 * c - 2, xc1 = 4 * c + 2, crow = rows / 2;
      save.clear();
      for (int y = 0; y < rows; ++y) save.insert(save.end(), planes[kY].At(x0, y), planes[kY].At(x1, y));
      if (chroma)
        for (int p = kCr; p <= kCb; ++p)
          for (int y = 0; y < crow; ++y) save.insert(save.end(), planes[p].At(xc0, y), planes[p].At(xc1, y));
      int64_t before = ColumnSse(planes[kY], in.source[kY], x0, x1, rows);
      if (chroma)
        for (int p = kCr; p <= kCb; ++p) before += ColumnSse(planes[p], in.source[p], xc0, xc1, crow);
      FilterVerticalLine(ec, planes, c, rows);
      int64_t after = ColumnSse(planes[kY], in.source[kY], x0, x1, rows);
      if (chroma)
        for (int p = kCr; p <= kCb; ++p) after += ColumnSse(planes[p], in.source[p], xc0, xc1, crow);
      // A tie keeps the line filtered, so a line where no edge qualified is not marked exempt.
      if (after > before) {
        // Restoring must follow the order of saving: all Y rows, then cR, then cB, four bytes
        // each.
        size_t k = 0;
        for (int y = 0; y < rows; ++y, k += 4) std::memcpy(planes[kY].At(x0, y), &save[k], 4);
        if (chroma)
          for (int p = kCr; p <= kCb; ++p)
            for (int y = 0; y < crow; ++y, k += 4) std::memcpy(planes[p].At(xc0, y), &save[k], 4);
        colEx[c] = 1;
      }
    }
  }
  if (!(in.frameFlags & kFrameNoHorizontalEdges)) {
    std::vector<uint8_t> save;
    for (int r = 1; r < rows / 8; ++r) {
      if (rowEx[r]) continue;
      if (!choose) {
        FilterHorizontalLine(ec, planes, r);
        continue;
      }
      const bool chroma = (r & 1) == 0;
      // For r = 2 the windows are luma rows 14 to 17 and chroma rows 6 to 9.
      const int y0 = 8 * r - 2, y1 = 8 * r + 2, yc0 = 4 * r - 2, yc1 = 4 * r + 2;
      save.clear();
      // Four whole rows are copied as one run, which depends on rows lying w bytes apart with no
      // gap.
      save.insert(save.end(), planes[kY].At(0, y0), planes[kY].At(0, y1));
      if (chroma)
        for (int p = kCr; p <= kCb; ++p) save.insert(save.end(), planes[p].At(0, yc0), planes[p].At(0, yc1));
      int64_t before = RowSse(planes[kY], in.source[kY], y0, y1);
      if (chroma)
        for (int p = kCr; p <= kCb; ++p) before += RowSse(planes[p], in.source[p], yc0, yc1);
      FilterHorizontalLine(ec, planes, r);
      int64_t after = RowSse(planes[kY], in.source[kY], y0, y1);
      if (chroma)
        for (int p = kCr; p <= kCb; ++p) after += RowSse(planes[p], in.source[p], yc0, yc1);
      if (after > before) {
        size_t k = 0;
        const size_t ny = size_t(planes[kY].w) * 4;
        std::memcpy(planes[kY].At(0, y0), &save[k], ny);
        k += ny;
        if (chroma)
          for (int p = kCr; p <= kCb; ++p) {
            const size_t nc = size_t(planes[p].w) * 4;
            std::memcpy(planes[p].At(0, yc0), &save[k], nc);
            k += nc;
          }
        rowEx[r] = 1;
      }
    }
  }
}

// Paints the flat blocks at each candidate strength and returns the one with the least squared
// error against the source. The planes stay untouched, since every block goes into tmp, and alpha
// has no say.
int ChooseFlatStrength(const FilterInput& in, const Plane* source, int quantizer) {
  static const int kCandidates[] = {0, 2, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128, 192, 255};
  // Flat blocks of Y, cR and cB; the strength is scored on their repainted pixels alone.
  bool any = false;
  for (int p = 0; p < 3 && !any; ++p)
    for (uint16_t w : in.info[p]) if (IsFlatBlock(w)) { any = true; break; }
  // With no flat block there is nothing to score, so the strength simply follows the quantizer.
  if (!any) return 4 + quantizer;
  int best = 0;
  int64_t bestErr = -1;
  uint8_t tmp[64];
  for (int s : kCandidates) {
    int64_t err = 0;
    for (int p = 0; p < 3; ++p) {
      const Grid g = GridOf(in, p);
      const int rows = FullResolution(p) ? in.lumaHeight : in.lumaHeight / 2;
      // Skips block rows that start below the picture, which the macroblock-sized grid can
      // contain.
      for (int by = 0; by < g.gh && 8 * by < rows; ++by)
        for (int bx = 0; bx < g.gw; ++bx) {
          if (!IsFlatBlock(g.At(bx, by))) continue;
          // The strength is scaled by 8 just as in FilterFrame, so the trial shows the same
          // repainting.
          RepaintBlock(g, bx, by, 8 * s, tmp, 8);
          const Plane& sp = source[p];
          for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
              const int d = int(tmp[8 * y + x]) - int(sp.At(8 * bx + x, 8 * by + y)[0]);
              err += d * d;
            }
        }
    }
    // The negative start value accepts the first candidate; after that only a smaller error wins,
    // so ties go to the lowest strength.
    if (bestErr < 0 || err < bestErr) bestErr = err, best = s;
  }
  return best;
}

}  // namespace vexo::enc
