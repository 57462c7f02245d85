// Frames from GPU data: motion compensation, intra DC prediction, inverse transforms and the
// in-loop filter, in the order the header describes.
#include "gpu_reference/reconstruct.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "runtime/cpu.h"
#include "runtime/load_le.h"
#include "video2/decode_context.h"

namespace vexo::gpuref {

namespace {

// Rebuilds one frame on the CPU from a GPU data record. Reconstruct points a Work at the two frame
// buffers and walks the macroblocks in raster order, handing each to Intra or Inter. Intra writes
// pixels, final DCs and block words, which later intra macroblocks and Filter read; Inter predicts
// from the reference frame and leaves the block words at zero. LoadRecord supplies the
// coefficients to both. Filter runs after the last macroblock, since intra prediction needs
// unfiltered pixels, and then the new frame becomes the next reference.
inline bool IsChroma(uint32_t p) { return p == 1 || p == 2; }


// Signed 13-bit DC of an info word, and the signed 12-bit DC the top neighbourhood reads.
inline int32_t InfoDc(uint16_t w) { return int32_t(int16_t(uint16_t(w << 3))) >> 3; }
inline int32_t WordDc(uint16_t w) { return int32_t(int16_t(uint16_t(w << 4))) >> 4; }

// Block (bx, by) of block i of a macroblock in DC-record order (quadrant order for 16 blocks).
inline uint32_t RecordX(uint32_t n, uint32_t i) { return n == 4 ? (i & 1) : 2 * ((i >> 2) & 1) + (i & 1); }
// Block 6 of 16 (binary 0110) lies at column 2 * 1 + 0 = 2 and row 0 + 1 = 1; RecordIndex turns
// (2, 1) back into 4 * 1 + 2 * 1 + 0 = 6.
inline uint32_t RecordY(uint32_t n, uint32_t i) { return n == 4 ? (i >> 1) : 2 * (i >> 3) + ((i >> 1) & 1); }
inline uint32_t RecordIndex(uint32_t blocks, uint32_t bx, uint32_t by) {
  return blocks == 4 ? 2 * by + bx : 4 * (2 * (by >> 1) + (bx >> 1)) + 2 * (by & 1) + (bx & 1);
}

// One motion-clamped coordinate from the frame's MotionLimits (lo even, high even, lo odd, high
// odd): with the alternative clamp the nearest position of the same parity; otherwise a position
// outside [lo, lo + span] moves to lo only when it lies between 0 and lo, and to the span (the
// far edge) otherwise, whatever its parity. Frames too small for the rule read position 0.
int32_t ClampCoordinate(int32_t p, const int32_t* limits, bool alternative) {
  // The final test accepts even positions from 0 to limits[1] and odd ones from 4 to limits[1] -
  // 5. With limits[1] = 100, L is 132 and the upper ends are 100 and 95.
  const int32_t L = limits[1] + 32;
  const bool odd = (p & 1) != 0;
  int32_t out;
  if (alternative) {
    const int32_t lo = limits[odd ? 2 : 0], hi = limits[odd ? 3 : 1];
    out = p < lo ? lo : (p > hi ? hi : p);
  } else {
    const int32_t lo = limits[odd ? 2 : 0], span = limits[odd ? 3 : 1];
    // The unsigned difference tests both ends at once, because p below lo wraps to a huge value.
    // With lo = 4 and span = 90, p = 2 becomes 4, while p = -2 is huge as unsigned and becomes 90.
    if (uint32_t(p) - uint32_t(lo) <= uint32_t(span)) out = p;
    else out = uint32_t(p) < uint32_t(lo) ? lo : span;
  }
  const bool safe = (out & 1) ? (out >= 4 && out <= L - 37) : (out >= 0 && out <= L - 32);
  return safe ? out : 0;
}

// DC prediction of one intra plane of a macroblock: n x n blocks (n = 4 or 2), deltas and
// results in DC-record order; left (n values) and top (n values, with topLeft) may be null.
void PredictIntraDc(uint32_t n, const int32_t* delta, const int32_t* left, const int32_t* top, int32_t topLeft,
                    int32_t* out) {
  int32_t v[4][4];
  for (uint32_t by = 0; by < n; ++by)
    for (uint32_t bx = 0; bx < n; ++bx) {
      const bool l = bx > 0 || left != nullptr, t = by > 0 || top != nullptr;
      const int32_t L = bx > 0 ? v[by][bx - 1] : (left ? left[by] : 0);
      const int32_t T = by > 0 ? v[by - 1][bx] : (top ? top[bx] : 0);
      int32_t p;
      if (l && t) {
        // Both neighbours exist here, so the left and top arrays read are not null. Block (0, 0)
        // takes topLeft, the rest of column 0 takes left[by - 1] and the rest of row 0 takes
        // top[bx - 1].
        const int32_t TL = bx > 0 && by > 0 ? v[by - 1][bx - 1] : (by > 0 ? left[by - 1] : (bx > 0 ? top[bx - 1] : topLeft));
        const int32_t lo = std::min(L, std::min(T, TL)), hi = std::max(L, std::max(T, TL));
        // The gradient L + T - TL is held within the range of the three neighbours: L = 100, T =
        // 120, TL = 90 gives 130, cut to 120.
        p = std::max(lo, std::min(hi, L + T - TL));
      } else if (l) {
        p = L;
      } else if (t) {
        p = T;
      } else {
        p = 1024;
      }
      const int32_t sum = int16_t(uint16_t(uint32_t(p) + uint32_t(delta[RecordIndex(n * n, bx, by)])));
      // The clamped value is stored, so the blocks to the right and below predict from it and not
      // from the raw sum.
      v[by][bx] = sum < 0 ? 0 : (sum > 2047 ? 2047 : sum);
    }
  for (uint32_t by = 0; by < n; ++by)
    for (uint32_t bx = 0; bx < n; ++bx) out[RecordIndex(n * n, bx, by)] = v[by][bx];
}

}  // namespace

// State of a single Reconstruct call. It holds references to the reconstructor and the record, so
// it must not outlive either.
struct GpuReconstructor::Work {
  GpuReconstructor& self;
  const VexoGpuData& gpu;
  uint8_t* out[5] = {};
  const uint8_t* ref[5] = {};
  bool coded[5] = {};
  bool alternative = false;

  uint32_t BlocksWide(uint32_t p) const { return IsChroma(p) ? self.width_ / 16 : self.width_ / 8; }
  uint32_t BlocksHigh(uint32_t p) const { return IsChroma(p) ? self.rows32_ / 16 : self.rows32_ / 8; }
  uint32_t Pitch(uint32_t p) const { return IsChroma(p) ? self.width_ / 2 : self.width_; }
  // Positions outside the frame read as 0, a word without the intra bit, so callers may ask for
  // neighbours across the frame edge.
  uint16_t Word(uint32_t p, int32_t bx, int32_t by) const {
    if (bx < 0 || by < 0 || bx >= int32_t(BlocksWide(p)) || by >= int32_t(BlocksHigh(p))) return 0;
    return self.words_[p][size_t(by) * BlocksWide(p) + bx];
  }
  int32_t PixelDc(uint32_t p, int32_t x, int32_t y) const {
    return BlockPixelDc(out[p] + ptrdiff_t(y) * Pitch(p) + x, ptrdiff_t(Pitch(p)));
  }

  // Coefficients of macroblock m's record in plane p: n blocks of 64 (DC-record order) with
  // coefficient 0 from dc, and each block's last scan position. False when there is no record
  // (or it does not lie inside the buffer): then every block is DC only.
  bool LoadRecord(uint32_t p, uint32_t m, uint32_t n, const int32_t* dc, int16_t* coefs, uint8_t* last) const {
    for (uint32_t i = 0; i < n; ++i) {
      std::memset(coefs + 64 * i, 0, 128);
      // Each block starts out as DC only, so the returns ahead of the mask loop leave complete
      // DC-only blocks. A DC of 1024 is stored as (1024 + 4) * 8 = 8224.
      coefs[64 * i] = int16_t(uint16_t((uint32_t(dc[i]) + 4u) << 3));
      last[i] = 0;
    }
    const uint8_t* data = gpu.CoeffData[p];
    const uint64_t size = gpu.DataSize[p];
    if (data == nullptr || 4 * uint64_t(m) + 4 > size) return false;
    // The buffer opens with one 32-bit entry per macroblock, the record's offset in units of 4
    // bytes. Offset 0 would be the table itself, so it serves as the mark for no record.
    const uint64_t pos = 4 * uint64_t(LoadLe32(data + 4 * size_t(m)));
    if (pos == 0 || pos + 4 > size) return false;
    const uint32_t pattern = LoadLe32(data + pos) & (n == 16 ? 0xFFFFu : 0xFu);
    const uint32_t coded = uint32_t(std::popcount(pattern));
    // A record is a pattern word, one 8-byte mask for each set pattern bit, then the 16-bit
    // values. At pos = 400 with 3 coded blocks the masks fill bytes 404 to 427 and the values
    // start at 428.
    uint64_t valuePos = pos + 4 + 8 * uint64_t(coded);
    if (valuePos > size) return false;
    uint32_t maskIndex = 0;
    for (uint32_t i = 0; i < n; ++i) {
      if (((pattern >> i) & 1) == 0) continue;
      const uint8_t* mp = data + pos + 4 + 8 * maskIndex++;
      const uint64_t mask = uint64_t(LoadLe32(mp)) | uint64_t(LoadLe32(mp + 4)) << 32;
      if (valuePos + 2 * uint64_t(std::popcount(mask)) > size) return false;
      // Position 0 is left out because the DC comes from the info words. Values are packed in
      // ascending scan order, so valuePos must advance once per set bit and carry on across
      // blocks.
      for (uint32_t s = 1; s < 64; ++s) {
        if (((mask >> s) & 1) == 0) continue;
        const uint32_t rm = gpu.ScanTable[s];  // 8 x row (vertical frequency) + column
        const int16_t value = int16_t(LoadLe16(data + valuePos));
        valuePos += 2;
        // Coefficients are stored transposed: scan entry 10 is row 1, column 2 and lands at 8 * 2
        // + 1 = 17.
        coefs[64 * i + 8 * (rm & 7) + (rm >> 3)] = value;
        last[i] = uint8_t(s);
      }
    }
    return true;
  }

  // Packs the last positions of four blocks into one word with the first block in the low byte: 5,
  // 0, 0, 12 gives 0x0C000005.
  static uint32_t LastPositions(const uint8_t* last) {
    return LoadLe32(last);
  }

  void Intra(uint32_t r, uint32_t j, bool hasTop) {
    const uint32_t m = r * self.columns_ + j;
    const bool leftIntra = j > 0 && (gpu.InfoWords[0][16 * (m - 1)] & 0x8000) != 0;
    const bool aboveLeftIntra = j > 0 && (Word(0, int32_t(4 * j) - 1, int32_t(4 * r) - 1) & 0x8000) != 0;
    const bool aboveIntra = (Word(0, int32_t(4 * j), int32_t(4 * r) - 1) & 0x8000) != 0;
    for (uint32_t p = 0; p < 5; ++p) {
      if (!coded[p]) continue;
      const bool chroma = IsChroma(p);
      const uint32_t g = chroma ? 2 : 4, blocks = g * g, size = chroma ? 16 : 32;
      const int32_t bx0 = int32_t(j * g), by0 = int32_t(r * g), px = int32_t(j * size), py = int32_t(r * size);
      const uint16_t* info = gpu.InfoWords[p] + size_t(m) * blocks;
      int32_t delta[16], left[4], top[4], topLeft = 0, dc[16];
      for (uint32_t i = 0; i < blocks; ++i) delta[i] = InfoDc(info[i]);
      // An intra neighbour supplies its stored DC; another kind has none stored, so its DC is
      // measured from the pixels of the adjoining 8x8 block.
      if (j > 0)
        for (uint32_t by = 0; by < g; ++by)
          left[by] = leftIntra ? self.dc_[p][size_t(by0 + by) * BlocksWide(p) + bx0 - 1]
                               : PixelDc(p, px - 8, py + 8 * int32_t(by));
      if (hasTop) {
        if (j > 0) topLeft = aboveLeftIntra ? WordDc(Word(p, bx0 - 1, by0 - 1)) : PixelDc(p, px - 8, py - 8);
        for (uint32_t b = 0; b < g; ++b)
          top[b] = aboveIntra ? WordDc(Word(p, bx0 + int32_t(b), by0 - 1)) : PixelDc(p, px + 8 * int32_t(b), py - 8);
      }
      PredictIntraDc(g, delta, j > 0 ? left : nullptr, hasTop ? top : nullptr, topLeft, dc);
      for (uint32_t i = 0; i < blocks; ++i) {
        const size_t at = size_t(by0 + RecordY(blocks, i)) * BlocksWide(p) + bx0 + RecordX(blocks, i);
        self.dc_[p][at] = dc[i];
        // Final DC in the low 13 bits, bits 13 and 14 copied from the info word, and bit 15 as the
        // intra mark. Intra macroblocks in the next row and Filter read this word.
        self.words_[p][at] = uint16_t((uint32_t(dc[i]) & 0x1FFFu) | (info[i] & 0x6000u) | 0x8000u);
      }
      alignas(32) int16_t coefs[16 * 64];
      alignas(32) int16_t area[256];
      uint8_t last[16];
      LoadRecord(p, m, blocks, dc, coefs, last);
      for (uint32_t k = 0; k < blocks / 4; ++k) {
        // Each group of four blocks makes one 16x16 square: luma has four, in quadrant order,
        // chroma one. The square is stored as two 16x8 halves, the second starting 128 values into
        // area. Without a record the blocks are DC only and go the same way.
        InverseTransformGroup(self.dsp_.Transform, LastPositions(last + 4 * k), coefs + 256 * k, area, 16);
        uint8_t* dst = out[p] + size_t(py + 16 * (k >> 1)) * Pitch(p) + px + 16 * (k & 1);
        self.dsp_.Recon.StoreClamped16x8(dst, Pitch(p), area, 16);
        self.dsp_.Recon.StoreClamped16x8(dst + 8 * Pitch(p), Pitch(p), area + 128, 16);
      }
    }
  }

  void Inter(uint32_t r, uint32_t j) {
    const uint32_t m = r * self.columns_ + j;
    const int32_t* mv = &self.vectors_[size_t(m) * 8];
    MotionVector pos[4];
    for (uint32_t k = 0; k < 4; ++k) {
      // Positions are absolute and in half luma pixels, so a macroblock spans 64 and a quadrant
      // 32. Macroblock column 3, quadrant 1 and vector x = -5 give 32 + 192 - 5 = 219 before the
      // clamp, which works on the position, not the vector.
      pos[k].x = ClampCoordinate(WrapAdd(mv[2 * k], int32_t(32 * (k & 1) + 64 * j)), gpu.MotionLimits, alternative);
      pos[k].y =
          ClampCoordinate(WrapAdd(mv[2 * k + 1], int32_t(32 * (k >> 1) + 64 * r)), gpu.MotionLimits + 4, alternative);
    }
    // Flag 8 turns off residual smoothing alone; the edge passes in Filter test just flags 1 and
    // 2.
    const bool smoothVertical = (gpu.GpuFlags & 1) && !(gpu.GpuFlags & 8);
    const bool smoothHorizontal = (gpu.GpuFlags & 2) && !(gpu.GpuFlags & 8);
    for (uint32_t p = 0; p < 5; ++p) {
      if (!coded[p]) continue;
      const bool chroma = IsChroma(p);
      const uint32_t blocks = chroma ? 4 : 16, size = chroma ? 16 : 32;
      const ptrdiff_t pitch = Pitch(p);
      uint8_t* dst = out[p] + size_t(r * size) * Pitch(p) + j * size;
      alignas(32) uint8_t pred[256];
      auto predict = [&](uint32_t k, uint8_t* to, ptrdiff_t toPitch) {
        if (chroma) {
          // In half-size planes the same position counts quarter pixels: 219 is chroma pixel 54
          // with remainder 3, but luma pixel 109 with remainder 1. ClampCoordinate returns no
          // negative position.
          const uint8_t* src = ref[p] + ptrdiff_t(pos[k].y >> 2) * pitch + (pos[k].x >> 2);
          self.dsp_.Motion.ChromaMotionKernels[ChromaMotionIndex(uint32_t(pos[k].x), uint32_t(pos[k].y))](src, to, pitch,
                                                                                                       toPitch);
        } else {
          const uint8_t* src = ref[p] + ptrdiff_t(pos[k].y >> 1) * pitch + (pos[k].x >> 1);
          self.dsp_.Motion.LumaMotionKernels[LumaMotionIndex(uint32_t(pos[k].x), uint32_t(pos[k].y))](src, to, pitch,
                                                                                                   toPitch);
        }
      };
      const uint16_t* info = gpu.InfoWords[p] + size_t(m) * blocks;
      int32_t dc[16];
      for (uint32_t i = 0; i < blocks; ++i) dc[i] = InfoDc(info[i]);
      alignas(32) int16_t coefs[16 * 64];
      uint8_t last[16];
      // No record means no residual: the DCs read above are dropped and the prediction goes
      // straight into the frame.
      if (!LoadRecord(p, m, blocks, dc, coefs, last)) {
        // Motion only (a skipped macroblock has zero vectors).
        for (uint32_t k = 0; k < 4; ++k) {
          const uint32_t step = chroma ? 8 : 16;
          predict(k, dst + ptrdiff_t(step * (k >> 1)) * pitch + step * (k & 1), pitch);
        }
        continue;
      }
      if (chroma) {
        alignas(32) int16_t area[256];
        for (uint32_t k = 0; k < 4; ++k) predict(k, pred + 8 * (k & 1) + 128 * (k >> 1), 16);
        InverseTransformGroup(self.dsp_.Transform, LastPositions(last), coefs, area, 16);
        // Smoothing alters the residual, so it has to come before the prediction is added,
        // vertical edges first. Each call gets the info words of the blocks on both sides of its
        // edge.
        if (smoothVertical) {
          self.dsp_.Recon.SmoothResidualVertical8(area + 8, 16, info[0], info[1]);
          self.dsp_.Recon.SmoothResidualVertical8(area + 128 + 8, 16, info[2], info[3]);
        }
        if (smoothHorizontal) {
          self.dsp_.Recon.SmoothResidualHorizontal8(area + 128, 16, info[0], info[2]);
          self.dsp_.Recon.SmoothResidualHorizontal8(area + 128 + 8, 16, info[1], info[3]);
        }
        self.dsp_.Recon.AddPredictionAndStore16x8(dst, pitch, area, 16, pred);
        self.dsp_.Recon.AddPredictionAndStore16x8(dst + 8 * pitch, pitch, area + 128, 16, pred + 128);
        continue;
      }
      alignas(32) int16_t area[32 * 32];
      // All four 16x16 groups go into one 32x32 residual before smoothing, because the edges at
      // column and row 16 lie between groups.
      for (uint32_t k = 0; k < 4; ++k)
        InverseTransformGroup(self.dsp_.Transform, LastPositions(last + 4 * k), coefs + 256 * k,
                              area + 16 * (k & 1) + 16 * 32 * (k >> 1), 32);
      if (smoothVertical)
        for (uint32_t by = 0; by < 4; ++by)
          for (uint32_t bx = 1; bx < 4; ++bx)
            self.dsp_.Recon.SmoothResidualVertical8(area + 8 * by * 32 + 8 * bx, 32, info[RecordIndex(16, bx - 1, by)],
                                                    info[RecordIndex(16, bx, by)]);
      if (smoothHorizontal)
        for (uint32_t by = 1; by < 4; ++by)
          for (uint32_t bx = 0; bx < 4; ++bx)
            self.dsp_.Recon.SmoothResidualHorizontal8(area + 8 * by * 32 + 8 * bx, 32, info[RecordIndex(16, bx, by - 1)],
                                                      info[RecordIndex(16, bx, by)]);
      for (uint32_t k = 0; k < 4; ++k) {
        predict(k, pred, 16);
        uint8_t* q = dst + ptrdiff_t(16 * (k >> 1)) * pitch + 16 * (k & 1);
        const int16_t* res = area + 16 * (k & 1) + 16 * 32 * (k >> 1);
        self.dsp_.Recon.AddPredictionAndStore16x8(q, pitch, res, 32, pred);
        self.dsp_.Recon.AddPredictionAndStore16x8(q + 8 * pitch, pitch, res + 8 * 32, 32, pred + 128);
      }
    }
  }

  // Motion vector (x, y) of block (bx, by) of plane p.
  const int32_t* BlockVector(uint32_t p, uint32_t bx, uint32_t by) const {
    // A vector covers a quadrant, which is 2x2 luma blocks or one chroma block. Luma block (6, 1)
    // is column 2 of macroblock 1, so it has quadrant 1 and entry 8 + 2 = 10.
    const uint32_t per = IsChroma(p) ? 2 : 4;
    const uint32_t quadrant = ((bx % per) * 2 / per) + 2 * ((by % per) * 2 / per);
    return &self.vectors_[(size_t(by / per) * self.columns_ + bx / per) * 8 + 2 * quadrant];
  }
  uint32_t SegmentMask(uint32_t p, uint32_t ax, uint32_t ay, uint32_t bx, uint32_t by) const {
    const int32_t* a = BlockVector(p, ax, ay);
    const int32_t* b = BlockVector(p, bx, by);
    return EdgeMaskRow(Word(p, int32_t(ax), int32_t(ay)), Word(p, int32_t(bx), int32_t(by)), a[0], a[1], b[0], b[1]);
  }
  static bool Bit(const uint8_t* bits, uint32_t i) { return bits != nullptr && ((bits[i >> 3] >> (i & 7)) & 1) != 0; }

  void Filter() {
    const int32_t threshold = int32_t(gpu.FilterStrength);
    for (uint32_t p = 0; p < 5; ++p) {
      if (!coded[p]) continue;
      const uint32_t bw = BlocksWide(p), bh = BlocksHigh(p);
      const uint32_t visible = (IsChroma(p) ? self.height_ / 2 : self.height_) / 8;
      for (uint32_t by = 0; by < visible; ++by)
        for (uint32_t bx = 0; bx < bw; ++bx) {
          if (!IsFlatBlock(Word(p, int32_t(bx), int32_t(by)))) continue;
          uint16_t rows[3][4];
          for (int32_t k = 0; k < 3; ++k) {
            int32_t y = int32_t(by) - 1 + k;
            // Above the first and below the last block row the block's own row stands in; columns
            // beyond the sides read as 0 through Word.
            if (y < 0 || y >= int32_t(bh)) y = int32_t(by);
            for (int32_t i = 0; i < 3; ++i) rows[k][i] = Word(p, int32_t(bx) - 1 + i, y);
            rows[k][3] = 0;
          }
          self.dsp_.FlatBlock.InterpolateFlat[1](rows[0], rows[1], rows[2], threshold,
                                                 out[p] + size_t(8 * by) * Pitch(p) + 8 * bx, Pitch(p));
        }
    }
    // Vertical edges of all three planes are finished before the first horizontal edge, because
    // the horizontal pass works on pixels the vertical pass has changed. Alpha and the fifth plane
    // get the repaint but no edge passes.
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 0 && !(gpu.GpuFlags & 1)) continue;
      if (pass == 1 && !(gpu.GpuFlags & 2)) continue;
      for (uint32_t p = 0; p < 3; ++p) {
        const uint32_t scale = IsChroma(p) ? 2 : 1;  // luma line of a chroma line
        const uint32_t bw = BlocksWide(p), bh = (IsChroma(p) ? self.height_ / 2 : self.height_) / 8;
        uint8_t* plane = out[p];
        const ptrdiff_t pitch = Pitch(p);
        if (pass == 0) {
          for (uint32_t by = 0; by < bh; ++by)
            for (uint32_t bx = 1; bx < bw; ++bx) {
              // A set bit skips the whole column. Bits number luma edges, so chroma column 3 looks
              // at bit 3 * 2 - 1 = 5, the edge before luma column 6.
              if (Bit(gpu.ColumnFlags, bx * scale - 1)) continue;
              if (self.columns_ == 2 && bx * scale == 4) continue;  // frames exactly two macroblocks wide
              const uint32_t mask = SegmentMask(p, bx - 1, by, bx, by);
              if (mask) self.dsp_.EdgeFilter.FilterVerticalEdge8(mask, plane + size_t(8 * by) * pitch + 8 * bx, pitch);
            }
        } else {
          for (uint32_t by = 1; by < bh; ++by) {
            if (Bit(gpu.RowFlags, by * scale - 1)) continue;
            for (uint32_t bx = 0; bx < bw; bx += 2) {
              const uint32_t left = SegmentMask(p, bx, by - 1, bx, by), right = SegmentMask(p, bx + 1, by - 1, bx + 1, by);
              if (left | right)
                self.dsp_.EdgeFilter.FilterHorizontalEdge16(plane + size_t(8 * by - 2) * pitch + 8 * bx, pitch, left,
                                                            right);
            }
          }
        }
      }
    }
  }
};

// 1280 x 720 gives rows32_ = 736, columns_ = 40 and mbRows_ = 23. The vectors of absent planes
// stay empty.
GpuReconstructor::GpuReconstructor(uint32_t gpuWidth, uint32_t gpuHeight, bool alpha, bool fifth)
    : width_(gpuWidth), height_(gpuHeight), rows32_((gpuHeight + 31) & ~31u), columns_(gpuWidth / 32),
      mbRows_((gpuHeight + 31) / 32), has_{true, true, true, alpha, fifth} {
  for (uint32_t p = 0; p < 5; ++p) {
    if (!has_[p]) continue;
    const size_t bytes = IsChroma(p) ? size_t(width_ / 2) * (rows32_ / 2) : size_t(width_) * rows32_;
    frames_[0][p].assign(bytes, 0);
    frames_[1][p].assign(bytes, 0);
    words_[p].assign(IsChroma(p) ? size_t(width_ / 16) * (rows32_ / 16) : size_t(width_ / 8) * (rows32_ / 8), 0);
    dc_[p].assign(words_[p].size(), 0);
  }
  vectors_.assign(size_t(columns_) * mbRows_ * 8, 0);
  InitVideo2Dsp(dsp_, CpuFlags());
}

bool GpuReconstructor::Reconstruct(const VexoGpuData& gpu) {
  // The checks come before any change, so a refused record leaves the last frame in place.
  // CoeffData and the flag arrays may be null: LoadRecord and Bit handle that.
  if (gpu.ScanTable == nullptr || gpu.MotionVectors == nullptr || gpu.SliceStarts == nullptr) return false;
  for (uint32_t p = 0; p < 3; ++p)
    if (gpu.InfoWords[p] == nullptr) return false;
  const uint32_t next = last_ ^ 1;
  Work w{*this, gpu};
  w.alternative = (gpu.GpuFlags & 4) != 0;
  const bool constantAlpha = (gpu.GpuFlags & 16) != 0;
  for (uint32_t p = 0; p < 5; ++p) {
    if (!has_[p]) continue;
    w.out[p] = frames_[next][p].data();
    w.ref[p] = frames_[last_][p].data();
    w.coded[p] = gpu.InfoWords[p] != nullptr && !(p == 3 && constantAlpha);
    // Inter macroblocks write no words, so those of the previous frame must go or they would pass
    // for intra blocks.
    std::fill(words_[p].begin(), words_[p].end(), 0);
  }
  for (size_t i = 0; i < vectors_.size(); ++i) vectors_[i] = gpu.MotionVectors[i];
  for (uint32_t r = 0; r < mbRows_; ++r) {
    const bool hasTop = ((gpu.SliceStarts[r >> 3] >> (r & 7)) & 1) == 0;
    for (uint32_t j = 0; j < columns_; ++j) {
      // The top bit of the first luma info word decides for the whole macroblock. Raster order
      // matters to Intra, which reads the left and upper neighbours.
      if (gpu.InfoWords[0][16 * (size_t(r) * columns_ + j)] & 0x8000) w.Intra(r, j, hasTop);
      else w.Inter(r, j);
    }
  }
  if (has_[3] && constantAlpha) std::memset(w.out[3], int(gpu.ConstantAlpha & 0xFF), frames_[next][3].size());
  w.Filter();
  last_ = next;
  return true;
}

// The pointer refers to one of two alternating buffers, so its contents last through the next
// successful Reconstruct and may be overwritten by the one after.
const uint8_t* GpuReconstructor::Plane(uint32_t p) const { return p < 5 && has_[p] ? frames_[last_][p].data() : nullptr; }
uint32_t GpuReconstructor::Pitch(uint32_t p) const { return IsChroma(p) ? width_ / 2 : width_; }
uint32_t GpuReconstructor::Rows(uint32_t p) const { return IsChroma(p) ? height_ / 2 : height_; }

}  // namespace vexo::gpuref
