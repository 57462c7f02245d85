// State of one DecodeVideoFrame call (one slice range), shared by the frame layer, the
// macroblock layer, reconstruction and the in-loop filter schedule. It lives on the decoding
// thread's stack; nothing is allocated while decoding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "video2/bit_reader.h"
#include "video2/decoder.h"
#include "video2/dsp.h"
#include "video2/macroblock_syntax.h"
#include "vexo.h"

namespace vexo {

// Widest frame the decoder accepts (luma samples); wider frames are refused. The per-call scratch
// is sized by it (about 40 KiB).
inline constexpr uint32_t kMaxLumaWidth = 4096;
inline constexpr uint32_t kMaxMbColumns = kMaxLumaWidth / 32;
inline constexpr uint32_t kMaxLumaHeight = 1u << 15;

enum PlaneIndex : uint32_t { kPlaneY = 0, kPlaneCr = 1, kPlaneCb = 2, kPlaneAlpha = 3, kPlaneFifth = 4 };
inline constexpr uint32_t kPlaneCount = 5;
inline bool IsChromaPlane(uint32_t p) { return p == kPlaneCr || p == kPlaneCb; }

// MbFlags bits.
enum MbFlagBits : uint32_t {
  kMbHalfLastRow = 0x1,      // last row, buffer ends 16 rows into it
  kMbExtraRow = 0x2,         // extra row of a slice range: top half only
  kMbBelowSeam = 0x4,        // first row of a range not starting at slice 0: bottom half only
  kMbSliceStart = 0x8,       // first row of a slice other than slice 0
  kMbAfterSeamRow = 0x10,    // row directly below a kMbBelowSeam row
  kMbFirstColumn = 0x20,
  kMbLastColumn = 0x40,
  kMbFirstRow = 0x80,
  kMbLastRow = 0x100,
  kMbSecondColumn = 0x200,
  kMbNoTopNeighbour = 0x88,  // no macroblock row above within this slice
};
// Bits 26..31 of the row flags: bit kMbLineExemptShift + k is set when the horizontal line at the
// top of luma block row y / 8 + k (k = -2..3) is exempt from filtering.
inline constexpr uint32_t kMbLineExemptShift = 28;

// Optional observer used by tests: when given, the decoder skips the in-loop filter entirely and
// records every block's BlockInfo word and every macroblock's motion vectors of the range.
struct DecodeProbe {
  bool skipFilter = true;
  // words[p] (may be null): one word per 8x8 block, row-major, (W / 8) per luma row of blocks for
  // full-resolution planes, (W / 16) for chroma; rows cover the whole frame height rounded up to 32.
  uint16_t* words[kPlaneCount] = {};
  MbMotion* motion = nullptr;  // (W / 32) per macroblock row
  // Byte offset (from the packet start) where the reader stands after each slice of the range.
  uint32_t sliceEnd[8] = {};
};

// Horizontal edges the filter step of a lag macroblock leaves to the next step: the luma lines
// (at the top of block rows -1..3) of its right 16 columns and the chroma lines (block rows -1..1)
// of both chroma planes. Codes as for FilterHorizontalEdgeCode.
struct FilterDeferred {
  uint32_t lag;
  uint8_t luma[5];
  uint8_t cr[3], cb[3];
  bool lumaOn[5];
  bool chromaOn[3];
};

// Block words of one macroblock row of a plane: block rows 0..3 (chroma 0..1), one 16-bit word per
// 8-column block, with a zero guard entry before column 0 and after the last column.
inline constexpr uint32_t kWordRowStride = kMaxMbColumns * 4 + 2;

struct FrameContext {
  Video2Dsp dsp;
  uint32_t frameFlags = 0;
  uint32_t width = 0, height = 0;  // luma
  uint32_t mbColumns = 0;
  uint32_t keyFrame = 0;
  int32_t threshold = 0;  // flat-block neighbour threshold, 8 x strength

  // Which optional planes are parsed and which are written.
  bool parseAlpha = false, writeAlpha = false, constAlpha = false;
  bool parseFifth = false, writeFifth = false;
  uint8_t constAlphaValue = 0;

  uint8_t* dst[kPlaneCount] = {};        // target planes (row 0); null = not written
  const uint8_t* ref[kPlaneCount] = {};  // reference planes; null = not present
  ptrdiff_t pitch[kPlaneCount] = {};
  ptrdiff_t refPitch[kPlaneCount] = {};

  // Frame edge-exemption bitmaps (bit i of rows: edge above luma row 8i; of columns: left of
  // luma column 8i).
  uint8_t rowBits[kMaxLumaHeight / 64 + 8] = {};
  uint8_t colBits[kMaxLumaWidth / 64 + 8] = {};

  // Current macroblock row.
  uint32_t y = 0;          // luma row of the macroblock row
  uint32_t rowFlags = 0;   // row part of MbFlags
  uint32_t cur = 0;        // index of the current row in the two-row arrays below
  uint8_t mbTypeList[4] = {};
  uint32_t patIntra[kPlaneCount] = {};
  uint32_t patInter[kPlaneCount] = {};
  bool leftIntra = false;  // macroblock to the left was intra

  MbMotion motion[2][kMaxMbColumns] = {};
  // Per macroblock of the two rows: not intra and one motion vector for all four quadrants. No
  // segment inside such a macroblock is filtered and none of its blocks is flat, so the filter
  // step looks only at its borders.
  bool uniformMotion[2][kMaxMbColumns] = {};
  uint8_t quant[2][kMaxMbColumns][2] = {};
  uint16_t words[kPlaneCount][2][4][kWordRowStride] = {};

  // DC record of the last intra macroblock per plane (quadrant order for full planes).
  int32_t dcRecord[kPlaneCount][16] = {};

  // Side buffers (pitch 16) for halves that are not written: [0] top half, [1] bottom half.
  // Full planes: a 16x16 block (quadrant 1 or 3). Chroma: 16x8 (left block at column 0, right
  // block at column 8).
  alignas(32) uint8_t side[2][kPlaneCount][16 * 16] = {};

  // Motion positions of the current macroblock (luma half samples, clamped), per quadrant.
  MotionVector positions[4] = {};

  // In-loop filter: horizontal edge codes of the previous lag macroblock still to be applied.
  FilterDeferred deferred = {};
  bool deferredValid = false;

  // Seam record of the boundary above this range (null when the range starts at slice 0).
  uint8_t* seam = nullptr;
  uint32_t seamCapacity = 0;  // bytes available after the count word

  DecodeProbe* probe = nullptr;

  // Word row of plane p for virtual block row vb of the current macroblock row (negative values
  // reach the row above: -1 is its last block row).
  uint16_t* WordRow(uint32_t p, int vb) {
    const int rows = IsChromaPlane(p) ? 2 : 4;
    if (vb >= 0) return words[p][cur][vb];
    return words[p][cur ^ 1][vb + rows];
  }
};

// DC prediction.
int32_t BlockPixelDc(const uint8_t* block, ptrdiff_t pitch);
// Top neighbourhood: [0] = top-left, [1..4] (chroma [1..2]) = the top row.
struct TopDc {
  int32_t v[5];
};
// Reads the plane's DC deltas and predicts n (16 or 4) DC values into record (record order).
// top: null for inter residuals; left values come from record's right column when the flags
// allow a left neighbour.
void PredictDc(BitReader& r, uint32_t n, int32_t* record, const TopDc* top, int32_t q,
               uint32_t flags, int32_t lo, int32_t hi);
void PrepareTopDc(FrameContext& c, uint32_t column, TopDc* top);
void PrepareLeftDc(FrameContext& c, uint32_t column, uint32_t mbFlags);

// Block reconstruction (one plane of one macroblock).
void ReconstructIntraPlane(FrameContext& c, BitReader& r, uint32_t plane, uint32_t column,
                           uint32_t mbFlags, const TopDc* top, int32_t q, uint16_t* info);
void ReconstructIntraChroma(FrameContext& c, BitReader& r, uint32_t plane, uint32_t column,
                            uint32_t mbFlags, const TopDc* top, int32_t q, uint16_t* info);
void ReconstructInterPlane(FrameContext& c, BitReader& r, uint32_t plane, uint32_t column,
                           uint32_t mbFlags, int32_t q);
void ReconstructInterChroma(FrameContext& c, BitReader& r, uint32_t plane, uint32_t column,
                            uint32_t mbFlags, int32_t q);
// Motion prediction without residual of one plane (full-resolution or chroma).
void PredictPlane(FrameContext& c, uint32_t plane, uint32_t column, uint32_t mbFlags);
// Copy of the co-located block of one plane (skipped macroblocks).
void CopyPlane(FrameContext& c, uint32_t plane, uint32_t column, uint32_t mbFlags);

// Macroblock layer.
void DecodeMacroblock(FrameContext& c, BitReader& r, uint32_t column, uint32_t mbFlags);

// In-loop filter schedule: the step for lag macroblock column `lag` of the current row, and the
// end of a row (applies the codes still deferred).
void FilterMacroblockStep(FrameContext& c, uint32_t lag);
void FinishFilterRow(FrameContext& c);

}  // namespace vexo

namespace vexo {

// DecodeVideoFrame with an optional probe (tests): see DecodeProbe.
uint32_t DecodeVideoFrameProbed(const FrameDecodeParams& params, DecodeProbe* probe);

}  // namespace vexo
