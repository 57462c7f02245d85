// The usable-neighbour substitution of the flat-block interpolation, shared by the vector kernels
// (the plain kernels in flat_block_kernels.cpp spell out the same steps). Everything here has
// internal linkage, so each kernel file gets its own copy compiled for its instruction set.
#pragma once

#include <cstdint>

namespace vexo {
namespace {

// DC values of a flat block and of its eight neighbours after substitution.
struct FlatBlockDcs {
  int16_t c, l, r, a, b, al, ar, bl, br;
};

// w points at the block's word in its row (w[-1] left, w[1] right); a and b at the same column
// of the rows above and below. A neighbour is usable when threshold > |int16(N - C)|.
inline FlatBlockDcs FlatNeighbours(const uint16_t* a, const uint16_t* w, const uint16_t* b, int32_t threshold) {
  const uint16_t centre = w[0];
  auto usable = [&](uint16_t n) {
    const int32_t d = int16_t(uint16_t(n - centre));
    return d < threshold && -d < threshold;
  };
  auto dc = [](uint16_t n) { return int16_t(n & 0x1FFF); };
  FlatBlockDcs v;
  v.c = dc(centre);
  v.l = usable(w[-1]) ? dc(w[-1]) : v.c;
  v.r = usable(w[1]) ? dc(w[1]) : v.c;
  v.a = usable(a[0]) ? dc(a[0]) : v.c;
  v.b = usable(b[0]) ? dc(b[0]) : v.c;
  v.al = usable(a[-1]) ? dc(a[-1]) : v.l;
  v.bl = usable(b[-1]) ? dc(b[-1]) : v.l;
  v.ar = usable(a[1]) ? dc(a[1]) : v.r;
  v.br = usable(b[1]) ? dc(b[1]) : v.r;
  return v;
}

// Multiply-high weights of positions 0..7 toward the left (or upper) and the right (or lower)
// neighbour: the table's near weights, and the far-side shifts >> 4, >> 5, >> 7 as 4096, 2048, 512.
alignas(32) inline constexpr int16_t kFlatTowardLeft[8] = {26624, 18432, 12288, 7168, 4096, 2048, 512, 0};
alignas(32) inline constexpr int16_t kFlatTowardRight[8] = {0, 512, 2048, 4096, 7168, 12288, 18432, 26624};

}  // namespace
}  // namespace vexo
