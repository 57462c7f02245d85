// GPU data mode: the macroblock syntax of a slice range parsed into the game's GPU data buffers.
#include "video2/gpu_data.h"

#include <bit>
#include <cstring>

#include "runtime/atomic.h"
#include "video2/coefficients.h"
#include "video2/decode_context.h"
#include "video2/decoder.h"
#include "video2/frame_flags.h"
#include "video2/macroblock_syntax.h"
#include "video2/slice_table.h"

namespace vexo {

// Macroblock counts round both dimensions up to 32, while the stored height rounds only to 16:
// 1280x720 keeps height 720 but has 40 x 23 = 920 macroblocks. A plane that is not wanted gets
// size 0, which DecodeGpuFrame later takes as "do not store".
GpuDataLayout MakeGpuDataLayout(uint32_t frameWidth, uint32_t frameHeight, bool alpha, bool fifth) {
  GpuDataLayout l;
  l.width = (frameWidth + 31) & ~31u;
  l.height = (frameHeight + 15) & ~15u;
  const uint64_t mbs = uint64_t((frameHeight + 31) / 32) * ((frameWidth + 31) / 32);
  const uint64_t full = kGpuFullPlaneBytesPerMb * mbs, chroma = kGpuChromaPlaneBytesPerMb * mbs;
  if (full > 0xFFFFFFFFu) return GpuDataLayout{};  // no frame this large fits the record's sizes
  l.dataSize[0] = uint32_t(full);
  l.dataSize[1] = l.dataSize[2] = uint32_t(chroma);
  l.dataSize[3] = alpha ? uint32_t(full) : 0;
  l.dataSize[4] = fifth ? uint32_t(full) : 0;
  return l;
}

namespace {

// Writing byte by byte fixes the order as little-endian on any host and needs no alignment, which
// matters because 64-bit masks start at offset 4 of a record.
inline void StoreLe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void StoreLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void StoreLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Largest record: pattern, 16 masks, 16 x 63 coefficients.
constexpr uint32_t kMaxRecordBytes = 4 + 16 * 8 + 16 * 63 * 2;
// Ties the per-macroblock room to the worst case, 4 + 128 + 2016 = 2148 bytes for a 16-block plane
// and 4 + 32 + 504 = 540 for chroma. DecodeGpuFrame places slices by this room, so a larger record
// could run into the next slice's area.
static_assert(kMaxRecordBytes <= kGpuFullRecordRoom && 4 + 4 * 8 + 4 * 63 * 2 <= kGpuChromaRecordRoom);

// Coefficient levels are read through the pixel decoder's coefficient reader with a table that
// dequantises every level to itself ((level * 128 + 64) >> 7 = level), so that every decoded level
// (never 0) marks its scan position, and are then dequantised here with the plane's table.
struct LevelTable {
  uint16_t row[1][64];
  constexpr LevelTable() : row{} {
    for (uint16_t& v : row[0]) v = 128;
  }
};
constexpr LevelTable kLevelTable;

// The dequantisation of the coefficient reader: 32-bit wrap-around, low 16 bits kept.
inline int16_t Dequantise(int32_t level, uint16_t quant, uint32_t shift) {
  // Adding 64 before the shift by 7 rounds to nearest. For example level 5, quant 20, shift 1
  // gives 200 + 64 = 264, and 264 >> 7 = 2. A small product can come out as 0.
  const uint32_t scaled = (uint32_t(level * int32_t(quant)) << shift) + 64u;
  return int16_t(int32_t(scaled) >> 7);
}

// Output cursor of one plane. The data buffer starts with a table of one 32-bit offset per
// macroblock, followed by the records; pos and rangeStart are byte offsets from its start.
struct PlaneOut {
  bool stored = false;
  uint16_t* info = nullptr;
  uint8_t* data = nullptr;
  int32_t* ranges = nullptr;
  uint32_t blocks = 16;  // blocks per macroblock
  uint32_t room = kGpuFullRecordRoom;
  uint32_t pos = 0;      // write position in data
  uint32_t rangeStart = 0;
};

// All parsing state of one call. The two-row arrays are indexed by cur for the row being parsed
// and cur ^ 1 for the row above.
struct GpuParse {
  uint32_t frameFlags = 0;
  bool keyFrame = false;
  bool parseAlpha = false, parseFifth = false;
  uint32_t columns = 0, macroblocks = 0;
  PlaneOut planes[kPlaneCount];
  int16_t* vectors = nullptr;

  // Macroblock syntax state of the current and the previous macroblock row.
  uint32_t cur = 0;
  uint8_t mbTypeList[4] = {};
  uint32_t patIntra[kPlaneCount] = {};
  uint32_t patInter[kPlaneCount] = {};
  MbMotion motion[2][kMaxMbColumns] = {};
  uint8_t quant[2][kMaxMbColumns][2] = {};

  // Record under construction when the plane is not stored.
  alignas(8) uint8_t scratch[kMaxRecordBytes + 4];
};

// Reads one plane's coefficient groups and writes its record for macroblock m (the pattern and the
// DC values are already known): info words, offset-table entry, pattern, masks, coefficients.
void PlaneRecord(GpuParse& g, BitReader& r, uint32_t p, uint32_t m, uint32_t pattern, const int32_t* dc,
                 bool intra, const uint16_t (*table)[64], int32_t q) {
  PlaneOut& o = g.planes[p];
  const uint32_t n = o.blocks;
  // A plane that is not stored is still parsed in full, into scratch, because the following planes
  // start at the bit where this one ends.
  uint8_t* out = o.stored ? o.data + o.pos : g.scratch;
  const uint32_t coded = uint32_t(std::popcount(pattern & (n == 16 ? 0xFFFFu : 0xFu)));
  StoreLe32(out, pattern & (n == 16 ? 0xFFFFu : 0xFu));
  uint8_t* masks = out + 4;
  // Masks come before the values, so the number of coded blocks must be known up front. Pattern
  // 0x0005 has two coded blocks: masks at bytes 4..19, values from byte 20.
  uint8_t* values = masks + 8 * coded;
  // The low two bits of the quantiser pick the table row and the rest is a left shift: q = 9 uses
  // row 1 with shift 2.
  const uint16_t* qrow = table[q & 3];
  const uint32_t shift = uint32_t(q >> 2) & 31;
  const uint16_t intraBit = intra ? 0x8000 : 0;
  uint16_t words[16];
  alignas(32) int16_t group[256];
  const int32_t zeroDc[4] = {};
  uint32_t maskIndex = 0;
  for (uint32_t k = 0; k < n / 4; ++k) {
    uint16_t classes[4];
    const uint32_t last =
        DecodeBlockCoefficients(pattern >> (4 * k), group, r, kZigzagScan, 0, kLevelTable.row, zeroDc, classes, 0);
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t b = 4 * k + i;
      // Info word: DC in the low 13 bits as two's complement (-1 is 0x1FFF), the block class in
      // bits 13 and 14, and the intra flag in bit 15. Blocks without coefficients get a word too.
      words[b] = uint16_t((uint32_t(dc[b]) & 0x1FFFu) | (classes[i] & 0x6000u) | intraBit);
      if (((pattern >> b) & 1) == 0) continue;
      uint64_t mask = 0;
      const uint32_t lastPosition = (last >> (8 * i)) & 0xFF;
      // Position 0 is the DC, which travels in the info word, so the scan starts at 1 and mask bit
      // 0 stays clear. Each byte of last holds one block's final position. Mask bits and values
      // follow scan order, while the quantiser table is indexed by idx.
      for (uint32_t s = 1; s <= lastPosition; ++s) {
        const uint32_t idx = kZigzagScan[s];
        const int32_t level = group[64 * i + idx];
        if (level == 0) continue;
        // The bit depends on the level, not on its dequantised value. A value that rounds to 0 is
        // still stored, which keeps the mask's bit count equal to the number of values.
        mask |= uint64_t(1) << s;
        StoreLe16(values, uint16_t(Dequantise(level, qrow[idx], shift)));
        values += 2;
      }
      StoreLe64(masks + 8 * maskIndex++, mask);
    }
  }
  if (!o.stored) return;
  // Records are padded with zeros to four bytes so that pos / 4 is exact: one coded block with
  // three values takes 4 + 8 + 6 = 18 bytes and is stored as 20.
  const uint32_t size = (uint32_t(values - out) + 3) & ~3u;
  for (uint32_t i = uint32_t(values - out); i < size; ++i) out[i] = 0;
  // Offsets count 32-bit words. Records begin after the table, so a real entry is above 0, and an
  // entry left at 0 means the macroblock has no record.
  StoreLe32(o.data + 4 * m, o.pos / 4);
  std::memcpy(o.info + size_t(m) * n, words, n * sizeof(uint16_t));
  o.pos += size;
}

// The read order is that of the bitstream: pattern, DC values, then coefficients. The pattern is
// predicted from the plane's last intra pattern in this row, so it is saved for the next call;
// inter patterns keep their own history.
void IntraPlane(GpuParse& g, BitReader& r, uint32_t p, uint32_t m, int32_t q) {
  const bool chroma = IsChromaPlane(p);
  const uint32_t pattern = chroma ? ReadPattern4(r, g.patIntra[p]) : ReadPattern16(r, g.patIntra[p], g.frameFlags);
  g.patIntra[p] = pattern;
  int32_t dc[16];
  ReadDcDeltas(r, chroma ? 4 : 16, q, dc);
  PlaneRecord(g, r, p, m, pattern, dc, true, chroma ? kIntraChromaQuant : kIntraLumaQuant, q);
}

void InterPlane(GpuParse& g, BitReader& r, uint32_t p, uint32_t m, int32_t q) {
  const bool chroma = IsChromaPlane(p);
  const uint32_t pattern = chroma ? ReadPattern4(r, g.patInter[p]) : ReadPattern16(r, g.patInter[p], g.frameFlags);
  g.patInter[p] = pattern;
  int32_t dc[16] = {};
  // The limits bound the predicted DC values, and both ranges fit the 13-bit field of the info
  // word.
  const int32_t limit = (g.frameFlags & kFrameWideInterDc) ? 2047 : 1023;
  PredictDc(r, chroma ? 4 : 16, dc, nullptr, q, 0xA8, -limit, limit);
  PlaneRecord(g, r, p, m, pattern, dc, false, kInterQuant, q);
}

// Type 0 is intra, 1 has neither motion nor coefficients, 2 has motion only, and 3 has motion and
// coefficients. Key frames carry no type and are all intra. q[0] is the intra quantiser and q[1]
// the inter one, each coded as a delta to its prediction.
void ParseMacroblock(GpuParse& g, BitReader& r, uint32_t m, uint32_t column, bool hasTop) {
  MbMotion& mv = g.motion[g.cur][column];
  uint8_t* q = g.quant[g.cur][column];
  const MotionNeighbours neighbours = MotionNeighboursAt(g.motion[g.cur], g.motion[g.cur ^ 1], column, hasTop);
  const uint32_t type = g.keyFrame ? 0 : ReadMbType(r, g.mbTypeList);
  if (type == 0) {
    const int32_t q0 = ClampQuant(ReadQuantDelta(r, q[0]));
    q[0] = uint8_t(q0);
    IntraPlane(g, r, kPlaneY, m, q0);
    IntraPlane(g, r, kPlaneCr, m, q0);
    IntraPlane(g, r, kPlaneCb, m, q0);
    if (g.parseAlpha) IntraPlane(g, r, kPlaneAlpha, m, q0);
    if (g.parseFifth) IntraPlane(g, r, kPlaneFifth, m, q0);
    // Later neighbours predict from these vectors; the GPU data keeps 0 for intra macroblocks.
    if (!g.keyFrame) PredictIntraMotion(neighbours, mv);
  } else if (type == 1) {
    // The array still holds vectors from two rows earlier, so it must be reset for later
    // neighbours. The output needs no write, since DecodeGpuFrame has already zeroed this slice's
    // vectors and table entries.
    mv = MbMotion{};
  } else {
    ReadMotion(r, neighbours, mv);
    int16_t* out = g.vectors + size_t(m) * 8;
    for (uint32_t k = 0; k < 4; ++k) {
      out[2 * k] = int16_t(uint16_t(uint32_t(mv.v[k].x)));
      out[2 * k + 1] = int16_t(uint16_t(uint32_t(mv.v[k].y)));
    }
    if (type == 3) {
      const int32_t q1 = ClampQuant(ReadQuantDelta(r, q[1]));
      q[1] = uint8_t(q1);
      InterPlane(g, r, kPlaneY, m, q1);
      // One bit covers both chroma planes. When it is 0 their pattern history is cleared, so the
      // next inter chroma pattern is predicted from 0.
      if (ReadBit(r)) {
        InterPlane(g, r, kPlaneCr, m, q1);
        InterPlane(g, r, kPlaneCb, m, q1);
      } else {
        g.patInter[kPlaneCr] = 0;
        g.patInter[kPlaneCb] = 0;
      }
      if (g.parseAlpha) InterPlane(g, r, kPlaneAlpha, m, q1);
      if (g.parseFifth) InterPlane(g, r, kPlaneFifth, m, q1);
    }
  }
  // Runs for every type, after any delta has been applied, so the prediction carries on across
  // macroblocks that code no quantiser.
  PredictNextQuant(g.quant[g.cur], g.quant[g.cur ^ 1], column, g.columns, hasTop);
}

void ParseRow(GpuParse& g, BitReader& r, uint32_t mbRow, bool firstOfSlice) {
  ResetMbTypeList(g.mbTypeList);
  for (uint32_t p = 0; p < kPlaneCount; ++p) g.patIntra[p] = g.patInter[p] = 0;
  // The first row of a slice takes nothing from the row above, which lets a slice be parsed
  // without the one before it.
  StartQuantRow(g.quant[g.cur], g.quant[g.cur ^ 1], !firstOfSlice);
  for (uint32_t j = 0; j < g.columns; ++j) ParseMacroblock(g, r, mbRow * g.columns + j, j, !firstOfSlice);
  g.cur ^= 1;
}

void WriteFrameFields(VexoGpuData* gpu, uint32_t ff, uint32_t width, uint32_t height) {
  gpu->FilterStrength = FrameFlatStrength(ff) * 8;
  // Bits 0 and 1 are inverted from the packet: they are set when vertical and horizontal edges are
  // filtered. Bits 2, 3 and 4 copy packet bits 17, 18 and 19: alternative clamp, wide inter DC and
  // constant alpha.
  gpu->GpuFlags = ((ff & kFrameNoVerticalEdges) ? 0u : 1u) | ((ff & kFrameNoHorizontalEdges) ? 0u : 2u) | ((ff >> 17) & 1u) << 2 |
                  ((ff >> 18) & 1u) << 3 | ((ff >> 19) & 1u) << 4;
  if (ff & kFrameConstantAlpha) gpu->ConstantAlpha = FrameConstantAlpha(ff);
  const bool alternative = (ff & kFrameAlternativeClamp) != 0;
  const int32_t sizes[2] = {int32_t(width), int32_t(height)};
  // Four limits per axis. For width 1280 they are 0, 2528, 4, 2518, or 0, 2528, 5, 2523 with the
  // alternative clamp.
  for (int a = 0; a < 2; ++a) {
    int32_t* l = gpu->MotionLimits + 4 * a;
    l[0] = 0;
    l[1] = 2 * sizes[a] - 32;
    l[2] = alternative ? 5 : 4;
    l[3] = 2 * sizes[a] - (alternative ? 37 : 42);
  }
}

}  // namespace

uint32_t DecodeGpuFrame(const FrameDecodeParams& params) {
  // Everything is checked before the first byte is written.
  VexoGpuData* gpu = params.Gpu;
  if (gpu == nullptr || gpu->MotionVectors == nullptr) return 0;
  const uint8_t* const packet = params.Packet;
  const uint8_t* const packetEnd = params.PacketEnd;
  if (packet == nullptr || packetEnd == nullptr || packetEnd < packet) return 0;
  const size_t size = size_t(packetEnd - packet);
  if (size < 4) return 0;
  const uint32_t ff = LoadLe32(packet);
  if ((ff & kFrameDecodable) == 0) return 0;
  const GpuDataLayout& layout = params.GpuLayout;
  const uint32_t W = layout.width, H = layout.height;
  if (W == 0 || H == 0 || (W & 31) != 0 || (H & 15) != 0 || W > kMaxLumaWidth || H > kMaxLumaHeight) return 0;
  uint32_t ends[kMaxSlices];
  if (!CheckSliceEnds(params.Slices, H, ends)) return 0;
  const uint32_t sliceCount = params.Slices->SliceCount;
  uint32_t offsets[kMaxSlices];
  const uint32_t tableBytes = ReadSliceOffsets(packet, size, sliceCount, offsets);
  if (tableBytes == 0) return 0;
  const uint32_t first = params.Range & 15;
  if (first >= sliceCount) return 0;
  uint32_t count = (params.Range >> 4) & 15;
  // Here a count of 0 means one slice, and a count past the end is cut: first 2 and count 5 with
  // four slices parses slices 2 and 3. Unlike the pixel decoder, no extra row follows.
  if (count == 0) count = 1;
  if (count > sliceCount - first) count = sliceCount - first;

  GpuParse g;
  g.frameFlags = ff;
  g.keyFrame = params.KeyFrame;
  g.parseAlpha = params.Alpha && (ff & kFrameConstantAlpha) == 0;
  g.parseFifth = params.Fifth;
  g.columns = layout.MbColumns();
  g.macroblocks = layout.Macroblocks();
  g.vectors = gpu->MotionVectors;
  const uint32_t X = g.macroblocks;
  for (uint32_t p = 0; p < kPlaneCount; ++p) {
    PlaneOut& o = g.planes[p];
    const bool chroma = IsChromaPlane(p);
    o.blocks = chroma ? 4 : 16;
    o.room = chroma ? kGpuChromaRecordRoom : kGpuFullRecordRoom;
    // Room for the offset table plus a worst-case record for each macroblock, in 64 bits so the
    // product cannot wrap. A plane lacking this size or one of its three buffers is parsed but not
    // stored.
    const uint64_t needed = uint64_t(4 + o.room) * X;
    o.stored = gpu->InfoWords[p] != nullptr && gpu->CoeffData[p] != nullptr && gpu->SliceRanges[p] != nullptr &&
               layout.dataSize[p] != 0 && layout.dataSize[p] >= needed;
    o.info = gpu->InfoWords[p];
    o.data = gpu->CoeffData[p];
    o.ranges = gpu->SliceRanges[p];
  }

  BitReader r;
  StartBitReader(r, packet + tableBytes, packetEnd);
  // Only the range that starts at slice 0 writes the frame-wide fields, flags and bitmaps, so
  // other ranges do not touch them.
  if (first == 0) {
    WriteFrameFields(gpu, ff, W, H);
    // The edge bitmaps precede slice 0's data: read them whether or not the game keeps them.
    uint8_t rowBits[kMaxLumaHeight / 64 + 8] = {}, colBits[kMaxLumaWidth / 64 + 8] = {};
    const bool coded = (ff & kFrameEdgeBitmaps) != 0;
    if (coded && (ff & kFrameNoHorizontalEdges) == 0) ReadEdgeVector(r, rowBits, 0, H / 8 - 1);
    if (coded && (ff & kFrameNoVerticalEdges) == 0) ReadEdgeVector(r, colBits, 0, W / 8 - 1);
    // When edges are filtered but no bitmaps are coded, the zeroed local array is copied, which
    // clears the flags of an earlier frame.
    if ((ff & kFrameNoHorizontalEdges) == 0 && gpu->RowFlags != nullptr) std::memcpy(gpu->RowFlags, rowBits, layout.RowFlagBytes());
    if ((ff & kFrameNoVerticalEdges) == 0 && gpu->ColumnFlags != nullptr)
      std::memcpy(gpu->ColumnFlags, colBits, layout.ColumnFlagBytes());
    if (gpu->SliceStarts != nullptr) {
      std::memset(gpu->SliceStarts, 0, layout.SliceStartBytes());
      gpu->SliceStarts[0] |= 1;
      for (uint32_t k = 0; k < sliceCount; ++k) gpu->SliceStarts[ends[k] / 256] |= uint8_t(1u << ((ends[k] / 32) & 7));
    }
  } else {
    StartBitReader(r, packet + offsets[first], packetEnd);
  }

  for (uint32_t k = first; k < first + count; ++k) {
    const uint32_t startRow = k == 0 ? 0 : ends[k - 1];
    const uint32_t m0 = startRow / 32 * g.columns;
    uint32_t rows = 0;
    for (uint32_t y = startRow; y < ends[k] && y < H; y += 32) ++rows;
    const uint32_t mn = rows * g.columns;
    for (uint32_t p = 0; p < kPlaneCount; ++p) {
      PlaneOut& o = g.planes[p];
      if (!o.stored) continue;
      // Each slice gets a fixed start based on its first macroblock, as if every earlier record
      // filled its room. Ranges can therefore be parsed in any order without overlapping, at the
      // price of gaps between slices.
      o.pos = 4 * X + o.room * m0;
      // Slice 0's range also covers the offset table at the start of the buffer; later slices
      // report only their own records.
      o.rangeStart = k == 0 ? 0 : o.pos;
      // Clears just this slice's macroblocks, leaving the output of other slices alone.
      std::memset(o.info + size_t(m0) * o.blocks, 0, size_t(mn) * o.blocks * sizeof(uint16_t));
      std::memset(o.data + 4 * size_t(m0), 0, 4 * size_t(mn));
    }
    std::memset(g.vectors + size_t(m0) * 8, 0, size_t(mn) * 16);
    for (uint32_t i = 0; i < rows; ++i) ParseRow(g, r, startRow / 32 + i, i == 0);
    AlignToWord(r);
    for (uint32_t p = 0; p < kPlaneCount; ++p) {
      PlaneOut& o = g.planes[p];
      if (!o.stored) continue;
      // Start and length in bytes, known only after the slice's rows have moved pos forward.
      o.ranges[2 * k] = int32_t(o.rangeStart);
      o.ranges[2 * k + 1] = int32_t(o.pos - o.rangeStart);
    }
  }
  // Stored after all other output of this call. It marks this range as done and says nothing about
  // other ranges of the frame.
  AtomicStore(&gpu->FrameDone, 1u);
  return 1;
}

}  // namespace vexo
