// Shared declarations of the reference compute shaders that turn a frame's GPU data into pixels
// (GLSL 4.30). The host prepends "#version 430" and this file to every pass.
//
// Inputs, per frame:
//  - binding 0, GpuData: the arrays of the GPU data record copied into one buffer of 32-bit
//    words, each array starting on a word; the uniforms below give each array's first word.
//    Bytes and 16-bit values are read little-endian from the words.
//  - binding 1, Words: per plane one 32-bit word per 8x8 block (row-major, over the macroblock
//    grid): the block's in-loop filter word (intra: final DC | class << 13 | 0x8000; other
//    macroblocks 0). Written by predict_intra_dc, read by the later passes.
//  - image 0: the plane being built (r8ui, GpuWidth x rows rounded up to 32, chroma half size);
//    image 1: the same plane of the previous frame (the reference).
// Every pass works on one plane (uPlane); the host runs the passes in this order with memory
// barriers between them: reconstruct_inter, predict_intra_dc, reconstruct_intra, fill_constant
// (alpha of a constant-alpha frame instead of the three before), repaint_flat, filter_vertical,
// filter_horizontal.

layout(std430, binding = 0) readonly buffer GpuData { uint gData[]; };
layout(std430, binding = 1) buffer Words { uint gWords[]; };
layout(r8ui, binding = 0) uniform uimage2D uOut;
layout(r8ui, binding = 1) readonly uniform uimage2D uRef;

uniform uint uPlane;        // 0 Y, 1 cR, 2 cB, 3 alpha, 4 fifth
uniform uint uWidth;        // GpuWidth
uniform uint uHeight;       // GpuHeight
uniform uint uColumns;      // macroblock columns
uniform uint uMbRows;       // macroblock rows
uniform uint uInfo;         // first word of this plane's InfoWords
uniform uint uInfoY;        // first word of the Y plane's InfoWords
uniform uint uCoeff;        // first word of this plane's coefficient buffer
uniform uint uCoeffBytes;   // its size in bytes (DataSize)
uniform uint uVectors;      // MotionVectors
uniform uint uSliceStarts;  // SliceStarts
uniform uint uColumnFlags;  // ColumnFlags
uniform uint uRowFlags;     // RowFlags
uniform uint uScan;         // ScanTable (64 bytes)
uniform uint uWords;        // first word of this plane's block words in Words
uniform uint uWordsY;       // first word of the Y plane's block words
uniform uint uFilterStrength;
uniform uint uGpuFlags;
uniform uint uConstantAlpha;
uniform int uMotionLimits[8];

bool IsChroma() { return uPlane == 1u || uPlane == 2u; }
uint PlaneWidth() { return IsChroma() ? uWidth / 2u : uWidth; }
uint PlaneRows() { return IsChroma() ? uHeight / 2u : uHeight; }           // picture rows
uint MbSize() { return IsChroma() ? 16u : 32u; }                            // macroblock in this plane
uint BlocksPerMb() { return IsChroma() ? 2u : 4u; }                         // per side
uint BlocksWide() { return PlaneWidth() / 8u; }
uint BlocksHigh() { return uMbRows * BlocksPerMb(); }

uint Byte(uint base, uint i) { return (gData[base + (i >> 2)] >> (8u * (i & 3u))) & 0xFFu; }
uint Half(uint base, uint i) { return (gData[base + (i >> 1)] >> (16u * (i & 1u))) & 0xFFFFu; }
bool Bit(uint base, uint i) { return ((Byte(base, i >> 3) >> (i & 7u)) & 1u) != 0u; }

// 16-bit wrap-around of a value, sign extensions of narrow fields.
int W16(int v) { return (v << 16) >> 16; }
int SignExtend(uint v, int bits) { return int(v << uint(32 - bits)) >> (32 - bits); }
int ClampPixel(int v) { return clamp(v, 0, 255); }

uint InfoWord(uint base, uint block) { return Half(base, block); }
bool MbIntra(uint m) { return (InfoWord(uInfoY, 16u * m) & 0x8000u) != 0u; }
bool SliceStart(uint row) { return Bit(uSliceStarts, row); }

// Block word of this plane (0 outside the grid) and of the Y plane.
uint Word(int bx, int by) {
  if (bx < 0 || by < 0 || bx >= int(BlocksWide()) || by >= int(BlocksHigh())) return 0u;
  return gWords[uWords + uint(by) * BlocksWide() + uint(bx)];
}
uint WordY(int bx, int by) {
  if (bx < 0 || by < 0 || bx >= int(uWidth / 8u) || by >= int(uMbRows * 4u)) return 0u;
  return gWords[uWordsY + uint(by) * (uWidth / 8u) + uint(bx)];
}

// Block i of a macroblock in DC-record order (quadrant order for 16 blocks) and back.
uvec2 RecordBlock(uint blocks, uint i) {
  if (blocks == 4u) return uvec2(i & 1u, i >> 1);
  return uvec2(2u * ((i >> 2) & 1u) + (i & 1u), 2u * (i >> 3) + ((i >> 1) & 1u));
}
uint RecordIndex(uint blocks, uint bx, uint by) {
  if (blocks == 4u) return 2u * by + bx;
  return 4u * (2u * (by >> 1) + (bx >> 1)) + 2u * (by & 1u) + (bx & 1u);
}

// Motion vector component (a = 0 x, 1 y) of quadrant k of macroblock m, sign-extended.
int Vector(uint m, uint k, uint a) { return SignExtend(Half(uVectors, 8u * m + 2u * k + a), 16); }

// Clamped motion position of one coordinate (half samples) from MotionLimits (lo even, high
// even, lo odd, high odd of the axis). With GpuFlags bit 2 the nearest position of the same
// parity; otherwise a position outside [lo, lo + span] moves to lo only when it lies in 0..lo, and
// to the span (the far edge) otherwise. Frames too small for the rule read position 0.
int ClampPosition(int p, uint axis) {
  int lim0 = uMotionLimits[4u * axis], lim1 = uMotionLimits[4u * axis + 1u];
  int lim2 = uMotionLimits[4u * axis + 2u], lim3 = uMotionLimits[4u * axis + 3u];
  int L = lim1 + 32;
  bool odd = (p & 1) != 0;
  int lo = odd ? lim2 : lim0, hi = odd ? lim3 : lim1;
  int o;
  if ((uGpuFlags & 4u) != 0u) {
    o = clamp(p, lo, hi);
  } else if (uint(p - lo) <= uint(hi)) {
    o = p;
  } else {
    o = uint(p) < uint(lo) ? lo : hi;
  }
  bool safe = (o & 1) != 0 ? (o >= 4 && o <= L - 37) : (o >= 0 && o <= L - 32);
  return safe ? o : 0;
}
ivec2 Position(uint m, uint j, uint r, uint k) {
  int px = Vector(m, k, 0u) + int(32u * (k & 1u) + 64u * j);
  int py = Vector(m, k, 1u) + int(32u * (k >> 1) + 64u * r);
  return ivec2(ClampPosition(px, 0u), ClampPosition(py, 1u));
}

int Ref(int x, int y) { return int(imageLoad(uRef, ivec2(x, y)).r); }

// Six-tap half-sample value of s-2..s3 (half position between s0 and s1), unclamped.
int SixTap(int a, int b, int c, int d, int e, int f) {
  return (((19 * (c + d)) >> 1) + ((a + f) >> 1) - 2 * (b + e) + 8) >> 4;
}
int HalfRow(int x, int y) {
  return SixTap(Ref(x - 2, y), Ref(x - 1, y), Ref(x, y), Ref(x + 1, y), Ref(x + 2, y), Ref(x + 3, y));
}
// Prediction of sample (x, y) (0..15 in a luma quadrant, 0..7 in a chroma block) at position pos.
int Predict(ivec2 pos, int x, int y) {
  if (IsChroma()) {
    int fx = pos.x & 3, fy = pos.y & 3;
    int sx = (pos.x >> 2) + x, sy = (pos.y >> 2) + y;
    int v = (4 - fx) * (4 - fy) * Ref(sx, sy) + 8;
    if (fx != 0) v += fx * (4 - fy) * Ref(sx + 1, sy);
    if (fy != 0) v += (4 - fx) * fy * Ref(sx, sy + 1);
    if (fx != 0 && fy != 0) v += fx * fy * Ref(sx + 1, sy + 1);
    return v >> 4;
  }
  int sx = (pos.x >> 1) + x, sy = (pos.y >> 1) + y;
  bool hx = (pos.x & 1) != 0, hy = (pos.y & 1) != 0;
  if (!hx && !hy) return Ref(sx, sy);
  if (hx && !hy) return ClampPixel(HalfRow(sx, sy));
  if (!hx) {
    return ClampPixel(SixTap(Ref(sx, sy - 2), Ref(sx, sy - 1), Ref(sx, sy), Ref(sx, sy + 1), Ref(sx, sy + 2),
                             Ref(sx, sy + 3)));
  }
  return ClampPixel(SixTap(W16(HalfRow(sx, sy - 2)), W16(HalfRow(sx, sy - 1)), W16(HalfRow(sx, sy)),
                           W16(HalfRow(sx, sy + 1)), W16(HalfRow(sx, sy + 2)), W16(HalfRow(sx, sy + 3))));
}

// ----- coefficient records -----------------------------------------------------------------------
// Byte offset of macroblock m's record in this plane (0: no record, or none inside the buffer).
uint RecordAt(uint m) {
  if (4u * m + 4u > uCoeffBytes) return 0u;
  uint pos = 4u * gData[uCoeff + m];
  return pos + 4u <= uCoeffBytes ? pos : 0u;
}

// The 64 coefficients of block i of a record (index 8u + v, u the horizontal frequency), with
// coefficient 0 = (dc + 4) << 3; returns the last scan position (0 = DC only).
int LoadBlock(uint pos, uint blocks, uint i, int dc, out int c[64]) {
  for (int k = 0; k < 64; ++k) c[k] = 0;
  c[0] = W16((dc + 4) << 3);
  if (pos == 0u) return 0;
  uint pattern = gData[uCoeff + pos / 4u] & (blocks == 16u ? 0xFFFFu : 0xFu);
  if (((pattern >> i) & 1u) == 0u) return 0;
  uint coded = uint(bitCount(pattern));
  uint before = uint(bitCount(pattern & ((1u << i) - 1u)));
  uint values = pos + 4u + 8u * coded;  // byte offset of the first coefficient
  for (uint b = 0u; b < before; ++b) {
    uint mw = uCoeff + (pos + 4u + 8u * b) / 4u;
    values += 2u * uint(bitCount(gData[mw]) + bitCount(gData[mw + 1u]));
  }
  uint mw = uCoeff + (pos + 4u + 8u * before) / 4u;
  uint lo = gData[mw], hi = gData[mw + 1u];
  int last = 0;
  for (uint s = 1u; s < 64u; ++s) {
    uint bit = s < 32u ? (lo >> s) & 1u : (hi >> (s - 32u)) & 1u;
    if (bit == 0u) continue;
    if (values + 2u > uCoeffBytes) break;
    uint rm = Byte(uScan, s);  // 8 x row (vertical frequency) + column
    c[8u * (rm & 7u) + (rm >> 3)] = SignExtend(Byte(uCoeff, values) | (Byte(uCoeff, values + 1u) << 8), 16);
    values += 2u;
    last = int(s);
  }
  return last;
}

// ----- inverse transform (16-bit wrap-around, only whole intermediates shifted) -----------------
void T8(in int x[8], out int y[8]) {
  int a0 = W16(x[0] + x[4]), a1 = W16(x[0] - x[4]);
  int c = W16(x[2] + (x[2] >> 2) + (x[6] >> 1));
  int s = W16((x[2] >> 1) - (x[6] + (x[6] >> 2)));
  int e0 = W16(a0 + c), e3 = W16(a0 - c), e1 = W16(a1 + s), e2 = W16(a1 - s);
  int x35 = W16(x[3] + x[5]);
  int m = W16(x[1] + x35), n = W16(x[1] - x35);
  int l = W16(x[3] - x[5] + x[7]), g = W16(x[3] - x[5] - x[7]);
  int r = W16(m + (m >> 2) - (m >> 4) + (l >> 2));
  int o = W16((m >> 2) - (l + (l >> 2) - (l >> 4)));
  int b = W16(n + (g - (g >> 2) - (g >> 4)));
  int d = W16(n - (n >> 2) - (n >> 4) - g);
  y[0] = W16(e0 + r);
  y[7] = W16(e0 - r);
  y[1] = W16(e1 + b);
  y[6] = W16(e1 - b);
  y[2] = W16(e2 + d);
  y[5] = W16(e2 - d);
  y[3] = W16(e3 + o);
  y[4] = W16(e3 - o);
}
// out[8y + x] = samples of the block (16-bit values before clamping).
void InverseTransform(in int c[64], out int o[64]) {
  int t[64];  // t[8x + v]
  for (int v = 0; v < 8; ++v) {
    int i[8], r[8];
    for (int u = 0; u < 8; ++u) i[u] = c[8 * u + v];
    T8(i, r);
    for (int x = 0; x < 8; ++x) t[8 * x + v] = r[x];
  }
  for (int x = 0; x < 8; ++x) {
    int i[8], r[8];
    for (int v = 0; v < 8; ++v) i[v] = t[8 * x + v];
    T8(i, r);
    for (int y = 0; y < 8; ++y) o[8 * y + x] = r[y] >> 6;
  }
}

// ----- edge masks --------------------------------------------------------------------------------
// Row of the edge mask table as bits: 1 P outer, 2 P inner, 4 Q inner, 8 Q outer.
const uint kEdgeMasks[16] = uint[16](0u, 2u, 3u, 3u, 4u, 6u, 7u, 7u, 12u, 14u, 15u, 15u, 12u, 14u, 15u, 15u);
uint BlockClass(uint w) { return (w >> 13) & 3u; }
// Mask row of a segment between blocks with words p and q and vectors vp and vq.
uint EdgeMaskRow(uint p, uint q, ivec2 vp, ivec2 vq) {
  if (((p | q) & 0x8000u) != 0u) {
    uint a = BlockClass(p), b = BlockClass(q);
    return (a == 3u && b == 3u) ? 0u : 4u * b + a;
  }
  ivec2 d = abs(vp - vq);
  return (d.x >= 2 || d.y >= 2) ? 10u : 0u;
}
