// Byte shuffles of the half-sample six-tap for the fast kernels that weigh byte pairs with
// pmaddubsw. A 16-sample row's outputs 0..7 are taken from the 16 bytes at column -2 (columns
// -2..13), outputs 8..15 from the 16 bytes at column 3 (columns 3..18), so that a row reads only
// its columns -2..18. For each tap pair (centre: s0 s1, outer: s-2 s3, inner: s-1 s2) and each
// half, entry 2j, 2j + 1 are the bytes output j of that half pairs.
#pragma once

#include <cstdint>

namespace vexo {

enum SixTapPair { kSixTapCentre = 0, kSixTapOuter = 1, kSixTapInner = 2 };

// [tap pair][half: 0 = outputs 0..7, 1 = outputs 8..15][16 shuffle bytes]; a tap pair's two
// halves lie next to each other, as one 32-byte shuffle of both lanes.
alignas(32) inline constexpr int8_t kSixTapPairs[3][2][16] = {
    {{2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10}, {5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13}},
    {{0, 5, 1, 6, 2, 7, 3, 8, 4, 9, 5, 10, 6, 11, 7, 12}, {3, 8, 4, 9, 5, 10, 6, 11, 7, 12, 8, 13, 9, 14, 10, 15}},
    {{1, 4, 2, 5, 3, 6, 4, 7, 5, 8, 6, 9, 7, 10, 8, 11}, {4, 7, 5, 8, 6, 9, 7, 10, 8, 11, 9, 12, 10, 13, 11, 14}},
};

}  // namespace vexo
