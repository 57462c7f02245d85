// Pixel kernels of the second-generation video decoder, reached through tables of function
// pointers. Every slot has a plain C++ twin (the *Plain functions below) that is the reference:
// faster variants must give the same bytes on every input, including the wrap-around cases
// documented per kernel. InitVideo2Dsp fills every slot with its plain twin and then replaces
// slots with faster variants, level by level, as far as the processor allows.
//
// Conventions used below:
//  - Pitches and strides are in elements of the buffer they describe (bytes for 8-bit planes,
//    16-bit units for 16-bit work areas) and may be negative.
//  - "16-bit" arithmetic wraps modulo 2^16; x >> k of a signed value rounds toward minus infinity.
//  - Kernels trust their pointers: the caller guarantees that every sample listed under "reads"
//    and "writes" lies inside its buffer.
//  - No kernel keeps state; every kernel may run on several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/force_inline.h"

namespace vexo {

// ---------------------------------------------------------------------------------------------
// Inverse transform (8x8 blocks of 16-bit coefficients to 8x8 blocks of 16-bit samples).
//
// Coefficient block: 64 int16, horizontal frequency u and vertical frequency v at index 8u + v
// (coefficient 0 already holds (DC + 4) << 3). Output: 8 rows of 8 int16 at out[y * stride + x].
// All intermediate values wrap at 16 bits; no saturation anywhere.
// ---------------------------------------------------------------------------------------------
using InverseTransformKernel = void (*)(const int16_t* coefficients, int16_t* out, ptrdiff_t stride);
using InverseTransformGroupKernel = void (*)(uint32_t lastPositions, const int16_t* group, int16_t* out,
                                             ptrdiff_t stride);

struct TransformDsp {
  // Full separable transform of all 64 coefficients.
  InverseTransformKernel InverseTransform8x8;
  // Reduced transform: reads only coefficients with u <= 3 and v <= 3 and treats every other
  // one as zero, whatever it holds. Equals InverseTransform8x8 when those others are zero.
  InverseTransformKernel InverseTransform8x8Low;
  // DC fill: every output = coefficients[0] >> 6; reads coefficients[0] only.
  InverseTransformKernel InverseTransformDc;
  // The whole group operation below in one call (one indirect call per group, not per block).
  InverseTransformGroupKernel Group;
};

// Transforms the four blocks of a coefficient group (4 x 64 int16, block 0 first) into a 16x16
// area: block i goes to out + (i & 1) * 8 + (i >> 1) * 8 * stride. Byte i of lastPositions picks
// the path for block i: 0 = DC fill (coefficients 1..63 of that block are not read),
// 1..9 = reduced transform, 10 and more = full transform. Calls dsp.Group.
void InverseTransformGroup(const TransformDsp& dsp, uint32_t lastPositions, const int16_t* group,
                           int16_t* out, ptrdiff_t stride);

// ---------------------------------------------------------------------------------------------
// Motion compensation.
//
// Kernel arguments: src = reference sample at the integer position, dst, src pitch, dst pitch.
// Luma (full-resolution planes): 16x16 output, table index (X & 1) * 2 + (Y & 1) for a position
// pair (X, Y) in half samples, src = plane + (Y >> 1) * pitch + (X >> 1).
//   0 CopyBlock16           reads columns  0..15, rows  0..15
//   1 HalfPelVertical16     reads columns  0..15, rows -2..18
//   2 HalfPelHorizontal16   reads columns -2..18, rows  0..15
//   3 HalfPelBoth16         reads columns -2..18, rows -2..18
// The six-tap half-sample value of s-2..s3 (half position between s0 and s1) is
//   (((19 * (s0 + s1)) >> 1) + ((s-2 + s3) >> 1) - 2 * (s-1 + s2) + 8) >> 4,
// clamped to 0..255 on output. HalfPelBoth16 filters 21 rows horizontally WITHOUT clamping
// (intermediates -64..319), then filters those vertically and clamps only the final value.
// Chroma: 8x8 output, table index fx * 4 + fy with fx = X & 3, fy = Y & 3,
// src = plane + (Y >> 2) * pitch + (X >> 2); reads columns 0..7 (fx = 0) or 0..8 (fx > 0) and
// rows 0..7 (fy = 0) or 0..8 (fy > 0). Value ((4-fx)(4-fy)A + fx(4-fy)B + (4-fx)fy C + fx fy D
// + 8) >> 4 with A = s(x,y), B = s(x+1,y), C = s(x,y+1), D = s(x+1,y+1). Entry 0 is a copy.
// Source and destination must not overlap.
// ---------------------------------------------------------------------------------------------
using MotionKernel = void (*)(const uint8_t* src, uint8_t* dst, ptrdiff_t srcPitch, ptrdiff_t dstPitch);

inline constexpr uint32_t kLumaMotionKernelCount = 4;
inline constexpr uint32_t kChromaMotionKernelCount = 16;

struct MotionDsp {
  MotionKernel LumaMotionKernels[kLumaMotionKernelCount];
  MotionKernel ChromaMotionKernels[kChromaMotionKernelCount];
};

VEXO_FORCE_INLINE uint32_t LumaMotionIndex(uint32_t x, uint32_t y) { return (x & 1) * 2 + (y & 1); }
VEXO_FORCE_INLINE uint32_t ChromaMotionIndex(uint32_t x, uint32_t y) { return (x & 3) * 4 + (y & 3); }

// ---------------------------------------------------------------------------------------------
// Block reconstruction stores and the residual smoothing of inter blocks.
// ---------------------------------------------------------------------------------------------
// Writes 8 rows of 16 pixels: dst[y * pitch + x] = clamp(src[y * srcStride + x], 0, 255).
using StoreClampedKernel = void (*)(uint8_t* dst, ptrdiff_t pitch, const int16_t* src, ptrdiff_t srcStride);
// Writes 8 rows of 16 pixels: clamp(prediction[y * 16 + x] + residual[y * stride + x], 0, 255),
// the sum taken exactly (no 16-bit wrap). The prediction rows have a pitch of 16 bytes.
// dst may equal prediction (rows are read before they are written).
using AddPredictionKernel = void (*)(uint8_t* dst, ptrdiff_t pitch, const int16_t* residual,
                                     ptrdiff_t stride, const uint8_t* prediction);
// Smooths one 8-sample edge of an inter residual between block A (left or above, BlockInfo a)
// and block B (right or below, BlockInfo b). q0 points at B's sample next to the edge in the
// first line; the kernel touches p1, p0 | q0, q1 of 8 lines:
//   vertical edge:   line y (0..7): p1 = q0[y*stride - 2], p0 = [-1], q0 = [0], q1 = [+1]
//   horizontal edge: column x (0..7): p1 = q0[x - 2*stride], p0 = [x - stride], q0 = [x], q1 = [x + stride]
// Decision: nothing when (a | b) < 0x2000, nor when (a & b) >= 0x6000 and the DC fields
// ((a ^ 0x1000) - (b ^ 0x1000)) differ by at most 32. Otherwise e = q0 - p0, t4 = (e + 2) >> 2,
// t8 = (e + 4) >> 3 from the untouched values, applied through EdgeMaskTable row
// SmoothResidualMaskRow(a, b): p1 += t8, p0 += t4, q0 -= t4, q1 -= t8 where the mask is on.
// All 16-bit wrap-around, no clamp.
using SmoothResidualKernel = void (*)(int16_t* q0, ptrdiff_t stride, uint16_t a, uint16_t b);

struct ReconDsp {
  StoreClampedKernel StoreClamped16x8;
  AddPredictionKernel AddPredictionAndStore16x8;
  SmoothResidualKernel SmoothResidualVertical8;
  SmoothResidualKernel SmoothResidualHorizontal8;
};

// ---------------------------------------------------------------------------------------------
// In-loop edge filter: per-segment math and decisions. (Which edges are filtered when is the
// filter step's business, not the kernels'.)
//
// Mask rows: EdgeMaskTable[row][0..3] = P outer (p1), P inner (p0), Q inner (q0), Q outer (q1),
// each 0xFFFF (on) or 0; slots 4..7 are 0. Row 4 * b + a where a (P side) and b (Q side) are
// 0 = unchanged, 1 = inner sample, 2 or 3 = inner and outer samples.
// Filter of one line: e = q0 - p0, t8 = (e + 4) >> 3, t4 = (e + 2) >> 2 from the unfiltered
// samples; p1 += t8, p0 += t4, q0 -= t4, q1 -= t8 where on, each changed sample clamped to 0..255.
// Mask row arguments are taken modulo 16; row 0 changes nothing.
// ---------------------------------------------------------------------------------------------
extern const uint16_t EdgeMaskTable[16][8];

// One vertical segment of 8 rows: q0 points at the first sample right of the edge in the top
// row; reads and writes q0[y * pitch - 2 .. y * pitch + 1] for y = 0..7.
using VerticalEdgeKernel = void (*)(uint32_t maskRow, uint8_t* q0, ptrdiff_t pitch);
// One horizontal edge of 16 columns (two segments): p1 points at the leftmost p1 sample (two
// rows above the edge); reads and writes rows p1 .. p1 + 3 * pitch, columns 0..15. maskLeft
// applies to columns 0..7, maskRight to 8..15.
using HorizontalEdgeKernel = void (*)(uint8_t* p1, ptrdiff_t pitch, uint32_t maskLeft, uint32_t maskRight);

struct EdgeFilterDsp {
  VerticalEdgeKernel FilterVerticalEdge8;
  HorizontalEdgeKernel FilterHorizontalEdge16;
};

// Applies an edge code byte (low nibble: mask row of columns 0..7, high nibble: columns 8..15),
// as stored in the deferred code words and the seam records. Code 0 touches nothing.
VEXO_FORCE_INLINE void FilterHorizontalEdgeCode(const EdgeFilterDsp& dsp, uint8_t* p1, ptrdiff_t pitch, uint32_t code) {
  if ((code & 0xFF) != 0) dsp.FilterHorizontalEdge16(p1, pitch, code & 15, (code >> 4) & 15);
}

// Class of a BlockInfo word: 3 = no AC level, 2 = 1..3 levels, 1 = 4..7, 0 = 8 or more (and
// every block of a non-intra macroblock, whose words are 0).
VEXO_FORCE_INLINE uint32_t BlockClass(uint16_t word) { return (word >> 13) & 3u; }

// Mask row of a segment when the macroblock of P or of Q is intra: 4 * class(Q) + class(P),
// except 0 for two class-3 blocks (two flat blocks are repainted instead).
VEXO_FORCE_INLINE uint32_t IntraEdgeMaskRow(uint16_t p, uint16_t q) {
  const uint32_t a = BlockClass(p), b = BlockClass(q);
  return (a == 3 && b == 3) ? 0u : 4 * b + a;
}

// Mask row of a segment between two non-intra macroblocks: 10 (full filter) when the two blocks'
// motion vectors (half samples) differ by 2 or more in x or in y, else 0.
VEXO_FORCE_INLINE uint32_t MotionEdgeMaskRow(int32_t px, int32_t py, int32_t qx, int32_t qy) {
  const int64_t dx = int64_t(px) - qx, dy = int64_t(py) - qy;
  return (dx >= 2 || dx <= -2 || dy >= 2 || dy <= -2) ? 10u : 0u;
}

// The whole per-segment decision (direction switches, exemptions and the two-macroblock-wide
// rule are the caller's): the intra rule when either block's word has the intra bit (bit 15;
// every block of an intra macroblock has it), else the motion rule.
VEXO_FORCE_INLINE uint32_t EdgeMaskRow(uint16_t p, uint16_t q, int32_t px, int32_t py, int32_t qx, int32_t qy) {
  if ((p | q) & 0x8000) return IntraEdgeMaskRow(p, q);
  return MotionEdgeMaskRow(px, py, qx, qy);
}

// Edge code byte of a 16-sample horizontal edge from the mask rows of its two halves.
VEXO_FORCE_INLINE uint32_t EdgeCode(uint32_t maskLeft, uint32_t maskRight) { return (maskRight & 15) * 16 + (maskLeft & 15); }

// Mask row of the inter residual smoothing (see SmoothResidualKernel): 0 when the edge is left
// alone, else 4 * class(b) + class(a).
VEXO_FORCE_INLINE uint32_t SmoothResidualMaskRow(uint16_t a, uint16_t b) {
  if ((a | b) < 0x2000) return 0;
  if ((a & b) >= 0x6000) {
    const int32_t d = int32_t(a ^ 0x1000) - int32_t(b ^ 0x1000);
    if (d >= -32 && d <= 32) return 0;
  }
  return 4 * BlockClass(b) + BlockClass(a);
}

// ---------------------------------------------------------------------------------------------
// Flat-block interpolation (intra blocks without AC level, BlockInfo >= 0xE000).
//
// Kernels repaint a pair of horizontally adjacent 8x8 blocks. above, row and below point at
// BlockInfo words of the block row above the pair, of the pair's row and of the row below; word 0
// is the column left of the pair, word 1 the left block, word 2 the right block, word 3 the column
// right of the pair. Only words 0..3 are read. Where a row does not exist the caller passes the
// pair's own row instead (or words that are 0). threshold = 8 * strength, 0..32767: a neighbour N
// of centre C is usable when threshold > |int16(N - C)|. dst = top-left pixel of the left block;
// writes 8 rows of 8 (left or right block) or 16 (both) pixels. The kernels do not check that
// their blocks are flat: the caller picks the slot with FlatPairIndex.
// Arithmetic: all 16-bit wrap-around, m(w, d) = (w * d) >> 16 (signed), pixel = clamp(v >> 3).
// ---------------------------------------------------------------------------------------------
using FlatBlockKernel = void (*)(const uint16_t* above, const uint16_t* row, const uint16_t* below,
                                 int32_t threshold, uint8_t* dst, ptrdiff_t pitch);

struct FlatBlockDsp {
  // 0 = neither block flat (does nothing), 1 = InterpolateFlatLeft, 2 = InterpolateFlatRight,
  // 3 = InterpolateFlatBoth.
  FlatBlockKernel InterpolateFlat[4];
};

VEXO_FORCE_INLINE bool IsFlatBlock(uint16_t word) { return word >= 0xE000; }
VEXO_FORCE_INLINE uint32_t FlatPairIndex(uint16_t left, uint16_t right) {
  return (IsFlatBlock(right) ? 2u : 0u) + (IsFlatBlock(left) ? 1u : 0u);
}

// ---------------------------------------------------------------------------------------------
// All tables together, filled for a processor.
// ---------------------------------------------------------------------------------------------
struct Video2Dsp {
  TransformDsp Transform;
  MotionDsp Motion;
  ReconDsp Recon;
  EdgeFilterDsp EdgeFilter;
  FlatBlockDsp FlatBlock;
};

// Fill the tables for the given CPU flags (runtime/cpu.h CpuFlag bits, usually CpuFlags()).
// Cheap (a few dozen stores): a decoder may fill its own copy per decode call.
void InitTransformDsp(TransformDsp& dsp, uint32_t cpuFlags);
void InitMotionDsp(MotionDsp& dsp, uint32_t cpuFlags);
void InitReconDsp(ReconDsp& dsp, uint32_t cpuFlags);
void InitEdgeFilterDsp(EdgeFilterDsp& dsp, uint32_t cpuFlags);
void InitFlatBlockDsp(FlatBlockDsp& dsp, uint32_t cpuFlags);
void InitVideo2Dsp(Video2Dsp& dsp, uint32_t cpuFlags);

// ---------------------------------------------------------------------------------------------
// Plain reference twins (also usable directly, e.g. by the encoder's reconstruction).
// ---------------------------------------------------------------------------------------------
void InverseTransform8x8Plain(const int16_t* coefficients, int16_t* out, ptrdiff_t stride);
void InverseTransform8x8LowPlain(const int16_t* coefficients, int16_t* out, ptrdiff_t stride);
void InverseTransformDcPlain(const int16_t* coefficients, int16_t* out, ptrdiff_t stride);
void InverseTransformGroupPlain(uint32_t lastPositions, const int16_t* group, int16_t* out, ptrdiff_t stride);

void CopyBlock16Plain(const uint8_t* src, uint8_t* dst, ptrdiff_t srcPitch, ptrdiff_t dstPitch);
void HalfPelVertical16Plain(const uint8_t* src, uint8_t* dst, ptrdiff_t srcPitch, ptrdiff_t dstPitch);
void HalfPelHorizontal16Plain(const uint8_t* src, uint8_t* dst, ptrdiff_t srcPitch, ptrdiff_t dstPitch);
void HalfPelBoth16Plain(const uint8_t* src, uint8_t* dst, ptrdiff_t srcPitch, ptrdiff_t dstPitch);
// The sixteen BilinearChroma8 kernels, index fx * 4 + fy.
extern const MotionKernel BilinearChroma8Plain[kChromaMotionKernelCount];

void StoreClamped16x8Plain(uint8_t* dst, ptrdiff_t pitch, const int16_t* src, ptrdiff_t srcStride);
void AddPredictionAndStore16x8Plain(uint8_t* dst, ptrdiff_t pitch, const int16_t* residual,
                                    ptrdiff_t stride, const uint8_t* prediction);
void SmoothResidualVertical8Plain(int16_t* q0, ptrdiff_t stride, uint16_t a, uint16_t b);
void SmoothResidualHorizontal8Plain(int16_t* q0, ptrdiff_t stride, uint16_t a, uint16_t b);

void FilterVerticalEdge8Plain(uint32_t maskRow, uint8_t* q0, ptrdiff_t pitch);
void FilterHorizontalEdge16Plain(uint8_t* p1, ptrdiff_t pitch, uint32_t maskLeft, uint32_t maskRight);

void InterpolateFlatNonePlain(const uint16_t* above, const uint16_t* row, const uint16_t* below,
                              int32_t threshold, uint8_t* dst, ptrdiff_t pitch);
void InterpolateFlatLeftPlain(const uint16_t* above, const uint16_t* row, const uint16_t* below,
                              int32_t threshold, uint8_t* dst, ptrdiff_t pitch);
void InterpolateFlatRightPlain(const uint16_t* above, const uint16_t* row, const uint16_t* below,
                               int32_t threshold, uint8_t* dst, ptrdiff_t pitch);
void InterpolateFlatBothPlain(const uint16_t* above, const uint16_t* row, const uint16_t* below,
                              int32_t threshold, uint8_t* dst, ptrdiff_t pitch);

}  // namespace vexo
