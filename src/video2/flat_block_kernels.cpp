// Plain flat-block interpolation: repaints an intra block without AC levels with a surface
// interpolated from its DC and the DCs of its usable neighbours. All arithmetic is 16-bit
// wrap-around with multiply-high weights, the reference for every faster variant.
#include "video2/dsp.h"

namespace vexo {
namespace {

inline int16_t W(int32_t v) { return static_cast<int16_t>(v); }
inline int16_t Dc(uint16_t word) { return static_cast<int16_t>(word & 0x1FFF); }
inline int16_t MulHigh(int32_t w, int16_t d) { return static_cast<int16_t>((w * d) >> 16); }
inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Weights of positions 0..3 toward the near side (0.40625, 0.28125, 0.1875, 0.109375).
constexpr int32_t kNear[4] = {26624, 18432, 12288, 7168};
// Shifts of the far-side term at positions 1..3 (position 0 has none).
constexpr int kFarShift[4] = {0, 7, 5, 4};

// The eight values across one line from base, left and right; 'round' is added to each.
inline void Line(int16_t base, int16_t left, int16_t right, int16_t round, int16_t out[8]) {
  const int16_t dl = W(left - base), dr = W(right - base);
  for (int k = 0; k < 4; ++k) {
    int16_t near = W(base + round + MulHigh(kNear[k], dl));
    int16_t nearR = W(base + round + MulHigh(kNear[k], dr));
    if (k > 0) {
      near = W(near + (dr >> kFarShift[k]));
      nearR = W(nearR + (dl >> kFarShift[k]));
    }
    out[k] = near;
    out[7 - k] = nearR;
  }
}

// Repaints one 8x8 block; w points at the block's word in the middle row (w[-1] left, w[+1]
// right), a and b at the same column of the rows above and below.
void InterpolateBlock(const uint16_t* a, const uint16_t* w, const uint16_t* b, int32_t threshold,
                      uint8_t* dst, ptrdiff_t pitch) {
  const uint16_t centre = w[0];
  auto usable = [&](uint16_t n) {
    const int32_t d = W(n - centre);
    return d < threshold && -d < threshold;
  };
  const int16_t c = Dc(centre);
  const int16_t lv = usable(w[-1]) ? Dc(w[-1]) : c;
  const int16_t rv = usable(w[1]) ? Dc(w[1]) : c;
  const int16_t av = usable(a[0]) ? Dc(a[0]) : c;
  const int16_t bv = usable(b[0]) ? Dc(b[0]) : c;
  const int16_t alv = usable(a[-1]) ? Dc(a[-1]) : lv;
  const int16_t blv = usable(b[-1]) ? Dc(b[-1]) : lv;
  const int16_t arv = usable(a[1]) ? Dc(a[1]) : rv;
  const int16_t brv = usable(b[1]) ? Dc(b[1]) : rv;

  int16_t ha[8], hc[8], hb[8];
  Line(av, alv, arv, 4, ha);
  Line(c, lv, rv, 4, hc);
  Line(bv, blv, brv, 4, hb);
  for (int x = 0; x < 8; ++x) {
    int16_t column[8];
    Line(hc[x], ha[x], hb[x], 0, column);
    for (int y = 0; y < 8; ++y) dst[y * pitch + x] = Clamp255(column[y] >> 3);
  }
}

}  // namespace

void InterpolateFlatNonePlain(const uint16_t*, const uint16_t*, const uint16_t*, int32_t, uint8_t*, ptrdiff_t) {}

void InterpolateFlatLeftPlain(const uint16_t* above, const uint16_t* row, const uint16_t* below,
                              int32_t threshold, uint8_t* dst, ptrdiff_t pitch) {
  InterpolateBlock(above + 1, row + 1, below + 1, threshold, dst, pitch);
}

void InterpolateFlatRightPlain(const uint16_t* above, const uint16_t* row, const uint16_t* below,
                               int32_t threshold, uint8_t* dst, ptrdiff_t pitch) {
  InterpolateBlock(above + 2, row + 2, below + 2, threshold, dst + 8, pitch);
}

void InterpolateFlatBothPlain(const uint16_t* above, const uint16_t* row, const uint16_t* below,
                              int32_t threshold, uint8_t* dst, ptrdiff_t pitch) {
  InterpolateBlock(above + 1, row + 1, below + 1, threshold, dst, pitch);
  InterpolateBlock(above + 2, row + 2, below + 2, threshold, dst + 8, pitch);
}

}  // namespace vexo
