// Frame layer of the second-generation video decoder: frame header, slice offsets, edge-flag
// bitmaps, the slice and macroblock-row loop of one slice range (with its extra row), constant
// alpha, and the seam pass that finishes the rows where two slice ranges meet.
#include <cstring>
#include <initializer_list>

#include "runtime/cpu.h"
#include "video2/decode_context.h"
#include "video2/decoder.h"
#include "video2/frame_flags.h"

namespace vexo {

namespace {

// Bits run from the low end of each byte, so i = 10 is bit 2 of byte 1. A negative i reads as
// clear, which DecodeRow relies on when it looks two block lines above row 0. There is no upper
// bound check, so the array must cover the largest index asked for.
inline bool BitmapBit(const uint8_t* bits, int32_t i) { return i >= 0 && ((bits[i >> 3] >> (i & 7)) & 1) != 0; }

// Checked geometry of a frame-buffer set.
struct Geometry {
  uint32_t width, height, target, reference;
};

bool PlaneUsable(const VexoPlane& plane, uint32_t width) { return plane.Data != nullptr && plane.Pitch >= width; }

// The width must be whole macroblocks, but the height may be an odd multiple of 16, which leaves a
// half macroblock row at the bottom. Only Y, Cr and Cb are required here; the frame decoder tests
// the alpha and fifth planes separately.
bool CheckSet(const VexoFrameBufferSet* set, Geometry& g) {
  if (set == nullptr) return false;
  if (set->BufferCount < 1 || set->BufferCount > 3 || set->CurrentBuffer >= set->BufferCount) return false;
  const uint32_t w = set->LumaWidth, h = set->LumaHeight;
  if (w == 0 || h == 0 || (w & 31) != 0 || (h & 15) != 0 || w > kMaxLumaWidth || h > kMaxLumaHeight) return false;
  if (set->ChromaWidth < w / 2 || set->ChromaHeight < h / 2) return false;
  g.width = w;
  g.height = h;
  g.reference = set->CurrentBuffer;
  // The buffer after the current one, in ring order, is written, and the current one is the
  // reference: with three buffers and CurrentBuffer 2 the target is 0. With a single buffer both
  // are the same.
  g.target = set->CurrentBuffer + 1 == set->BufferCount ? 0 : set->CurrentBuffer + 1;
  for (uint32_t b : {g.target, g.reference}) {
    if (!PlaneUsable(set->Buffers[b][VEXO_PLANE_Y], w) || !PlaneUsable(set->Buffers[b][VEXO_PLANE_CR], w / 2) ||
        !PlaneUsable(set->Buffers[b][VEXO_PLANE_CB], w / 2))
      return false;
  }
  return true;
}

void FillConstantAlpha(FrameContext& c, uint8_t* alpha, ptrdiff_t pitch) {
  const uint32_t f = c.rowFlags;
  const uint32_t from = (f & kMbBelowSeam) ? 16 : 0;
  const uint32_t to = (f & (kMbHalfLastRow | kMbExtraRow)) ? 16 : 32;
  for (uint32_t r = from; r < to; ++r) std::memset(alpha + ptrdiff_t(c.y + r) * pitch, c.constAlphaValue, c.width);
}

// Must run before DecodeRow flips c.cur. Block columns sit one to the right in the context, hence
// bc + 1. A half last row is recorded with its full count of block rows, so the probe arrays need
// room for the height rounded up to 32.
void RecordProbe(FrameContext& c) {
  DecodeProbe* pr = c.probe;
  for (uint32_t p = 0; p < kPlaneCount; ++p) {
    if (pr->words[p] == nullptr) continue;
    const bool chroma = IsChromaPlane(p);
    const uint32_t rows = chroma ? 2 : 4, perRow = chroma ? c.width / 16 : c.width / 8;
    const uint32_t firstRow = chroma ? c.y / 16 : c.y / 8;
    for (uint32_t vb = 0; vb < rows; ++vb)
      for (uint32_t bc = 0; bc < perRow; ++bc)
        pr->words[p][size_t(firstRow + vb) * perRow + bc] = c.words[p][c.cur][vb][bc + 1];
  }
  if (pr->motion != nullptr)
    for (uint32_t j = 0; j < c.mbColumns; ++j) pr->motion[size_t(c.y / 32) * c.mbColumns + j] = c.motion[c.cur][j];
}

void DecodeRow(FrameContext& c, BitReader& r, uint8_t* alphaFill, ptrdiff_t alphaPitch) {
  const uint32_t y8 = c.y / 8;
  uint32_t f = c.rowFlags;
  if (c.y + 16 == c.height) f |= kMbHalfLastRow;
  if (c.y == 0) f |= kMbFirstRow;
  if (c.y + 32 >= c.height) f |= kMbLastRow;
  f |= kFrameDecodable | (c.frameFlags & (kFrameNoVerticalEdges | kFrameNoHorizontalEdges | kFrameAlternativeClamp)) |
       (c.keyFrame ? 0x10000u : 0);
  for (int32_t k = -2; k < 4; ++k)
    if (BitmapBit(c.rowBits, int32_t(y8) + k)) f |= 1u << (int32_t(kMbLineExemptShift) + k);
  c.rowFlags = f;

  ResetMbTypeList(c.mbTypeList);
  for (uint32_t p = 0; p < kPlaneCount; ++p) c.patIntra[p] = c.patInter[p] = 0;
  StartQuantRow(c.quant[c.cur], c.quant[c.cur ^ 1], (f & kMbNoTopNeighbour) == 0);
  if (alphaFill != nullptr) FillConstantAlpha(c, alphaFill, alphaPitch);
  c.leftIntra = false;
  c.deferredValid = false;

  const bool filter = c.probe == nullptr || !c.probe->skipFilter;
  uint32_t leftColumnBits = 0;
  for (uint32_t j = 0; j < c.mbColumns; ++j) {
    uint32_t columnBits = 0;
    for (uint32_t i = 0; i < 4; ++i)
      if (BitmapBit(c.colBits, int32_t(4 * j + i))) columnBits |= 1u << i;
    // Each macroblock carries its left neighbour's four column bits in bits 18..21 and its own in
    // bits 22..25. In column 0 the left bits are clear.
    uint32_t mf = f | (leftColumnBits << 18) | (columnBits << 22);
    if (j == 0) mf |= kMbFirstColumn;
    if (j + 1 == c.mbColumns) mf |= kMbLastColumn;
    if (j == 1) mf |= kMbSecondColumn;
    DecodeMacroblock(c, r, j, mf);
    // Filtering trails decoding by one macroblock, so step j - 1 runs only once column j is
    // decoded. The last column has no successor and is handled after the loop, before
    // FinishFilterRow.
    if (filter && j > 0) FilterMacroblockStep(c, j - 1);
    leftColumnBits = columnBits;
  }
  if (filter) {
    FilterMacroblockStep(c, c.mbColumns - 1);
    FinishFilterRow(c);
  }
  if (c.probe != nullptr) RecordProbe(c);

  // The row just decoded becomes the "above" row for motion, quantiser and block-word prediction,
  // and the older one is overwritten next.
  c.cur ^= 1;
  c.y += 32;
  // Row flags of the next row: the first-row bits go, bit 2 becomes bit 4.
  c.rowFlags = (f & kMbBelowSeam) ? uint32_t(kMbAfterSeamRow) : 0u;
}

}  // namespace

// The low four bits of Range give the first slice and the next four the count. A count of 0
// decodes one slice and no extra row; a count of n decodes n slices plus the first row of the
// following one, if there is one. Range 0x21 thus decodes slices 1 and 2 and one row of slice 3.
// Once the checks pass, every exit returns 1.
uint32_t DecodeVideoFrameProbed(const FrameDecodeParams& params, DecodeProbe* probe) {
  VexoFrameBufferSet* const set = params.Set;
  const uint8_t* const packet = params.Packet;
  const uint8_t* const packet_end = params.PacketEnd;
  const SliceTable* const slices = params.Slices;
  // Everything is checked before the first pixel is written: a refused packet leaves the target
  // buffer untouched.
  if (packet == nullptr || packet_end == nullptr || packet_end < packet) return 0;
  const size_t size = size_t(packet_end - packet);
  if (size < 4) return 0;
  const uint32_t frameFlags = LoadLe32(packet);
  if ((frameFlags & kFrameDecodable) == 0) return 0;
  Geometry g;
  if (!CheckSet(set, g)) return 0;
  uint32_t ends[kMaxSlices];
  if (!CheckSliceEnds(slices, g.height, ends)) return 0;
  const uint32_t sliceCount = slices->SliceCount;
  uint32_t offsets[kMaxSlices];
  const uint32_t tableBytes = ReadSliceOffsets(packet, size, sliceCount, offsets);
  if (tableBytes == 0) return 0;
  const uint32_t first = params.Range & 15, count = (params.Range >> 4) & 15;
  if (first >= sliceCount) return 0;

  const VexoPlane* tgt = set->Buffers[g.target];
  const VexoPlane* ref = set->Buffers[g.reference];
  FrameContext c;
  InitVideo2Dsp(c.dsp, CpuFlags());
  c.frameFlags = frameFlags;
  c.width = g.width;
  c.height = g.height;
  c.mbColumns = g.width / 32;
  c.keyFrame = params.KeyFrame ? 1 : 0;
  // A strength of 0 gives threshold 0, and then no neighbour can pass the flat kernels' test |N -
  // C| < threshold.
  c.threshold = int32_t(8 * FrameFlatStrength(frameFlags));
  c.probe = probe;

  const bool constantAlpha = (frameFlags & kFrameConstantAlpha) != 0;
  const bool targetAlpha = PlaneUsable(tgt[VEXO_PLANE_ALPHA], g.width);
  // Parsing and writing are separate decisions: coded alpha must be consumed to keep the bit
  // position right even when a plane is absent. Writing it needs the plane in both target and
  // reference, while constant alpha needs only the target.
  c.parseAlpha = params.Alpha && !constantAlpha;
  c.writeAlpha = c.parseAlpha && targetAlpha && PlaneUsable(ref[VEXO_PLANE_ALPHA], g.width);
  c.constAlpha = constantAlpha && targetAlpha;
  c.constAlphaValue = FrameConstantAlpha(frameFlags);
  c.parseFifth = params.Fifth;
  c.writeFifth = c.parseFifth && PlaneUsable(tgt[VEXO_PLANE_FIFTH], g.width) &&
                 PlaneUsable(ref[VEXO_PLANE_FIFTH], g.width);
  for (uint32_t p = 0; p < kPlaneCount; ++p) {
    const bool on = p < 3 || (p == kPlaneAlpha ? c.writeAlpha : c.writeFifth);
    if (!on) continue;
    c.dst[p] = tgt[p].Data;
    c.pitch[p] = tgt[p].Pitch;
    c.ref[p] = ref[p].Data;
    c.refPitch[p] = ref[p].Pitch;
  }
  uint8_t* alphaFill = c.constAlpha ? tgt[VEXO_PLANE_ALPHA].Data : nullptr;
  const ptrdiff_t alphaPitch = c.constAlpha ? ptrdiff_t(tgt[VEXO_PLANE_ALPHA].Pitch) : 0;

  BitReader r;
  StartBitReader(r, packet + tableBytes, packet_end);
  // The bitmaps sit between the slice offset table and slice 0's data. Each range reads them from
  // there, and a range with first > 0 then restarts the reader at its own slice.
  if (frameFlags & kFrameEdgeBitmaps) {
    if ((frameFlags & kFrameNoHorizontalEdges) == 0) ReadEdgeVector(r, c.rowBits, 1, g.height / 8 - 1);
    if ((frameFlags & kFrameNoVerticalEdges) == 0) ReadEdgeVector(r, c.colBits, 1, g.width / 8 - 1);
  }

  // Because the height is a multiple of 16, this rounds it up to 32: 720 becomes 736, and 1088
  // stays 1088.
  const uint32_t frameEnd = (g.height + 16) & ~31u;
  c.y = 0;
  c.rowFlags = 0;
  if (first > 0) {
    StartBitReader(r, packet + offsets[first], packet_end);
    c.y = ends[first - 1];
    c.rowFlags = kMbBelowSeam | kMbSliceStart;
    // Seam record first - 1 belongs to the edge between this range and the slice before it. It
    // holds a 4-byte marker and four codes per macroblock column, so a smaller stride leaves the
    // context without a seam record.
    if (params.SeamBuffer != nullptr && slices->SeamStride >= 4 + 4 * c.mbColumns) {
      c.seam = params.SeamBuffer + size_t(first - 1) * slices->SeamStride;
      c.seamCapacity = slices->SeamStride - 4;
    }
  }

  uint32_t slice = first;
  uint32_t remaining = count;
  for (;;) {
    while (c.y < ends[slice] && c.y < g.height) DecodeRow(c, r, alphaFill, alphaPitch);
    // End of a slice.
    AlignToWord(r);
    if (probe != nullptr) probe->sliceEnd[slice] = uint32_t(size_t(r.base - packet) + BitPosition(r) / 8);
    ++slice;
    if (remaining > 1) {
      --remaining;
      if (slice >= sliceCount) return 1;
      // The reader simply runs on: after word alignment the next slice's data follows directly,
      // and the offset table is used only for the first slice of a range.
      c.rowFlags |= kMbSliceStart;
      continue;
    }
    if (remaining == 0) return 1;
    remaining = 0;
    if (c.y >= frameEnd || slice >= sliceCount || c.y >= g.height) return 1;
    // This row is the first row of the slice after the range. The range that owns that slice
    // decodes it again, flagged kMbBelowSeam, so the two share its lines between them.
    c.rowFlags |= kMbSliceStart | kMbExtraRow;
    DecodeRow(c, r, alphaFill, alphaPitch);
    return 1;
  }
}

uint32_t DecodeVideoFrame(const FrameDecodeParams& params) {
  if (params.Gpu != nullptr) return DecodeGpuFrame(params);
  return DecodeVideoFrameProbed(params, nullptr);
}

// Applies the edge filtering recorded at slice seams, so it has to run after the ranges on both
// sides are finished. Record s describes the seam between slices s and s + 1.
void FilterSliceSeams(VexoFrameBufferSet* set, const SliceTable* slices, uint8_t* seam_buffer) {
  Geometry g;
  if (seam_buffer == nullptr || !CheckSet(set, g)) return;
  uint32_t ends[kMaxSlices];
  if (!CheckSliceEnds(slices, g.height, ends)) return;
  const uint32_t columns = g.width / 32;
  if (slices->SeamStride < 4 + 4 * columns) return;
  Video2Dsp dsp;
  InitEdgeFilterDsp(dsp.EdgeFilter, CpuFlags());
  const VexoPlane* planes = set->Buffers[g.target];
  for (uint32_t s = 0; s + 1 < slices->SliceCount; ++s) {
    uint8_t* record = seam_buffer + size_t(s) * slices->SeamStride;
    if (LoadLe32(record) == 0) continue;
    // Clearing the marker makes a record count once; a second call skips it until a decode marks
    // it again.
    std::memset(record, 0, 4);
    const uint8_t* codes = record + 4;
    const uint32_t e = ends[s];
    if (e + 18 <= g.height) {
      uint8_t* row = planes[VEXO_PLANE_Y].Data + ptrdiff_t(e + 14) * planes[VEXO_PLANE_Y].Pitch;
      for (uint32_t j = 0; j < columns; ++j) {
        FilterHorizontalEdgeCode(dsp.EdgeFilter, row + 32 * j, planes[VEXO_PLANE_Y].Pitch, codes[2 * j]);
        FilterHorizontalEdgeCode(dsp.EdgeFilter, row + 32 * j + 16, planes[VEXO_PLANE_Y].Pitch, codes[2 * j + 1]);
      }
    }
    if (e / 2 + 10 <= g.height / 2) {
      uint8_t* cr = planes[VEXO_PLANE_CR].Data + ptrdiff_t(e / 2 + 6) * planes[VEXO_PLANE_CR].Pitch;
      uint8_t* cb = planes[VEXO_PLANE_CB].Data + ptrdiff_t(e / 2 + 6) * planes[VEXO_PLANE_CB].Pitch;
      for (uint32_t j = 0; j < columns; ++j) {
        // The chroma codes follow the 2 * columns luma codes, with Cr and Cb alternating. With 40
        // columns, luma uses codes 0..79 and chroma 80..159.
        FilterHorizontalEdgeCode(dsp.EdgeFilter, cr + 16 * j, planes[VEXO_PLANE_CR].Pitch, codes[2 * columns + 2 * j]);
        FilterHorizontalEdgeCode(dsp.EdgeFilter, cb + 16 * j, planes[VEXO_PLANE_CB].Pitch,
                                 codes[2 * columns + 2 * j + 1]);
      }
    }
  }
}

}  // namespace vexo
