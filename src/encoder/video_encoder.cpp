// Second-generation video encoder: frame loop, macroblock coding and the encoder's own
// reconstruction (pre-filter pixels while coding, then the frame-level in-loop filter).
#include "encoder/video_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/container.h"
#include "runtime/cpu.h"
#include "encoder/codes.h"
#include "encoder/encoder_internal.h"
#include "encoder/motion_search.h"
#include "encoder/rate_control.h"
#include "encoder/transform.h"
#include "video2/slice_table.h"
#include "video2/frame_flags.h"
#include "video2/macroblock_syntax.h"

namespace vexo::enc {

namespace {

// GPU data mode stores intra DC deltas in 13 bits and motion vectors in 16: the encoder stays
// inside both (a search range of 8000 keeps every vector component below 16002).
constexpr int32_t kMaxIntraDcDelta = 4095;
constexpr int kMaxSearchRange = 8000;

inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline uint8_t Pix(int v) { return uint8_t(Clamp(v, 0, 255)); }

// Everything one macroblock position needs from its neighbourhood.
struct MbCtx {
  // Position of the macroblock: mbx and mby count 32-sample macroblocks, x and y are the same
  // place in luma samples. Chroma code halves x and y.
  int mbx = 0, mby = 0, x = 0, y = 0;
  bool left = false;      // a macroblock to the left (x > 0)
  bool top = false;       // a macroblock row above within the slice
  bool lastHalf = false;  // only the top half lies inside the buffer
  bool key = false;
  // The three pointers lead into State::mbs and stay null where the neighbour lies outside the
  // picture or, for the row above, in another slice. EncodeFrame fills them from macroblocks
  // already committed in this frame.
  const MbInfo* l = nullptr;   // left
  const MbInfo* t = nullptr;   // above
  const MbInfo* tl = nullptr;  // above-left
  // Motion() hands out the addresses of these copies, so its result must not outlive this MbCtx.
  MbMotion lm{}, tm{}, tlm{};  // their vectors, as the decoder's motion prediction reads them
  DcContext dc[4];
  MotionNeighbours Motion() const { return {l ? &lm : nullptr, t ? &tm : nullptr, tl ? &tlm : nullptr}; }
};

MbMotion ToMotion(const int32_t (*v)[2]) {
  MbMotion mb;
  for (int k = 0; k < 4; ++k) mb.v[k] = {v[k][0], v[k][1]};
  return mb;
}

// Result of coding one macroblock with one choice.
struct MbOut {
  // The bits begin with the macroblock type on P frames and hold the complete macroblock, so a
  // candidate that wins is appended to its slice as it stands.
  BitWriter bits;
  // The coding state after this macroblock. Each candidate starts from a copy of the incoming
  // state, so a rejected one leaves no trace in the pattern or type history.
  RowState st;
  int type = 0;
  bool one = false, chromaRes = false;
  int q0 = 16, q1 = 16;
  int32_t mv[4][2] = {};
  uint8_t pix[4][32 * 32];  // Y and alpha pitch 32, chroma pitch 16
  // One word per 8x8 block in record order, not raster order; Commit converts between the two.
  // CodeMb clears them and CodePlane fills them for intra alone, so a word of 0 also means "not
  // intra".
  uint16_t info[4][16] = {};
  int64_t sse = 0;
  uint32_t runA = 0, runB = 0;
  uint32_t maxIntraDcDelta = 0;
};

// A candidate for CodeMb. Type 0 is intra, 1 copies the reference in place, 2 is motion prediction
// without residual, 3 is motion prediction with residual. `one` and `mv` matter for types 2 and 3;
// with `one` set, callers still fill the four vectors, because Predict reads four.
struct Choice {
  int type = 1;
  bool one = true;
  int32_t mv[4][2] = {};
};

}  // namespace

const Video2Dsp& EncoderDsp() {
  // Built on the first call and shared afterwards; initialisation of a function-local static runs
  // once even if several threads arrive together.
  static const Video2Dsp dsp = [] {
    Video2Dsp d;
    InitVideo2Dsp(d, CpuFlags());
    return d;
  }();
  return dsp;
}

// Everything that lasts between frames. Encode loads `src`, EncodeFrame codes it macroblock by
// macroblock into `recon`, filters `recon` and swaps it with `ref`, which the next P frame
// predicts from. Within a frame `info` and `mbs` carry what later macroblocks read from their left
// and upper neighbours, so macroblocks must be decided and committed in raster order.
struct VideoEncoder::State {
  VideoEncoderSettings set;
  int width = 0, height = 0;     // picture size
  int lw = 0, lh = 0, h32 = 0;   // LumaWidth, LumaHeight (16), padded height
  int mbw = 0, mbh = 0;
  uint32_t sliceCode = 0;
  SliceTable slices{};
  std::vector<uint8_t> firstRowOfSlice;  // per macroblock row
  Plane src[4], recon[4], ref[4];
  // One word per 8x8 block of each plane in raster order: the DC value in the low 13 bits, a class
  // from the coefficient count in bits 13 and 14, the intra flag in bit 15.
  std::vector<uint16_t> info[4];
  std::vector<MbInfo> mbs;
  ReconFrame out;
  EncoderCounters counters;
  RateControl rate;
  // sinceKey is 1 after a key frame and grows by one with each P frame; Encode compares it with
  // the key interval.
  uint64_t frameIndex = 0, sinceKey = 0;
  bool haveRef = false;
  // Per frame.
  bool key = false, alphaCoded = false, constAlpha = false;
  uint8_t alphaValue = 255;
  int q = 16;
  double lambda = 1.0;
  bool wide = false;  // FrameFlags bit 18: wide inter DC, no residual smoothing, short empty patterns

  // ----- set-up -------------------------------------------------------------------------------
  explicit State(const VideoEncoderSettings& s) : set(s) {
    // Returning here leaves width and height at 0, which Encode tests before it touches the empty
    // planes.
    if (s.width == 0 || s.height == 0 || s.width > 0x7FFF || s.height > 0x7FFF) return;  // refuses every picture
    width = int(s.width);
    height = int(s.height);
    // The width is padded to 32, the coded height to 16, and the buffers' height to 32 so that the
    // last macroblock row always has storage. A height of 720 gives lh = 720, h32 = 736 and 23
    // macroblock rows, the last of them half outside the coded height.
    lw = (width + 31) & ~31;
    lh = (height + 15) & ~15;
    h32 = (height + 31) & ~31;
    mbw = lw / 32;
    mbh = h32 / 32;
    // A negative setting picks the code from the height: 2 from 720 lines up, otherwise 0. An
    // explicit setting keeps its low two bits.
    sliceCode = s.sliceCode >= 0 ? uint32_t(s.sliceCode) & 3 : (height >= 720 ? 2u : 0u);
    SplitSlices(SliceLayout::kCounted, sliceCode, uint32_t(width), uint32_t(height), &slices);
    firstRowOfSlice.assign(size_t(mbh), 0);
    firstRowOfSlice[0] = 1;
    // SliceEnd counts luma lines, so dividing by 32 gives the row where the next slice begins. The
    // last slice's end is left out because no slice follows it. Rows marked here take no
    // prediction from the row above.
    for (uint32_t k = 0; k + 1 < slices.SliceCount; ++k)
      if (slices.SliceEnd[k] / 32 < uint32_t(mbh)) firstRowOfSlice[slices.SliceEnd[k] / 32] = 1;
    for (int p = 0; p < 4; ++p) {
      if (p == kAlpha && !s.alpha) continue;
      const int w = FullResolution(p) ? lw : lw / 2, h = FullResolution(p) ? h32 : h32 / 2;
      src[p].Resize(w, h);
      recon[p].Resize(w, h);
      ref[p].Resize(w, h);
      info[p].assign(size_t(FullResolution(p) ? (lw / 8) * (h32 / 8) : (lw / 16) * (h32 / 16)), 0);
    }
    mbs.assign(size_t(mbw) * mbh, MbInfo{});
    out.lumaWidth = uint32_t(lw);
    out.lumaHeight = uint32_t(lh);
    rate.Init(s, uint64_t(lw) * uint64_t(lh));
  }

  // Fills the padded planes by repeating the last sample of each row and the last row of the
  // picture, so macroblocks that cross the picture edge have defined samples. An alpha plane that
  // is too short is replaced by 255 throughout, which EncodeFrame then finds to be constant.
  void LoadSource(const Picture& pic) {
    auto load = [](Plane& dst, const uint8_t* data, int w, int h) {
      for (int y = 0; y < dst.h; ++y) {
        const uint8_t* row = data + size_t(std::min(y, h - 1)) * w;
        uint8_t* d = dst.At(0, y);
        std::memcpy(d, row, size_t(w));
        std::memset(d + w, row[w - 1], size_t(dst.w - w));
      }
    };
    load(src[kY], pic.y.data(), width, height);
    load(src[kCr], pic.cr.data(), (width + 1) / 2, (height + 1) / 2);
    load(src[kCb], pic.cb.data(), (width + 1) / 2, (height + 1) / 2);
    if (set.alpha) {
      if (pic.alpha.size() >= size_t(width) * height) {
        load(src[kAlpha], pic.alpha.data(), width, height);
      } else {
        std::fill(src[kAlpha].d.begin(), src[kAlpha].d.end(), uint8_t(255));
      }
    }
  }

  // ----- motion vectors: coded as differences from the decoder's own prediction -------------
  void IntraMotion(const MbCtx& m, int32_t (*C)[2]) const {
    // An intra macroblock sends no vectors, but on P frames it still stores the predicted ones,
    // since neighbours coded later read them for their own prediction.
    MbMotion out;
    PredictIntraMotion(m.Motion(), out);
    for (int k = 0; k < 4; ++k) C[k][0] = out.v[k].x, C[k][1] = out.v[k].y;
  }

  template <class W>
  void PutVectors(W& w, const MbCtx& m, bool one, const int32_t (*V)[2]) const {
    const MotionNeighbours n = m.Motion();
    const MbMotion mv = ToMotion(V);
    w.PutBit(one ? 1 : 0);
    // The horizontal components go out first, then the vertical ones. With four vectors,
    // prediction i also receives the macroblock's own vectors, so the differences must be formed
    // from the final set.
    for (uint32_t c = 0; c < 2; ++c) {
      for (int i = 0; i < (one ? 1 : 4); ++i) PutMotionComponent(w, V[i][c] - MotionPrediction(n, c, i, mv));
    }
  }

  // ----- DC neighbourhood -----------------------------------------------------------------------
  uint16_t InfoAt(int plane, int bx, int by) const {
    const int gw = FullResolution(plane) ? lw / 8 : lw / 16;
    // Positions left of, right of or above the grid read as 0, that is DC 0 and not intra. There
    // is no check at the bottom, so callers must stay within the rows of the plane.
    if (bx < 0 || bx >= gw || by < 0) return 0;
    return info[plane][size_t(by) * gw + bx];
  }

  // Gathers the DC values around the macroblock for ChooseDc. Intra neighbours supply the DC
  // stored in their info word; others have no stored word, so theirs is measured from the
  // reconstructed pixels. Those pixels must still be unfiltered, which holds because FilterFrame
  // runs after the last macroblock.
  void PrepareDc(MbCtx& m) const {
    // The luma word decides for the other planes too, because a macroblock is intra in all its
    // coded planes or in none.
    const bool yAboveLeftIntra = m.top && m.left && (InfoAt(kY, m.mbx * 4 - 1, m.mby * 4 - 1) & 0x8000);
    const bool yAboveIntra = m.top && (InfoAt(kY, m.mbx * 4, m.mby * 4 - 1) & 0x8000);
    for (int p = 0; p < 4; ++p) {
      if (p == kAlpha && !alphaCoded) continue;
      DcContext& d = m.dc[p];
      const bool full = FullResolution(p);
      const int n = full ? 4 : 2;
      const int bx0 = m.mbx * n, by0 = m.mby * n;
      const int px = full ? m.x : m.x / 2, py = full ? m.y : m.y / 2;
      const Plane& r = recon[p];
      d.hasLeft = m.left;
      d.hasTop = m.top;
      if (m.left) {
        if (m.l->intra) {
          for (int b = 0; b < n; ++b) d.left[b] = InfoAt(p, bx0 - 1, by0 + b) & 0x1FFF;
        } else {
          for (int b = 0; b < n; ++b) d.left[b] = BlockPixelDc(r.At(px - 8, py + 8 * b), r.w);
        }
      }
      if (m.top) {
        // Sign-extends the low 12 bits: the shift left by 4 pushes out the class and intra bits,
        // the arithmetic shift back restores the value. 0xA3E8 becomes 0x3E80 and then 1000.
        auto s12 = [](uint16_t w) { return int(int16_t(uint16_t(w << 4))) >> 4; };
        d.topLeft = m.left ? s12(InfoAt(p, bx0 - 1, by0 - 1)) : 0;
        for (int b = 0; b < n; ++b) d.top[b] = s12(InfoAt(p, bx0 + b, by0 - 1));
        // Replaces the value read from the info word, which is 0 for a neighbour that is not
        // intra.
        if (!yAboveLeftIntra && m.left) d.topLeft = BlockPixelDc(r.At(px - 8, py - 8), r.w);
        if (!yAboveIntra)
          for (int b = 0; b < n; ++b) d.top[b] = BlockPixelDc(r.At(px + 8 * b, py - 8), r.w);
      }
    }
  }

  // Chooses the DC magnitudes (record order) for the targets, predicting in raster order as the
  // decoder does; `ctx` null = inter (prediction inside the macroblock only). Each block takes the
  // magnitude of least squared error plus `lambda` times its bits (a DC error of e units spreads
  // over 64 samples as e squared of squared error); lambda 0 keeps the nearest value.
  static void ChooseDc(int n, const DcContext* ctx, uint32_t scale, const int* target, int lo, int hi,
                       double lambda, uint16_t* mag, bool* neg, int* value) {
    for (int by = 0; by < n; ++by)
      for (int bx = 0; bx < n; ++bx) {
        const int idx = RecordIndex(n, bx, by);
        const bool hasL = bx > 0 || (ctx && ctx->hasLeft);
        const bool hasT = by > 0 || (ctx && ctx->hasTop);
        // Values inside the macroblock are the ones already chosen in this loop, looked up in
        // record order; the context arrays hold plain raster positions along the edge.
        const int L = bx > 0 ? value[RecordIndex(n, bx - 1, by)] : (hasL ? ctx->left[by] : 0);
        const int T = by > 0 ? value[RecordIndex(n, bx, by - 1)] : (hasT ? ctx->top[bx] : 0);
        int P;
        if (hasL && hasT) {
          int TL;
          if (bx > 0 && by > 0) TL = value[RecordIndex(n, bx - 1, by - 1)];
          else if (bx > 0) TL = ctx->top[bx - 1];
          else if (by > 0) TL = ctx->left[by - 1];
          else TL = ctx->topLeft;
          // Gradient prediction held between the smallest and largest neighbour. L = 1000, T =
          // 1040, TL = 1010 gives 1030; with TL = 990 the sum is 1050 and is held at 1040.
          P = Clamp(L + T - TL, std::min({L, T, TL}), std::max({L, T, TL}));
        } else if (hasL) {
          P = L;
        } else if (hasT) {
          P = T;
        } else {
          // With no neighbour an intra block starts from 1024, the middle of its 0 to 2047 range,
          // and an inter block from 0.
          P = ctx ? 1024 : 0;
        }
        // What the decoder will get for a magnitude and sign: the sum wraps to 16 bits first and
        // is then clipped to the range. Costs are measured on this result, so clipping is
        // accounted for.
        auto decoded = [&](uint32_t a, bool ng) {
          const int32_t d = DcDeltaValue(a, ng, scale);
          return Clamp(int(int16_t(uint16_t(uint32_t(P + d)))), lo, hi);
        };
        auto cost = [&](uint32_t a, bool ng) {
          const double e = double(decoded(a, ng) - target[idx]);
          return e * e + lambda * double(DcMagnitudeBits(a));
        };
        const int want = target[idx];
        const int diff = want - P;
        const bool ng = diff < 0;
        // Nearest magnitude, inverting a step of scale / 1024 per unit. With a scale of 4096 a
        // difference of 10 gives 2.5, which rounds to 3, so 2, 3 and 4 are tried besides 0.
        const int a0 = int(std::lround(std::abs(double(diff)) * 1024.0 / scale));
        uint32_t bestA = 0;
        double bestCost = cost(0, false);
        for (int a = std::max(1, a0 - 1); a <= std::min(513, a0 + 1); ++a) {
          // Intra deltas stay within what a GPU data info word carries (13 bits).
          if (ctx && DcDeltaValue(uint32_t(a), false, scale) > kMaxIntraDcDelta) break;
          const double c = cost(uint32_t(a), ng);
          // A tie keeps the earlier candidate, so magnitude 0 wins over an equally good nonzero
          // one.
          if (c < bestCost) bestCost = c, bestA = uint32_t(a);
        }
        mag[idx] = uint16_t(bestA);
        // Magnitude 0 never carries a sign.
        neg[idx] = bestA != 0 && ng;
        // Stores the decoded value, not the target: the blocks to the right and below predict from
        // it, and using the target would let encoder and decoder drift apart.
        value[idx] = decoded(bestA, neg[idx]);
      }
  }

  // ----- block coding ---------------------------------------------------------------------------
  // Codes one plane's coefficient data (pattern, DC deltas, groups) and reconstructs it.
  // intra: pixels from `srcp` directly; inter: residual against `pred` (pitch = 8n).
  void CodePlane(MbOut& o, int plane, bool intra, const MbCtx& m, int q, const uint8_t* pred) {
    // Works in four stages: transform and quantise each block, choose the DC values for the whole
    // plane, write the bits, then rebuild the pixels from the quantised data. The DC choice needs
    // all targets first, because each block predicts from its neighbours' final values.
    const bool full = FullResolution(plane);
    const int n = full ? 4 : 2, size = 8 * n;
    const int px = full ? m.x : m.x / 2, py = full ? m.y : m.y / 2;
    const Plane& sp = src[plane];
    const uint16_t(*table)[64] = intra ? (full ? kIntraLumaQuant : kIntraChromaQuant) : kInterQuant;
    const double rounding = intra ? 0.40 : 0.36;
    int target[16], count[16], value[16];
    int16_t levels[16][64];
    uint16_t mag[16];
    bool neg[16];
    for (int by = 0; by < n; ++by)
      for (int bx = 0; bx < n; ++bx) {
        const int idx = RecordIndex(n, bx, by);
        int16_t blk[64];
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) {
            int v = sp.At(px + 8 * bx + x, py + 8 * by + y)[0];
            if (!intra) v -= pred[(8 * by + y) * size + 8 * bx + x];
            blk[8 * y + x] = int16_t(v);
          }
        double coef[64];
        ForwardTransform8x8(blk, 8, coef);
        const int interMax = wide ? 2047 : 1023;
        // DC is coded apart from the other coefficients, in units of an eighth of the transform's
        // first coefficient. Intra values are unsigned; inter values are signed, and `wide`
        // doubles their range.
        target[idx] = intra ? Clamp(int(std::lround(coef[0] / 8.0)), 0, 2047)
                            : Clamp(int(std::lround(coef[0] / 8.0)), -interMax, interMax);
        count[idx] = QuantiseBlockRd(coef, table, q, rounding, lambda, levels[idx]);
      }
    // Quantisers below 8 share the DC scale of 8, so the DC step stops getting finer there.
    const uint32_t scale = kDcScale[std::max(q, 8)];
    ChooseDc(n, intra ? &m.dc[plane] : nullptr, scale, target, intra ? 0 : (wide ? -2047 : -1023),
             intra ? 2047 : (wide ? 2047 : 1023), lambda, mag, neg, value);
    uint32_t blocks = 0;
    // Both code tables are measured over the whole plane, because the choice between them is made
    // once per plane. On equal size the first table is kept.
    BitCounter ca, cb;
    for (int i = 0; i < n * n; ++i)
      if (count[i] > 0) {
        blocks |= 1u << i;
        PutBlockLevels(ca, false, levels[i]);
        PutBlockLevels(cb, true, levels[i]);
      }
    const bool tableB = blocks != 0 && cb.BitCount() < ca.BitCount();
    if (blocks) (tableB ? o.runB : o.runA) += 1;
    int slot;
    if (plane == kY) slot = intra ? kPatIntraY : kPatInterY;
    else if (plane == kAlpha) slot = intra ? kPatIntraA : kPatInterA;
    else if (plane == kCr) slot = intra ? kPatIntraCr : kPatInterCr;
    else slot = intra ? kPatIntraCb : kPatInterCb;
    // A reference into the output's own state: the pattern is coded against the previous one in
    // the same slot, and the new pattern replaces it for the next macroblock.
    uint32_t& pat = o.st.pattern[slot];
    pat = full ? PutPattern16(o.bits, pat, blocks, tableB, wide) : PutPattern4(o.bits, pat, blocks, tableB);
    bool anyDc = false;
    for (int i = 0; i < n * n; ++i) anyDc |= mag[i] != 0;
    // Tracks the largest intra delta for the counters; it has no effect on the bits.
    if (intra)
      for (int i = 0; i < n * n; ++i)
        o.maxIntraDcDelta = std::max(o.maxIntraDcDelta, uint32_t(DcDeltaValue(mag[i], false, scale)));
    // One bit tells whether any DC delta follows. When it is 0 no magnitudes are written; when it
    // is 1 one is written per block, zeros included.
    o.bits.PutBit(anyDc ? 1 : 0);
    if (anyDc)
      for (int i = 0; i < n * n; ++i) PutDcMagnitude(o.bits, mag[i], neg[i]);
    for (int i = 0; i < n * n; ++i)
      if (count[i] > 0) PutBlockLevels(o.bits, tableB, levels[i]);

    // Reconstruction.
    int16_t res[32 * 32];
    uint16_t words[16];
    for (int by = 0; by < n; ++by)
      for (int bx = 0; bx < n; ++bx) {
        const int idx = RecordIndex(n, bx, by);
        int16_t coefs[64];
        // A block without coded levels still needs its DC, so it is dequantised from zero levels
        // with its own DC value.
        static const int16_t kZero[64] = {};
        DequantiseBlock(count[idx] > 0 ? levels[idx] : kZero, table, q, value[idx], coefs);
        EncoderDsp().Transform.InverseTransform8x8(coefs, res + 8 * by * size + 8 * bx, size);
        const int c = count[idx];
        // Class by number of levels: none gives 3, 1 to 3 give 2, 4 to 7 give 1, 8 or more give 0.
        // An intra block with DC 1000 and 5 levels packs to 0x03E8 | 0x2000 | 0x8000 = 0xA3E8.
        const uint32_t cls = c == 0 ? 3 : (c <= 3 ? 2 : (c <= 7 ? 1 : 0));
        words[idx] = uint16_t((uint32_t(value[idx]) & 0x1FFF) | (cls << 13) | (intra ? 0x8000u : 0u));
      }
    if (!intra && !wide) {
      // Residual smoothing across the block edges inside the macroblock.
      for (int x = 8; x < size; x += 8)
        for (int by = 0; by < n; ++by)
          EncoderDsp().Recon.SmoothResidualVertical8(res + 8 * by * size + x, size, words[RecordIndex(n, x / 8 - 1, by)],
                                       words[RecordIndex(n, x / 8, by)]);
      for (int y = 8; y < size; y += 8)
        for (int bx = 0; bx < n; ++bx)
          EncoderDsp().Recon.SmoothResidualHorizontal8(res + y * size + 8 * bx, size, words[RecordIndex(n, bx, y / 8 - 1)],
                                         words[RecordIndex(n, bx, y / 8)]);
    }
    uint8_t* dst = o.pix[plane];
    int64_t sse = 0;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const int v = intra ? res[y * size + x] : pred[y * size + x] + res[y * size + x];
        dst[y * size + x] = Pix(v);
        const int d = int(dst[y * size + x]) - int(sp.At(px + x, py + y)[0]);
        sse += d * d;
      }
    // Alpha errors count a quarter; PlaneSse applies the same weight, so costs of coded and
    // uncoded alpha can be compared.
    o.sse += plane == kAlpha ? sse / 4 : sse;
    // Inter words serve the smoothing above and are then dropped, leaving the zeros that mark the
    // blocks as not intra.
    if (intra) std::memcpy(o.info[plane], words, sizeof(uint16_t) * size_t(n * n));
  }

  // Motion-compensated prediction of one plane from the macroblock's stored vectors.
  void Predict(const MbCtx& m, const int32_t (*mv)[2], int plane, uint8_t* pred) const {
    // Vectors count half luma samples, and k selects a 16x16 quadrant, hence 32 units per
    // quadrant. For chroma at half size the same number counts quarter samples. With m.x = 64, k =
    // 1 and a vector of 5 the position is 165: luma column 82 with phase 1, chroma column 41 with
    // phase 1.
    const bool full = FullResolution(plane);
    const Plane& r = ref[plane];
    for (int k = 0; k < 4; ++k) {
      const int32_t px = ClampPosition(mv[k][0] + 32 * (k & 1) + 2 * m.x, 2 * lw);
      const int32_t py = ClampPosition(mv[k][1] + 32 * (k >> 1) + 2 * m.y, 2 * lh);
      if (full) {
        EncoderDsp().Motion.LumaMotionKernels[(px & 1) * 2 + (py & 1)](r.At(px >> 1, py >> 1), pred + 16 * (k >> 1) * 32 + 16 * (k & 1), r.w, 32);
      } else {
        EncoderDsp().Motion.ChromaMotionKernels[(px & 3) * 4 + (py & 3)](r.At(px >> 2, py >> 2), pred + 8 * (k >> 1) * 16 + 8 * (k & 1),
                                                      r.w, 16);
      }
    }
  }

  int64_t PlaneSse(const MbCtx& m, int plane, const uint8_t* pix) const {
    const bool full = FullResolution(plane);
    const int size = full ? 32 : 16, px = full ? m.x : m.x / 2, py = full ? m.y : m.y / 2;
    int64_t e = 0;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const int d = int(pix[y * size + x]) - int(src[plane].At(px + x, py + y)[0]);
        e += d * d;
      }
    return plane == kAlpha ? e / 4 : e;
  }

  // Codes the macroblock with one choice into `o` (bits, pixels, words, state).
  void CodeMb(const MbCtx& m, const RowState& st, const Choice& ch, MbOut& o) {
    // The outputs are reused from one candidate to the next, so each field that accumulates is
    // reset here.
    o.bits.Clear();
    o.st = st;
    o.type = ch.type;
    o.one = ch.one;
    o.chromaRes = false;
    o.sse = 0;
    o.runA = o.runB = 0;
    o.maxIntraDcDelta = 0;
    // A type that sends no quantiser delta stores the predicted quantisers, which later
    // macroblocks predict from in turn. Intra replaces q0 alone and type 3 replaces q1 alone.
    o.q0 = st.predQ0;
    o.q1 = st.predQ1;
    std::memset(o.info, 0, sizeof o.info);
    // Key frames hold intra macroblocks alone, so no type is written there.
    if (!m.key) PutMbType(o.bits, o.st.mtf, uint32_t(ch.type));
    const bool alpha = alphaCoded;
    if (ch.type == 0) {
      PutQuantDelta(o.bits, q - st.predQ0);
      o.q0 = q;
      CodePlane(o, kY, true, m, q, nullptr);
      CodePlane(o, kCr, true, m, q, nullptr);
      CodePlane(o, kCb, true, m, q, nullptr);
      if (alpha) CodePlane(o, kAlpha, true, m, q, nullptr);
      std::memset(o.mv, 0, sizeof o.mv);
      if (!m.key) IntraMotion(m, o.mv);
      return;
    }
    if (ch.type == 1) {
      // Type 1 uses zero vectors, not the predicted ones, and writes nothing after its type.
      std::memset(o.mv, 0, sizeof o.mv);
      for (int p = 0; p < 4; ++p) {
        if (p == kAlpha && !alpha) continue;
        const bool full = FullResolution(p);
        const int size = full ? 32 : 16, px = full ? m.x : m.x / 2, py = full ? m.y : m.y / 2;
        for (int y = 0; y < size; ++y) {
          // The bottom half of a half macroblock row holds the reference's top half (the side
          // buffers of a skipped macroblock there).
          const int sy = (m.lastHalf && y >= size / 2) ? y - size / 2 : y;
          std::memcpy(o.pix[p] + y * size, ref[p].At(px, py + sy), size_t(size));
        }
        o.sse += PlaneSse(m, p, o.pix[p]);
      }
      return;
    }
    std::memcpy(o.mv, ch.mv, sizeof o.mv);
    PutVectors(o.bits, m, ch.one, o.mv);
    // Kept apart from o.pix because type 3 needs the prediction again after CodePlane has written
    // the rebuilt pixels.
    uint8_t pred[4][32 * 32];
    for (int p = 0; p < 4; ++p) {
      if (p == kAlpha && !alpha) continue;
      Predict(m, o.mv, p, pred[p]);
    }
    if (ch.type == 2) {
      for (int p = 0; p < 4; ++p) {
        if (p == kAlpha && !alpha) continue;
        std::memcpy(o.pix[p], pred[p], FullResolution(p) ? 1024 : 256);
        o.sse += PlaneSse(m, p, o.pix[p]);
      }
      return;
    }
    PutQuantDelta(o.bits, q - st.predQ1);
    o.q1 = q;
    CodePlane(o, kY, false, m, q, pred[kY]);
    // Chroma residual only when it pays: code it into a scratch output and compare.
    {
      // The trial starts from the state left by luma, so on success its state can replace o.st
      // whole and its bits can follow the luma bits directly.
      MbOut* trial = scratch_.get();
      trial->bits.Clear();
      trial->st = o.st;
      trial->sse = 0;
      trial->runA = trial->runB = 0;
      CodePlane(*trial, kCr, false, m, q, pred[kCr]);
      CodePlane(*trial, kCb, false, m, q, pred[kCb]);
      const int64_t plainSse = PlaneSse(m, kCr, pred[kCr]) + PlaneSse(m, kCb, pred[kCb]);
      const double withRes = double(trial->sse) + lambda * double(trial->bits.BitCount());
      // The flag bit is the same length either way and is left out of the comparison.
      // forceChromaResidual takes the residual whatever it costs.
      if (withRes < double(plainSse) || set.forceChromaResidual) {
        o.bits.PutBit(1);
        o.bits.Append(trial->bits);
        o.st = trial->st;
        std::memcpy(o.pix[kCr], trial->pix[kCr], 256);
        std::memcpy(o.pix[kCb], trial->pix[kCb], 256);
        o.sse += trial->sse;
        o.runA += trial->runA;
        o.runB += trial->runB;
        o.chromaRes = true;
      } else {
        o.bits.PutBit(0);
        // Without a chroma residual both chroma patterns restart from 0, so the next macroblock's
        // patterns are coded against 0 and not against the last pattern sent.
        o.st.pattern[kPatInterCr] = 0;
        o.st.pattern[kPatInterCb] = 0;
        std::memcpy(o.pix[kCr], pred[kCr], 256);
        std::memcpy(o.pix[kCb], pred[kCb], 256);
        o.sse += plainSse;
      }
    }
    // Alpha comes after chroma in the stream, in both the intra and the residual form.
    if (alpha) CodePlane(o, kAlpha, false, m, q, pred[kAlpha]);
  }

  // Makes the chosen result visible to later macroblocks: pixels, block words, vectors and
  // quantisers. It must run before the next PrepareDc, which reads them.
  void Commit(const MbCtx& m, const MbOut& o) {
    for (int p = 0; p < 4; ++p) {
      if (p == kAlpha && !alphaCoded) continue;
      const bool full = FullResolution(p);
      const int size = full ? 32 : 16, px = full ? m.x : m.x / 2, py = full ? m.y : m.y / 2;
      for (int y = 0; y < size; ++y) std::memcpy(recon[p].At(px, py + y), o.pix[p] + y * size, size_t(size));
      const int n = full ? 4 : 2, gw = full ? lw / 8 : lw / 16;
      for (int by = 0; by < n; ++by)
        for (int bx = 0; bx < n; ++bx)
          info[p][size_t(m.mby * n + by) * gw + m.mbx * n + bx] = o.info[p][RecordIndex(n, bx, by)];
    }
    MbInfo& mi = mbs[size_t(m.mby) * mbw + m.mbx];
    mi.type = uint8_t(o.type);
    mi.intra = o.type == 0;
    std::memcpy(mi.mv, o.mv, sizeof mi.mv);
    mi.q0 = uint8_t(o.q0);
    mi.q1 = uint8_t(o.q1);
    if (key) {
      counters.keyMacroblocks++;
    } else {
      counters.mbTypes[o.type]++;
      if (o.type >= 2) (o.one ? counters.oneVector : counters.fourVectors)++;
      // Counts single vectors equal to their prediction, whose coded differences are both zero.
      if (o.type >= 2 && o.one && o.mv[0][0] == MotionPrediction(m.Motion(), 0, 0, MbMotion{}) &&
          o.mv[0][1] == MotionPrediction(m.Motion(), 1, 0, MbMotion{}))
        counters.predictedVectors++;
      if (o.type == 3) (o.chromaRes ? counters.chromaResidual : counters.chromaPredictedOnly)++;
    }
    counters.runCodeA += o.runA;
    counters.runCodeB += o.runB;
    counters.maxIntraDcDelta = std::max<uint64_t>(counters.maxIntraDcDelta, o.maxIntraDcDelta);
    if (o.type >= 2)
      for (int k = 0; k < 4; ++k)
        for (int a = 0; a < 2; ++a)
          counters.maxVectorComponent = std::max<uint64_t>(counters.maxVectorComponent, uint64_t(std::abs(o.mv[k][a])));
  }

  // ----- mode decision --------------------------------------------------------------------------
  void Consider(const MbCtx& m, const RowState& st, const Choice& ch, std::unique_ptr<MbOut>& best,
                std::unique_ptr<MbOut>& work, double& bestCost) {
    // Codes the candidate in full and prices it as squared error plus lambda per bit. Swapping the
    // pointers keeps the winner and hands the loser's buffers back for reuse; on equal cost the
    // earlier candidate stays.
    CodeMb(m, st, ch, *work);
    const double cost = double(work->sse) + lambda * double(work->bits.BitCount());
    if (cost < bestCost) {
      bestCost = cost;
      std::swap(best, work);
    }
  }

  // Leaves the winner in `best`. The order matters because early exits depend on it: skip first,
  // then one vector, four vectors, the predicted vector, and intra last.
  void DecideMb(const MbCtx& m, const RowState& st, std::unique_ptr<MbOut>& best, std::unique_ptr<MbOut>& work) {
    double bestCost = 1e300;
    Choice ch;
    if (m.key) {
      ch.type = 0;
      CodeMb(m, st, ch, *best);
      return;
    }
    ch.type = 1;
    Consider(m, st, ch, best, work, bestCost);
    // A skip that is already as good as a few bits of anything else ends the search.
    if (best->sse <= int64_t(2 * lambda)) return;
    // One vector.
    const uint32_t visible = m.lastHalf ? 3u : 15u;
    SearchArea area{&ref[kY], &src[kY], lw, lh, std::clamp(set.searchRange, 0, kMaxSearchRange),
                    std::max(1, int(std::sqrt(lambda) * 1.2))};
    const int32_t predX = MotionPrediction(m.Motion(), 0, 0, MbMotion{});
    const int32_t predY = MotionPrediction(m.Motion(), 1, 0, MbMotion{});
    // Starting points are the zero vector, the prediction, the left macroblock's upper right
    // vector and the upper macroblock's lower left vector. The last two are the quadrants that
    // touch this macroblock's top left corner. There are never more than four.
    int32_t starts[4][2] = {{0, 0}, {predX, predY}, {0, 0}, {0, 0}};
    int startCount = 2;
    if (m.l) starts[startCount][0] = m.l->mv[1][0], starts[startCount++][1] = m.l->mv[1][1];
    if (m.t) starts[startCount][0] = m.t->mv[2][0], starts[startCount++][1] = m.t->mv[2][1];
    const SearchResult one = SearchVector(area, m.x, m.y, visible, starts, startCount, predX, predY);
    // A cost of 0xFFFFFFFF means that the search found no usable vector; the one and four vector
    // candidates are then skipped.
    if (one.cost != 0xFFFFFFFFu) {
      ch.one = true;
      for (int k = 0; k < 4; ++k) ch.mv[k][0] = one.vx, ch.mv[k][1] = one.vy;
      ch.type = 2;
      Consider(m, st, ch, best, work, bestCost);
      // When prediction alone is this close, neither a residual nor four vectors is tried.
      if (best->type == 2 && best->sse <= int64_t(4 * lambda)) return;
      ch.type = 3;
      Consider(m, st, ch, best, work, bestCost);
      // Four vectors, each refined from the single one.
      Choice four;
      four.one = false;
      bool differs = false;
      for (int k = 0; k < 4; ++k) {
        four.mv[k][0] = one.vx, four.mv[k][1] = one.vy;
        // Quadrants outside the coded height keep the single vector, so they never count as a
        // difference.
        if (!(visible & (1u << k))) continue;
        int32_t s[1][2] = {{one.vx, one.vy}};
        SearchArea a2 = area;
        a2.range = 4;
        const SearchResult r = SearchVector(a2, m.x, m.y, 1u << k, s, 1, one.vx, one.vy);
        if (r.cost != 0xFFFFFFFFu) {
          four.mv[k][0] = r.vx, four.mv[k][1] = r.vy;
          differs |= r.vx != one.vx || r.vy != one.vy;
        }
      }
      // Four equal vectors would predict the same pixels as the single one, so they are not
      // priced.
      if (differs) {
        four.type = 2;
        Consider(m, st, four, best, work, bestCost);
        four.type = 3;
        Consider(m, st, four, best, work, bestCost);
      }
    }
    // Intra only where prediction leaves a noticeable cost.
    // The predicted vector itself: its deltas cost one bit per component, which the search's
    // rough vector cost undervalues.
    if ((one.cost == 0xFFFFFFFFu || one.vx != predX || one.vy != predY) &&
        VectorValid(area, m.x, m.y, visible, predX, predY)) {
      Choice pc;
      pc.one = true;
      for (int k = 0; k < 4; ++k) pc.mv[k][0] = predX, pc.mv[k][1] = predY;
      pc.type = 2;
      Consider(m, st, pc, best, work, bestCost);
      pc.type = 3;
      Consider(m, st, pc, best, work, bestCost);
    }
    // Intra is tried when the best cost exceeds the price of 48 bits. At q = 16, where lambda is
    // 31.22, that is about 1499.
    if (bestCost > 48 * lambda) {
      ch.type = 0;
      Consider(m, st, ch, best, work, bestCost);
    }
  }

  // ----- frame ----------------------------------------------------------------------------------
  EncodedFrame EncodeFrame(bool keyFrame) {
    key = keyFrame;
    q = rate.FrameQuantizer(key, sinceKey);
    // The step doubles with every 4 quantiser units and lambda follows its square: q = 16 gives
    // step 16 and lambda 31.22, q = 20 gives step 32 and lambda 123.38.
    const double step = std::ldexp(1.0, 0) * std::pow(2.0, q / 4.0);
    lambda = 0.12 * step * step + 0.5;
    wide = set.wideInterDc;
    // Words and macroblock records of the previous frame must go, or their intra flags and vectors
    // would be taken for neighbours.
    for (auto& v : info) std::fill(v.begin(), v.end(), uint16_t(0));
    std::fill(mbs.begin(), mbs.end(), MbInfo{});
    constAlpha = false;
    alphaCoded = false;
    if (set.alpha) {
      const Plane& a = src[kAlpha];
      const uint8_t v0 = a.d[0];
      bool uniform = true;
      // Compares the picture area alone; the padding repeats its edge samples and cannot differ. A
      // uniform plane is not coded: its value travels in the frame flags.
      for (int y = 0; y < height && uniform; ++y)
        for (int x = 0; x < width; ++x)
          if (a.At(x, y)[0] != v0) { uniform = false; break; }
      constAlpha = uniform;
      alphaValue = v0;
      alphaCoded = !uniform;
    }
    std::vector<BitWriter> sliceBits(slices.SliceCount);
    auto best = std::make_unique<MbOut>(), work = std::make_unique<MbOut>();
    uint32_t slice = 0;
    for (int mby = 0; mby < mbh; ++mby) {
      while (slice + 1 < slices.SliceCount && uint32_t(mby * 32) >= slices.SliceEnd[slice]) ++slice;
      const bool top = !firstRowOfSlice[size_t(mby)];
      // Each macroblock row starts from a fresh state, so pattern and type history never crosses
      // rows. Only the quantiser predictions are taken from above, and not in a slice's first row.
      RowState st;
      if (top) {
        st.predQ0 = mbs[size_t(mby - 1) * mbw].q0;
        st.predQ1 = mbs[size_t(mby - 1) * mbw].q1;
      }
      for (int mbx = 0; mbx < mbw; ++mbx) {
        MbCtx m;
        m.mbx = mbx, m.mby = mby, m.x = 32 * mbx, m.y = 32 * mby;
        m.left = mbx > 0;
        m.top = top;
        // True for a bottom row of which 16 lines are coded: with lh = 720 the row at 704
        // qualifies, since 704 + 16 reaches 720 and 704 + 32 passes it.
        m.lastHalf = m.y + 16 >= lh && m.y + 32 > lh;
        m.key = key;
        if (m.left) m.l = &mbs[size_t(mby) * mbw + mbx - 1], m.lm = ToMotion(m.l->mv);
        if (m.top) m.t = &mbs[size_t(mby - 1) * mbw + mbx], m.tm = ToMotion(m.t->mv);
        if (m.top && m.left) m.tl = &mbs[size_t(mby - 1) * mbw + mbx - 1], m.tlm = ToMotion(m.tl->mv);
        PrepareDc(m);
        DecideMb(m, st, best, work);
        sliceBits[slice].Append(best->bits);
        Commit(m, *best);
        st = best->st;
        // Sets the quantiser predictions for the next macroblock: the current one in a slice's
        // first row, otherwise the median of the current one, the one above the next and the one
        // above the current. Values 20, 16 and 18 give 18. The last column is left out because it
        // has no next macroblock to the right.
        if (mbx + 1 < mbw) {
          const MbInfo& cur = mbs[size_t(mby) * mbw + mbx];
          if (!top) {
            st.predQ0 = cur.q0;
            st.predQ1 = cur.q1;
          } else {
            const MbInfo& an = mbs[size_t(mby - 1) * mbw + mbx + 1];
            const MbInfo& at = mbs[size_t(mby - 1) * mbw + mbx];
            st.predQ0 = Median3(cur.q0, an.q0, at.q0);
            st.predQ1 = Median3(cur.q1, an.q1, at.q1);
          }
        }
      }
    }
    // The in-loop filter over the reconstruction, with strength and exemptions chosen here.
    std::vector<uint8_t> rowEx(size_t(lh / 8), 0), colEx(size_t(lw / 8), 0);
    FilterInput fi;
    fi.lumaWidth = lw;
    fi.lumaHeight = lh;
    fi.mbw = mbw;
    fi.mbh = mbh;
    fi.alphaCoded = alphaCoded;
    fi.planes = recon;
    fi.info = info;
    fi.mbs = &mbs;
    fi.rowExempt = &rowEx;
    fi.colExempt = &colEx;
    fi.source = src;
    fi.chooseExemptions = set.edgeExemptions;
    const int strength = set.flatStrength >= 0 ? std::min(set.flatStrength, 255) : ChooseFlatStrength(fi, src, q);
    uint32_t flags = uint32_t(strength) | kFrameDecodable | (wide ? kFrameWideInterDc : 0u);
    // The filter gets the flags before the edge bitmap and constant alpha bits are added; whether
    // bitmaps are needed is known only after it has run.
    fi.frameFlags = flags;
    FilterFrame(fi);
    bool anyExempt = set.forceEdgeBitmaps;
    for (uint8_t b : rowEx) anyExempt |= b != 0;
    for (uint8_t b : colEx) anyExempt |= b != 0;
    if (anyExempt) flags |= kFrameEdgeBitmaps;
    if (constAlpha) flags |= kFrameConstantAlpha | (uint32_t(alphaValue) << kFrameConstantAlphaShift);

    // Packet: flags, slice offsets, then the slices (slice 0 starts with the bitmaps).
    EncodedFrame ef;
    ef.key = key;
    ef.quantizer = q;
    // The table has one word per slice but at least two, so with a single slice the second word
    // stays 0. Word 0 holds the flags instead of an offset, because slice 0 starts right after the
    // table.
    const uint32_t tableWords = std::max<uint32_t>(slices.SliceCount, 2);
    std::vector<uint8_t>& pk = ef.packet;
    pk.assign(size_t(4 * tableWords), 0);
    auto put32 = [&](size_t at, uint32_t v) {
      pk[at] = uint8_t(v), pk[at + 1] = uint8_t(v >> 8), pk[at + 2] = uint8_t(v >> 16), pk[at + 3] = uint8_t(v >> 24);
    };
    put32(0, flags);
    for (uint32_t k = 0; k < slices.SliceCount; ++k) {
      // Offsets count bytes from the start of the packet and are taken before the slice is
      // appended. Each slice is padded to a whole word, so the next one starts on a word boundary.
      if (k > 0) put32(4 * k, uint32_t(pk.size()));
      BitWriter w;
      if (k == 0 && anyExempt) {
        const uint32_t forceForm = set.edgeVectorForm;
        const uint32_t r1 = PutEdgeVector(w, rowEx.data() + 1, uint32_t(rowEx.size() - 1), forceForm);
        const uint32_t r2 = PutEdgeVector(w, colEx.data() + 1, uint32_t(colEx.size() - 1), forceForm);
        (r1 ? counters.edgeVectorRun : counters.edgeVectorRaw)++;
        (r2 ? counters.edgeVectorRun : counters.edgeVectorRaw)++;
      }
      w.Append(sliceBits[k]);
      w.AlignToWord();
      w.AppendBytes(pk);
    }
    // The filtered frame becomes the reference; with constant alpha the whole alpha plane holds
    // the constant.
    for (int p = 0; p < 4; ++p) {
      if (p == kAlpha && !set.alpha) continue;
      if (p == kAlpha && constAlpha) std::fill(recon[p].d.begin(), recon[p].d.end(), alphaValue);
      // After the swap recon holds the older reference; the next frame overwrites it as its
      // macroblocks are committed.
      std::swap(ref[p].d, recon[p].d);
    }
    for (int p = 0; p < 4; ++p) {
      if (p == kAlpha && !set.alpha) {
        out.planes[p].clear();
        continue;
      }
      const int rows = FullResolution(p) ? lh : lh / 2;
      // The output stops at the coded height: buffer rows between lh and h32 are dropped, while
      // the padded width is kept.
      out.planes[p].assign(ref[p].d.begin(), ref[p].d.begin() + ptrdiff_t(rows) * ref[p].w);
    }
    counters.frames++;
    if (key) counters.keyFrames++;
    if (constAlpha) counters.constantAlphaFrames++;
    if (wide) counters.wideDcFrames++;
    if (alphaCoded) counters.codedAlphaFrames++;
    counters.maxSlices = std::max<uint64_t>(counters.maxSlices, slices.SliceCount);
    counters.bits += pk.size() * 8;
    return ef;
  }

  // Used by CodeMb for the chroma trial alone. It must be separate from `best` and `work`, since
  // either may be the output being written at that moment.
  std::unique_ptr<MbOut> scratch_ = std::make_unique<MbOut>();
};

VideoEncoder::VideoEncoder(const VideoEncoderSettings& settings) : s_(new State(settings)) {}
VideoEncoder::~VideoEncoder() { delete s_; }

EncodedFrame VideoEncoder::Encode(const Picture& picture, bool forceKey) {
  State& s = *s_;
  // A picture of another size (or with short planes) is refused: an empty packet.
  const size_t lumaSize = size_t(s.width) * size_t(s.height);
  const size_t chromaSize = size_t(picture.ChromaWidth()) * picture.ChromaHeight();
  if (s.width <= 0 || s.height <= 0 || picture.width != uint32_t(s.width) || picture.height != uint32_t(s.height) ||
      picture.y.size() < lumaSize || picture.cr.size() < chromaSize || picture.cb.size() < chromaSize)
    return EncodedFrame{};
  s.LoadSource(picture);
  // With an interval of 30, frame 0 sets sinceKey to 1 and the 29 P frames after it raise it to
  // 30, so frame 30 is a key frame again. Intervals of 0 and 1 make each frame a key frame.
  bool key = forceKey || !s.haveRef || s.set.keyInterval <= 1 || s.sinceKey >= s.set.keyInterval;
  EncodedFrame f;
  if (!key) {
    // Snapshot of what a P frame changes, so that a scene cut can be re-coded as a key frame.
    const EncoderCounters savedCounters = s.counters;
    const RateControl savedRate = s.rate;
    std::vector<uint8_t> savedRef[4];
    // The reference needs a full copy because EncodeFrame swaps its buffer away. `recon`, `info`
    // and `mbs` need none: a second pass rebuilds them, and `src` is not changed by coding.
    for (int p = 0; p < 4; ++p) savedRef[p] = s.ref[p].d;
    f = s.EncodeFrame(false);
    const uint64_t mbCount = uint64_t(s.mbw) * uint64_t(s.mbh);
    const uint64_t intraCount = s.counters.mbTypes[0] - savedCounters.mbTypes[0];
    // A scene cut is assumed when more than 60 percent of the macroblocks chose intra: of 400, 241
    // are enough and 240 are not. The P frame is then discarded and the same source is coded as a
    // key frame.
    if (s.set.sceneCuts && intraCount * 10 > mbCount * 6) {
      s.counters = savedCounters;
      s.rate = savedRate;
      for (int p = 0; p < 4; ++p) s.ref[p].d = savedRef[p];
      key = true;
    }
  }
  if (key) f = s.EncodeFrame(true);
  // Runs once per picture, after a possible second pass, so rate control counts the packet that is
  // returned and not the discarded one.
  s.rate.Update(f.key, f.packet.size() * 8);
  s.haveRef = true;
  s.sinceKey = key ? 1 : s.sinceKey + 1;
  s.frameIndex++;
  return f;
}

// Refers to storage inside the encoder, which the next encoded frame overwrites.
const ReconFrame& VideoEncoder::Reconstruction() const { return s_->out; }
uint32_t VideoEncoder::HeaderFlags() const { return s_->sliceCode | (s_->set.alpha ? 0x100000u : 0u); }
const SliceTable& VideoEncoder::Slices() const { return s_->slices; }
const EncoderCounters& VideoEncoder::Counters() const { return s_->counters; }
const VideoEncoderSettings& VideoEncoder::Settings() const { return s_->set; }
uint32_t VideoEncoder::Revision() const { return Magic('V', 'X', '2', 'n'); }

}  // namespace vexo::enc
