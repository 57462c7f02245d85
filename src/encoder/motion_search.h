// Motion search: whole-sample search from several starting vectors, then half-sample
// refinement, restricted to vectors whose positions the decoder would not clamp.
#pragma once

#include <cstdint>

#include "encoder/encoder_internal.h"

namespace vexo::enc {

struct SearchArea {
  const Plane* ref;     // reference luma
  const Plane* src;     // source luma (padded)
  int lumaWidth, lumaHeight;  // clamp dimensions (LumaHeight, not the padded height)
  int range;            // whole samples
  int lambda;           // weight of vector bits in the SAD cost
};

// Sum of absolute differences of a 16x16 block at source position (sx, sy) against the
// prediction from half-sample position (px, py) of the reference.
uint32_t PredictionSad16(const SearchArea& a, int sx, int sy, int32_t px, int32_t py, uint32_t limit);

// Whether a vector (half samples) keeps every listed quadrant of macroblock (x, y) in range.
bool VectorValid(const SearchArea& a, int x, int y, int32_t vx, int32_t vy, uint32_t quadrantMask);

// Searches one vector for the quadrants in `quadrantMask` of the macroblock at (x, y) (luma),
// starting from the candidates; `pred` is the vector the cost of bits is measured against.
// Returns the best vector (half samples) and its cost.
struct SearchResult {
  int32_t vx = 0, vy = 0;
  uint32_t cost = 0xFFFFFFFFu;
};
SearchResult SearchVector(const SearchArea& a, int x, int y, uint32_t quadrantMask, const int32_t (*starts)[2],
                          int startCount, int32_t predX, int32_t predY);

}  // namespace vexo::enc
