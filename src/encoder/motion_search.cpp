// Motion search over the reference luma plane.
#include "encoder/motion_search.h"

#include <bit>
#include <cstdlib>

namespace vexo::enc {

namespace {

// Approximate bits of a vector difference (length of the component code).
inline uint32_t ComponentBits(int32_t d) {
  const uint32_t a = uint32_t(std::abs(d));
  // Zero costs 1 bit; any other difference costs twice its magnitude's bit width plus one, so -5
  // (width 3) costs 7.
  return a == 0 ? 1 : 2 * uint32_t(std::bit_width(a)) + 1;
}

}  // namespace

// The result is the full sum only while it stays below limit. The whole-sample path stops after
// the first row that reaches limit and returns a partial sum, so callers may only test the result
// with "less than".
uint32_t PredictionSad16(const SearchArea& a, int sx, int sy, int32_t px, int32_t py, uint32_t limit) {
  const uint8_t* s = a.src->At(sx, sy);
  const int sp = a.src->w, rp = a.ref->w;
  uint32_t sad = 0;
  // Two even components mean a whole-sample position, so the reference is compared in place
  // without building a prediction.
  if (((px | py) & 1) == 0) {
    const uint8_t* r = a.ref->At(px >> 1, py >> 1);
    for (int y = 0; y < 16; ++y, s += sp, r += rp) {
      for (int x = 0; x < 16; ++x) sad += uint32_t(std::abs(int(s[x]) - int(r[x])));
      if (sad >= limit) return sad;
    }
    return sad;
  }
  uint8_t pred[256];
  // The index takes 2 from an odd px and 1 from an odd py: px = 7, py = 4 selects kernel 2 at
  // sample (3, 2).
  EncoderDsp().Motion.LumaMotionKernels[(px & 1) * 2 + (py & 1)](a.ref->At(px >> 1, py >> 1), pred, rp, 16);
  for (int y = 0; y < 16; ++y, s += sp)
    for (int x = 0; x < 16; ++x) sad += uint32_t(std::abs(int(s[x]) - int(pred[16 * y + x])));
  return sad;
}

bool VectorValid(const SearchArea& a, int x, int y, int32_t vx, int32_t vy, uint32_t quadrantMask) {
  for (int k = 0; k < 4; ++k) {
    if (!(quadrantMask & (1u << k))) continue;
    // Positions are in half samples, so the 16-sample quadrant offset becomes 32 and x, y are
    // doubled. With x = 16, vx = -3 and quadrant 1, px = -3 + 32 + 32 = 61.
    const int32_t px = vx + 32 * (k & 1) + 2 * x, py = vy + 32 * (k >> 1) + 2 * y;
    if (!PositionInRange(px, 2 * a.lumaWidth) || !PositionInRange(py, 2 * a.lumaHeight)) return false;
  }
  return true;
}

namespace {

// An invalid vector gets the largest cost, which can never win a "less than" test. Otherwise the
// weighted vector bits come first and each listed quadrant gets only the budget left; the loop
// test c < limit keeps limit - c from wrapping.
uint32_t Cost(const SearchArea& a, int x, int y, uint32_t mask, int32_t vx, int32_t vy, int32_t predX,
              int32_t predY, uint32_t limit) {
  if (!VectorValid(a, x, y, vx, vy, mask)) return 0xFFFFFFFFu;
  uint32_t c = uint32_t(a.lambda) * (ComponentBits(vx - predX) + ComponentBits(vy - predY));
  for (int k = 0; k < 4 && c < limit; ++k) {
    if (!(mask & (1u << k))) continue;
    const int qx = x + 16 * (k & 1), qy = y + 16 * (k >> 1);
    c += PredictionSad16(a, qx, qy, vx + 32 * (k & 1) + 2 * x, vy + 32 * (k >> 1) + 2 * y, limit - c);
  }
  return c;
}

}  // namespace

SearchResult SearchVector(const SearchArea& a, int x, int y, uint32_t mask, const int32_t (*starts)[2],
                          int startCount, int32_t predX, int32_t predY) {
  SearchResult best;
  // Whole-sample starting points (rounded to even half-sample values).
  for (int i = 0; i < startCount; ++i) {
    // Clearing the low bit rounds down to even, also for negatives: 5 becomes 4 and -3 becomes -4.
    const int32_t vx = starts[i][0] & ~1, vy = starts[i][1] & ~1;
    const uint32_t c = Cost(a, x, y, mask, vx, vy, predX, predY, best.cost);
    if (c < best.cost) best = {vx, vy, c};
  }
  // No start was valid, or none was given, so the zero vector is tried. If that fails too, the
  // maximum cost tells the caller that nothing was found.
  if (best.cost == 0xFFFFFFFFu) {
    const uint32_t c = Cost(a, x, y, mask, 0, 0, predX, predY, best.cost);
    best = {0, 0, c};
    if (c == 0xFFFFFFFFu) return best;
  }
  // Large then small diamond steps in whole samples.
  const int32_t limit = 2 * a.range;
  // Steps are in half samples: 16, 8, 4, 2 are 8, 4, 2 and 1 whole samples. Being even, they keep
  // the vector on whole samples.
  for (int step = 16; step >= 2; step >>= 1) {
    bool moved = true;
    int guard = 0;
    while (moved && guard++ < 32) {
      moved = false;
      static const int kDir[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
      // All four directions are measured from this copy, because best may change inside the loop.
      const SearchResult centre = best;
      for (const auto& d : kDir) {
        const int32_t vx = centre.vx + d[0] * step, vy = centre.vy + d[1] * step;
        // The range binds only these steps; starting vectors and the half-sample refinement are
        // not tested against it.
        if (std::abs(vx) > limit || std::abs(vy) > limit) continue;
        const uint32_t c = Cost(a, x, y, mask, vx, vy, predX, predY, best.cost);
        if (c < best.cost) {
          best = {vx, vy, c};
          moved = true;
        }
      }
    }
  }
  // Half-sample refinement around the best whole-sample vector.
  const SearchResult centre = best;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      if (!dx && !dy) continue;
      const uint32_t c = Cost(a, x, y, mask, centre.vx + dx, centre.vy + dy, predX, predY, best.cost);
      if (c < best.cost) best = {centre.vx + dx, centre.vy + dy, c};
    }
  return best;
}

}  // namespace vexo::enc
