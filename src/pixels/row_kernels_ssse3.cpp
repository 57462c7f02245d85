// SSSE3 row kernels: one group of 16 pixels per step.
#include "pixels/row_kernels_x86.h"

namespace vexo {

namespace {

// Turns rows of luma, optional chroma and optional alpha into 32-bit or 16-bit pixels, 16 at a
// time. The entry points test for chroma once per row, then a run loop loads the constants and
// hands each group to the shared 128-bit code.
template <bool kAlphaFirst, bool kChroma>
void Row32Run(const CopySetup& setup, const RowInput& in, uint32_t row_parity, uint8_t* dest,
              uint32_t groups) {
  const Consts128 k = LoadConsts128(setup, row_parity);
  // Only lane 7 of each carry is read. Every chroma group replaces it with its own columns, so
  // groups must run left to right.
  __m128i carry[2] = {_mm_set1_epi16(CarryOf(in.Left[0])), _mm_set1_epi16(CarryOf(in.Left[1]))};
  for (uint32_t g = 0; g < groups; ++g) {
    Group32x128<kAlphaFirst>(k, in, g, carry, kChroma, dest + 64 * g);
  }
}

template <bool kAlphaFirst>
void Row32Ssse3(const CopySetup& setup, const RowInput& in, uint32_t row_parity, uint8_t* dest,
                uint32_t groups) {
  // A null Near[0] selects the luma-only run, which never reads the chroma pointers.
  if (in.Near[0]) {
    Row32Run<kAlphaFirst, true>(setup, in, row_parity, dest, groups);
  } else {
    Row32Run<kAlphaFirst, false>(setup, in, row_parity, dest, groups);
  }
}

template <bool kChroma>
void Row16Run(const CopySetup& setup, const RowInput& in, uint32_t row_parity, uint8_t* dest,
              uint32_t groups) {
  const Consts128 k = LoadConsts128(setup, row_parity);
  const Bits128 b = LoadBits128(setup);
  __m128i carry[2] = {_mm_set1_epi16(CarryOf(in.Left[0])), _mm_set1_epi16(CarryOf(in.Left[1]))};
  // 16 pixels of 2 bytes advance dest by 32 per group.
  for (uint32_t g = 0; g < groups; ++g) Group16x128(k, b, in, g, carry, kChroma, dest + 32 * g);
}

void Row16Ssse3(const CopySetup& setup, const RowInput& in, uint32_t row_parity, uint8_t* dest,
                uint32_t groups) {
  if (in.Near[0]) {
    Row16Run<true>(setup, in, row_parity, dest, groups);
  } else {
    Row16Run<false>(setup, in, row_parity, dest, groups);
  }
}

}  // namespace

void InitPixelKernelsSsse3(PixelKernels& k) {
  // False stores alpha as each pixel's last byte, true as its first.
  k.Row32 = Row32Ssse3<false>;
  k.Row32AlphaFirst = Row32Ssse3<true>;
  k.Row16 = Row16Ssse3;
}

}  // namespace vexo
