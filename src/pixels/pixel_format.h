// Conversion of a decoded 4:2:0 frame into packed RGB pixels: the destination layouts, the
// per-copy set-up built from the movie's colour matrix, and the row kernels.
//
// Arithmetic (all 16-bit, sums wrap, only the final clamp saturates):
//   V[j]  = 3 * near[j] + far[j]                   vertical 3:1 chroma mix of column j
//   U     = 3 * V[j] + V[j - 1]  (even x)          horizontal 3:1 mix, so U = 16 * chroma
//         = 3 * V[j] + V[j + 1]  (odd x)
//   Yt    = mulhi(Y * 128, YCoef)                  mulhi(a, b) = (a * b) >> 16, signed
//   s0    = Yt + mulhi(8 * U1, C0)                      + dither(0, row parity, x parity)
//   s1    = Yt + mulhi(8 * U1, C1) + mulhi(8 * U2, C2)  + dither(1, ...)
//   s2    = Yt + mulhi(8 * U2, C3)                      + dither(2, ...)
// s is eight times the channel value; 32-bit layouts store clamp(s >> 3, 0, 255), 16-bit layouts
// clamp(s, 0, 2047) >> (11 - bits) at the channel's bit position.
#pragma once

#include <cstdint>

#include "vexo.h"

namespace vexo {

// CopySetup::Flags bits.
inline constexpr uint32_t kSetupExchangeLumaAlpha = 1u << 0;
inline constexpr uint32_t kSetupExchangeChroma = 1u << 1;
inline constexpr uint32_t kSetupGreyscale = 1u << 3;
inline constexpr uint32_t kSetupHasAlpha = 1u << 4;

enum class RowKernelKind : uint8_t { kNone, k32, k32AlphaFirst, k16 };

struct ChannelBits {
  uint8_t Position;  // lowest bit of the field (16-bit layouts)
  uint8_t Count;     // width of the field; sets the dither step
};

// One destination layout.
struct PixelFormatDesc {
  ChannelBits Channels[4];  // R, G, B, A
  uint32_t BytesPerPixel;   // 4 or 2; 0 for an unsupported code
  RowKernelKind Kernel;
  uint8_t ExchangeRedBlue;  // output channel 0 is blue (codes 3 and 5)
};

// Layout of format code 0..15 (bits 0-3 of the copy flags).
const PixelFormatDesc& FormatDesc(uint32_t code);

struct CopySetup;

// Sources of one run of 16-pixel groups of one row. The group run starts at an even x.
// Luma and Alpha hold 16 samples per group; the chroma rows hold 8 columns per group plus one
// column after the last group (the right neighbour of its last odd pixel).
struct RowInput {
  const uint8_t* Luma;
  const uint8_t* Alpha;    // null: alpha is 255
  const uint8_t* Near[2];  // first and second chroma plane, near row; null in greyscale
  const uint8_t* Far[2];
  int16_t Left[2];         // V of the column left of the first group
};

// Converts `groups` groups of 16 pixels into `dest`.
using RowKernel = void (*)(const CopySetup& setup, const RowInput& in, uint32_t row_parity,
                           uint8_t* dest, uint32_t groups);

struct alignas(16) CopySetup {
  int16_t Dither[3][2][8];  // [output channel][row parity][lane]: base offset + 2x2 dither
  int16_t YCoef;            // x 4096
  int16_t C0;               // first chroma plane -> channel 0, x 4096
  int16_t C1;               // first chroma plane -> channel 1
  int16_t C2;               // second chroma plane -> channel 1
  int16_t C3;               // second chroma plane -> channel 2
  int16_t Shift[4];         // R, G, B, A: 11 - bit count
  int16_t Position[4];      // R, G, B, A: bit position (16-bit layouts)
  RowKernelKind Kernel;
  uint32_t BytesPerPixel;
  uint32_t Flags;           // kSetup* bits
};

// Builds the set-up for one copy from the 16-value colour matrix and the combined copy flags.
// `has_alpha`: the current frame buffer has an alpha plane. Returns false (Kernel = kNone) for an
// unsupported format code; the other fields are still filled.
bool BuildCopySetup(const float matrix[16], uint32_t flags, bool has_alpha, CopySetup* setup);

// The row kernels of one CPU level.
struct PixelKernels {
  RowKernel Row32;
  RowKernel Row32AlphaFirst;
  RowKernel Row16;
};

void InitPixelKernelsPlain(PixelKernels& k);
void InitPixelKernelsSsse3(PixelKernels& k);
void InitPixelKernelsAvx2(PixelKernels& k);
// Plain kernels, upgraded to the best level the CPU mask (runtime/cpu.h) allows.
void InitPixelKernels(PixelKernels& k, uint32_t cpu_flags);
RowKernel SelectRowKernel(const PixelKernels& k, RowKernelKind kind);

}  // namespace vexo
