// Internal records of the video encoder shared by its files: planes, per-macroblock records,
// the row state that prediction depends on, and the reconstruction helpers.
#pragma once

#include <cstdint>
#include <vector>

#include "encoder/bit_writer.h"
#include "encoder/video_encoder.h"
#include "video2/dsp.h"

namespace vexo::enc {

enum PlaneIndex : int { kY = 0, kCr = 1, kCb = 2, kAlpha = 3 };
inline bool FullResolution(int plane) { return plane == kY || plane == kAlpha; }

struct Plane {
  int w = 0, h = 0;
  std::vector<uint8_t> d;
  void Resize(int width, int height) {
    w = width;
    h = height;
    d.assign(size_t(width) * size_t(height), 0);
  }
  uint8_t* At(int x, int y) { return d.data() + size_t(y) * w + x; }
  const uint8_t* At(int x, int y) const { return d.data() + size_t(y) * w + x; }
};

// Per macroblock, as the decoder keeps it in its motion and quantizer rows.
struct MbInfo {
  uint8_t type = 0;  // 0 intra, 1 skip, 2 motion, 3 motion with residual
  bool intra = false;
  int32_t mv[4][2] = {};  // stored vectors, quadrant order, half samples
  uint8_t q0 = 16, q1 = 16;
};

// Prediction state that lives for one macroblock row of one slice.
struct RowState {
  uint8_t mtf[4] = {2, 3, 1, 0};
  // Pattern predictors: intra Y, cR, cB, alpha; inter Y, alpha, cR, cB.
  uint32_t pattern[8] = {};
  int predQ0 = 16, predQ1 = 16;
};
enum PatternSlot : int { kPatIntraY = 0, kPatIntraCr, kPatIntraCb, kPatIntraA, kPatInterY, kPatInterA, kPatInterCr, kPatInterCb };

// DC neighbourhood of one plane of an intra macroblock.
struct DcContext {
  bool hasLeft = false, hasTop = false;
  int left[4] = {};
  int top[4] = {};
  int topLeft = 0;
};

// The decoder's kernel tables for this processor (the fastest variants; every variant gives the
// bytes of its plain twin).
const Video2Dsp& EncoderDsp();

// Index of block (bx, by) of a 4x4 grid in DC-record (quadrant) order; 2x2 grids are raster.
inline int RecordIndex(int n, int bx, int by) {
  return n == 4 ? 4 * (2 * (by >> 1) + (bx >> 1)) + 2 * (by & 1) + (bx & 1) : 2 * by + bx;
}

// Pixel-derived DC of an 8x8 block, as the decoder computes it.
inline int BlockPixelDc(const uint8_t* p, int pitch) {
  int sum = 0;
  auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
  for (int x = 0; x < 8; ++x) {
    const uint8_t* c = p + x;
    sum += avg(avg(avg(c[0], c[pitch]), avg(c[2 * pitch], c[3 * pitch])),
               avg(avg(c[4 * pitch], c[5 * pitch]), avg(c[6 * pitch], c[7 * pitch])));
  }
  return sum;
}

// Motion clamp of one coordinate (alternative clamp off): p in half samples, L = 2 x plane size.
inline int32_t ClampPosition(int32_t p, int32_t l) {
  const uint32_t odd = uint32_t(p) & 1;
  const uint32_t lo = odd ? 4 : 0;
  const uint32_t s = uint32_t(odd ? l - 42 : l - 32);
  if (uint32_t(p) - lo <= s) return p;
  return uint32_t(p) < lo ? int32_t(lo) : int32_t(s);
}

// True when the position needs no clamping.
inline bool PositionInRange(int32_t p, int32_t l) {
  return (p & 1) ? (p >= 4 && p <= l - 38) : (p >= 0 && p <= l - 32);
}

// The in-loop filter over a whole frame (flat blocks, vertical edges, horizontal edges), with the
// exemption bitmaps either given or chosen here against the source.
struct FilterInput {
  int lumaWidth = 0, lumaHeight = 0;  // LumaHeight (multiple of 16)
  int mbw = 0, mbh = 0;
  uint32_t frameFlags = 0;
  bool alphaCoded = false;
  Plane* planes = nullptr;              // 4 planes, pre-filter, lumaWidth x (mbh * 32)
  const std::vector<uint16_t>* info = nullptr;  // 4 BlockInfo grids
  const std::vector<MbInfo>* mbs = nullptr;
  std::vector<uint8_t>* rowExempt = nullptr;  // lumaHeight / 8 entries (0/1)
  std::vector<uint8_t>* colExempt = nullptr;  // lumaWidth / 8 entries
  const Plane* source = nullptr;        // when set with chooseExemptions: pick the bitmaps
  bool chooseExemptions = false;
};
void FilterFrame(const FilterInput& in);

// Flat-block strength that gives the lowest error against the source for the frame's flat
// blocks (evaluated on a copy; nothing is changed).
int ChooseFlatStrength(const FilterInput& in, const Plane* source, int quantizer);

}  // namespace vexo::enc
