// GPU data mode of the second-generation decoder: a video packet is parsed exactly as for pixels
// (frame header, macroblock syntax, DC deltas, coefficients) but nothing that needs pixels is done.
// Instead every slice of the call writes, into the game's GPU data buffers, per macroblock the
// motion vectors, per block an information word, and per macroblock and plane a sparse record of
// dequantised coefficients; the call that holds slice 0 also writes the frame fields, the slice
// starts and the edge-exemption bit arrays. The game's shaders reconstruct the pixels.
//
// Buffer formats (all little-endian; m = macroblock number in raster order, X = macroblocks):
//  - InfoWords[p]: u16 per block, 16 (full planes) or 4 (chroma) per macroblock at m * 16 or m * 4,
//    blocks in DC-record order. Bits 0-12: DC (intra: the dequantised DC delta as read; inter: the
//    final DC), bits 13-14: AC class (3 none, 2 1..3 levels, 1 4..7, 0 8 or more), bit 15: intra.
//    0 = no residual in this frame.
//  - CoeffData[p]: u32 offset table (record offset / 4 per macroblock, 0 = none), then records;
//    the records of a slice start at 4X + room * (first macroblock of the slice). A record: u32
//    pattern (block bits only), one u64 scan-position mask per coded block, then per coded block
//    the dequantised coefficients (i16) of its set mask bits in scan order, padded to 4 bytes.
//  - SliceRanges[p]: {i32 start, i32 size} per slice (slice 0 starts at 0, with the table).
//  - MotionVectors: 8 x i16 per macroblock (x0, y0 .. x3, y3, low 16 bits, unclamped); intra and
//    skipped macroblocks 0.
//  - SliceStarts: bit r set when a slice starts at macroblock row r (and bit mbrows).
//  - ColumnFlags / RowFlags: bit i = the edge at luma column / row 8 (i + 1) is exempt.
//
// GPU data mode carries every stream our encoder writes exactly. It cannot carry two things the
// bitstream allows: an intra DC delta outside -4096..4095 (the info word has 13 bits) and a motion
// vector outside -32768..32767 (stored in 16 bits); streams with such values parse the same way,
// but the stored values are their low bits.
#pragma once

#include <cstdint>

#include "vexo.h"

namespace vexo {

// Bytes of a plane's coefficient buffer per macroblock (offset-table entry plus record room), and
// the room reserved for one macroblock's record (the largest record is 2148 or 540 bytes).
inline constexpr uint32_t kGpuFullPlaneBytesPerMb = 2184;
inline constexpr uint32_t kGpuChromaPlaneBytesPerMb = 552;
inline constexpr uint32_t kGpuFullRecordRoom = 2180;
inline constexpr uint32_t kGpuChromaRecordRoom = 548;

// The geometry of a movie's GPU data and the size of each plane's coefficient buffer, as the info
// call reports them.
struct GpuDataLayout {
  uint32_t width = 0;         // GpuWidth: frame width rounded up to 32
  uint32_t height = 0;        // GpuHeight: frame height rounded up to 16
  uint32_t dataSize[5] = {};  // Y, cR, cB, alpha, fifth plane; 0 = the plane is never stored

  uint32_t MbColumns() const { return width / 32; }
  uint32_t MbRows() const { return (height + 31) / 32; }
  uint32_t Macroblocks() const { return MbColumns() * MbRows(); }
  // Bytes a game allocates for the other arrays of the record.
  uint32_t InfoWordBytes(uint32_t plane) const { return Macroblocks() * (plane == 1 || plane == 2 ? 8 : 32); }
  uint32_t MotionVectorBytes() const { return Macroblocks() * 16; }
  uint32_t SliceStartBytes() const { return (MbRows() + 1 + 7) / 8; }
  uint32_t ColumnFlagBytes() const { return (width / 8 - 1 + 7) / 8; }
  uint32_t RowFlagBytes() const { return (height / 8 - 1 + 7) / 8; }
};

// Layout of a movie of frameWidth x frameHeight; alpha and fifth say whether those planes are
// stored (the movie was opened with them).
GpuDataLayout MakeGpuDataLayout(uint32_t frameWidth, uint32_t frameHeight, bool alpha, bool fifth);

struct FrameDecodeParams;

// Parses the slice range of `params` (a count of 0 counts as 1) into the GPU data buffers
// params.Gpu, with the sizes of params.GpuLayout (never the record's own DataSize); Set and
// SeamBuffer are not used. Returns 1 when done, 0 when the packet is refused (FrameFlags bit 13
// clear, damaged header or slice table, no MotionVectors array): then nothing is written and
// FrameDone keeps its value. A plane is stored when its InfoWords, CoeffData and SliceRanges
// pointers are all set and its layout size is not 0; otherwise its data is parsed and dropped.
// Writes stay inside the sizes of the layout on any packet; several threads may decode different
// slice ranges of one frame at once (each call writes only its own slices' entries).
uint32_t DecodeGpuFrame(const FrameDecodeParams& params);

}  // namespace vexo
