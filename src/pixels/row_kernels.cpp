// Plain row kernels: the reference for every faster variant, and the kernel table set-up.
#include <algorithm>

#include "pixels/pixel_format.h"
#include "runtime/cpu.h"

namespace vexo {

namespace {

// Turns runs of 16-pixel groups of one row into packed pixels. Each row kernel hands a group to
// GroupToSums, which mixes the chroma, applies the coefficients and dither of the CopySetup and
// leaves three unclamped channel sums plus alpha; the kernel then clamps and packs them in its own
// layout. The kernels keep no state between calls, so the caller supplies the column left of the
// run in RowInput::Left. A PixelKernels table must be filled before SelectRowKernel picks from it.
inline int16_t Wrap16(int32_t v) { return static_cast<int16_t>(v); }
inline int16_t MulHi(int16_t a, int16_t b) { return static_cast<int16_t>((int32_t(a) * b) >> 16); }

// The three channel sums of one group of 16 pixels (s = 8 x channel value, wrapped to 16 bits).
struct GroupSums {
  int16_t S[3][16];
  uint8_t A[16];
};

// Converts group `g` of the run: reads 16 luma (and alpha) samples and chroma columns
// 8g - 1 .. 8g + 8 (column -1 is the carried left value).
void GroupToSums(const CopySetup& setup, const RowInput& in, uint32_t row_parity, uint32_t g,
                 GroupSums& out) {
  const uint8_t* luma = in.Luma + 16 * g;
  const uint8_t* alpha = in.Alpha ? in.Alpha + 16 * g : nullptr;
  const bool chroma = in.Near[0] != nullptr;

  // V of columns -1..8 of this group, for both chroma planes.
  int16_t v[2][10] = {};
  // In greyscale v stays zero, so the sums reduce to luma plus the dither entry, which already
  // holds the folded-in chroma constant.
  if (chroma) {
    for (uint32_t p = 0; p < 2; ++p) {
      const uint8_t* near = in.Near[p] + 8 * g;
      const uint8_t* far = in.Far[p] + 8 * g;
      // Only later groups may read column -1 from the row; the first group's pointer may be the
      // start of a scratch buffer.
      v[p][0] = g == 0 ? in.Left[p] : Wrap16(3 * near[-1] + far[-1]);
      for (uint32_t j = 0; j < 9; ++j) v[p][j + 1] = Wrap16(3 * near[j] + far[j]);
    }
  }
  for (uint32_t i = 0; i < 16; ++i) {
    // Pixel 0 uses v[1] with v[0] on its left, pixel 15 uses v[8] with v[9] on its right, hence
    // ten entries.
    const uint32_t j = i / 2 + 1;  // index of the pixel's own column in v
    const uint32_t n = (i & 1) ? j + 1 : j - 1;
    const int16_t u1 = Wrap16(3 * v[0][j] + v[0][n]);
    const int16_t u2 = Wrap16(3 * v[1][j] + v[1][n]);
    // With luma 255 and YCoef 4096 (1.0) this is 32640 * 4096 >> 16 = 2040, eight times 255. The
    // product by 128 still fits 16 bits.
    const int16_t yt = MulHi(Wrap16(luma[i] * 128), setup.YCoef);
    const int16_t p1 = Wrap16(u1 * 8);
    const int16_t p2 = Wrap16(u2 * 8);
    const int16_t* d0 = setup.Dither[0][row_parity];
    const int16_t* d1 = setup.Dither[1][row_parity];
    const int16_t* d2 = setup.Dither[2][row_parity];
    out.S[0][i] = Wrap16(yt + MulHi(p1, setup.C0) + d0[i & 7]);
    out.S[1][i] = Wrap16(yt + MulHi(p1, setup.C1) + MulHi(p2, setup.C2) + d1[i & 7]);
    out.S[2][i] = Wrap16(yt + MulHi(p2, setup.C3) + d2[i & 7]);
    out.A[i] = alpha ? alpha[i] : 255;
  }
}

// The shift is arithmetic, so a negative sum stays negative and clamps to 0; 2040 gives 255.
inline uint8_t ToByte(int16_t s) { return static_cast<uint8_t>(std::clamp(s >> 3, 0, 255)); }

void Row32Plain(const CopySetup& setup, const RowInput& in, uint32_t row_parity, uint8_t* dest,
                uint32_t groups) {
  GroupSums sums;
  for (uint32_t g = 0; g < groups; ++g, dest += 64) {
    GroupToSums(setup, in, row_parity, g, sums);
    for (uint32_t i = 0; i < 16; ++i) {
      dest[4 * i + 0] = ToByte(sums.S[0][i]);
      dest[4 * i + 1] = ToByte(sums.S[1][i]);
      dest[4 * i + 2] = ToByte(sums.S[2][i]);
      dest[4 * i + 3] = sums.A[i];
    }
  }
}

void Row32AlphaFirstPlain(const CopySetup& setup, const RowInput& in, uint32_t row_parity,
                          uint8_t* dest, uint32_t groups) {
  GroupSums sums;
  for (uint32_t g = 0; g < groups; ++g, dest += 64) {
    GroupToSums(setup, in, row_parity, g, sums);
    for (uint32_t i = 0; i < 16; ++i) {
      dest[4 * i + 0] = sums.A[i];
      dest[4 * i + 1] = ToByte(sums.S[0][i]);
      dest[4 * i + 2] = ToByte(sums.S[1][i]);
      dest[4 * i + 3] = ToByte(sums.S[2][i]);
    }
  }
}

void Row16Plain(const CopySetup& setup, const RowInput& in, uint32_t row_parity, uint8_t* dest,
                uint32_t groups) {
  GroupSums sums;
  for (uint32_t g = 0; g < groups; ++g, dest += 32) {
    GroupToSums(setup, in, row_parity, g, sums);
    for (uint32_t i = 0; i < 16; ++i) {
      uint32_t word = 0;
      for (uint32_t c = 0; c < 3; ++c) {
        const int32_t s = std::clamp<int32_t>(sums.S[c][i], 0, 2047);
        // For a 6-bit field the shift is 5, so 2047 becomes 63. The clamp keeps each value within
        // its field, so adding cannot carry into a neighbour.
        word += uint32_t(s >> setup.Shift[c]) << setup.Position[c];
      }
      // Alpha is 8 bits, not 11, hence the 3 less. One alpha bit shifts by 7, so 128 and above set
      // it; no alpha bits shift by 8, which adds 0.
      word += uint32_t(sums.A[i] >> (setup.Shift[3] - 3)) << setup.Position[3];
      dest[2 * i + 0] = static_cast<uint8_t>(word);
      dest[2 * i + 1] = static_cast<uint8_t>(word >> 8);
    }
  }
}

}  // namespace

void InitPixelKernelsPlain(PixelKernels& k) {
  k.Row32 = Row32Plain;
  k.Row32AlphaFirst = Row32AlphaFirstPlain;
  k.Row16 = Row16Plain;
}

void InitPixelKernels(PixelKernels& k, uint32_t cpu_flags) {
  InitPixelKernelsPlain(k);
  // Each level overwrites entries of the one before, and AVX2 without SSSE3 leaves the plain
  // kernels.
  if (!(cpu_flags & kCpuSsse3)) return;
  InitPixelKernelsSsse3(k);
  if (!(cpu_flags & kCpuAvx2)) return;
  InitPixelKernelsAvx2(k);
}

RowKernel SelectRowKernel(const PixelKernels& k, RowKernelKind kind) {
  switch (kind) {
    case RowKernelKind::k32: return k.Row32;
    case RowKernelKind::k32AlphaFirst: return k.Row32AlphaFirst;
    case RowKernelKind::k16: return k.Row16;
    case RowKernelKind::kNone: break;
  }
  // CopyPlanesToBuffer and CopyFramePixels both take null as nothing to convert.
  return nullptr;
}

}  // namespace vexo
