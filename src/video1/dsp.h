// Pixel kernels of the first-generation video decoder, reached through a table of function
// pointers. Every slot has a plain C++ twin (the *Plain functions below) that is the reference:
// faster variants give the same bytes on every input. InitVideo1Dsp fills every slot with its
// plain twin and then replaces slots with faster variants, level by level, as far as the processor
// allows.
//
// Conventions:
//  - Blocks are 8x8 (16x16 for the scaled writers) at dst with `pitch` bytes between rows; a
//    source or reference block likewise at its own pointer and pitch.
//  - Every kernel reads all of its source and reference pixels before it writes any destination
//    pixel, so a destination may overlap its source (a frame decoded in place).
//  - Pixel results are stored modulo 256 (no clamping anywhere).
//  - Coefficient blocks are 64 int16 in block position order (row * 8 + column); factor tables
//    are 64 uint32 in the same order.
//  - Kernels trust their pointers and keep no state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexo::video1 {

// ---------------------------------------------------------------------------------------------
// Inverse DCT. Each coefficient c becomes d = (c * factor) >> 11, the product taken modulo 2^32
// and read as signed. The 1-D transform of x0..x7 (all sums and products wrap at 32 bits, every
// shift is arithmetic), with A1 = 2896, A2 = 2217, A3 = 3784, A4 = -5352:
//   a0 = x0 + x4, a1 = x0 - x4, a2 = x2 + x6, a3 = (A1 * (x2 - x6)) >> 11,
//   a4 = x5 + x3, a5 = x5 - x3, a6 = x1 + x7, a7 = x1 - x7,
//   b0 = a4 + a6, b1 = (A3 * (a5 + a7)) >> 11, b2 = ((A4 * a5) >> 11) - b0 + b1,
//   b3 = ((A1 * (a6 - a4)) >> 11) - b2, b4 = ((A2 * a7) >> 11) + b3 - b1,
//   y0 = a0 + a2 + b0, y1 = a1 + a3 - a2 + b2, y2 = a1 - a3 + a2 + b3, y3 = a0 - a2 - b4,
//   y4 = a0 - a2 + b4, y5 = a1 - a3 + a2 - b3, y6 = a1 + a3 - a2 - b2, y7 = a0 + a2 - b0.
// First every column (rows 0..7 as x0..x7), then every row of the result; a row output y gives
// the pixel value (y + 127) >> 8.
// ---------------------------------------------------------------------------------------------
// Stores the low 8 bits of each pixel value.
using IdctPutKernel = void (*)(uint8_t* dst, ptrdiff_t pitch, const int16_t* coefficients, const uint32_t* factors);
// Stores each pixel value's low 8 bits into a 2x2 square of a 16x16 destination.
using IdctPutScaledKernel = IdctPutKernel;
// Stores the low 8 bits of (pixel value + the reference pixel at the same place).
using IdctAddKernel = void (*)(uint8_t* dst, ptrdiff_t pitch, const int16_t* coefficients, const uint32_t* factors,
                               const uint8_t* ref, ptrdiff_t refPitch);

// ---------------------------------------------------------------------------------------------
// Block writers.
// ---------------------------------------------------------------------------------------------
// dst = (ref + residue) modulo 256; residue is 64 int8 in block position order.
using ResidueAddKernel = void (*)(uint8_t* dst, ptrdiff_t pitch, const int8_t* residue, const uint8_t* ref,
                                  ptrdiff_t refPitch);
// Copies an 8x8 block.
using CopyKernel = void (*)(uint8_t* dst, ptrdiff_t pitch, const uint8_t* src, ptrdiff_t srcPitch);
// Writes 64 bytes (8 rows of 8) doubled in both directions into a 16x16 block: source pixel
// (x, y) covers (2x, 2y), (2x + 1, 2y), (2x, 2y + 1), (2x + 1, 2y + 1).
using ScaleKernel = void (*)(uint8_t* dst, ptrdiff_t pitch, const uint8_t* src);
// Fills an 8x8 (Fill8x8) or 16x16 (Fill16x16) block with one value.
using FillKernel = void (*)(uint8_t* dst, ptrdiff_t pitch, uint8_t value);
// Two-colour pattern: pixel (x, y) = c1 when bit x of pattern[y] is 1, else c0. The scaled form
// writes each pattern pixel as a 2x2 square of a 16x16 block.
using PatternKernel = void (*)(uint8_t* dst, ptrdiff_t pitch, uint8_t c0, uint8_t c1, const uint8_t* pattern);

struct Video1Dsp {
  IdctPutKernel IdctPut;
  IdctPutScaledKernel IdctPutScaled;
  IdctAddKernel IdctAdd;
  ResidueAddKernel ResidueAdd;
  CopyKernel Copy8x8;
  ScaleKernel Scale8x8;
  FillKernel Fill8x8;
  FillKernel Fill16x16;
  PatternKernel Pattern8x8;
  PatternKernel Pattern16x16;
};

// Fill the table for the given CPU flags (runtime/cpu.h CpuFlag bits, usually CpuFlags()).
// Cheap (ten stores): a decoder fills its own copy per decode call.
void InitVideo1Dsp(Video1Dsp& dsp, uint32_t cpuFlags);

// ---------------------------------------------------------------------------------------------
// Plain reference twins (also used by the encoder's reconstruction).
// ---------------------------------------------------------------------------------------------
void IdctPutPlain(uint8_t* dst, ptrdiff_t pitch, const int16_t* coefficients, const uint32_t* factors);
void IdctPutScaledPlain(uint8_t* dst, ptrdiff_t pitch, const int16_t* coefficients, const uint32_t* factors);
void IdctAddPlain(uint8_t* dst, ptrdiff_t pitch, const int16_t* coefficients, const uint32_t* factors,
                  const uint8_t* ref, ptrdiff_t refPitch);
void ResidueAddPlain(uint8_t* dst, ptrdiff_t pitch, const int8_t* residue, const uint8_t* ref, ptrdiff_t refPitch);
void Copy8x8Plain(uint8_t* dst, ptrdiff_t pitch, const uint8_t* src, ptrdiff_t srcPitch);
void Scale8x8Plain(uint8_t* dst, ptrdiff_t pitch, const uint8_t* src);
void Fill8x8Plain(uint8_t* dst, ptrdiff_t pitch, uint8_t value);
void Fill16x16Plain(uint8_t* dst, ptrdiff_t pitch, uint8_t value);
void Pattern8x8Plain(uint8_t* dst, ptrdiff_t pitch, uint8_t c0, uint8_t c1, const uint8_t* pattern);
void Pattern16x16Plain(uint8_t* dst, ptrdiff_t pitch, uint8_t c0, uint8_t c1, const uint8_t* pattern);

// The pixel values (y + 127) >> 8 of the inverse DCT before they are narrowed to bytes, for
// tests and the encoder's error measures.
void IdctPixels(const int16_t* coefficients, const uint32_t* factors, int32_t out[64]);

}  // namespace vexo::video1
