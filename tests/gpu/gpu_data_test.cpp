// The GPU data a decode call writes, field by field, on small hand-written packets: skipped,
// intra and motion-with-residual macroblocks, record layout, slice ranges and starts, the frame
// fields and flag arrays, planes the game does not store, and refused frames.
#include <gtest/gtest.h>

#include "gpu_harness.h"
#include "video2/coefficients.h"
#include "support/video2_stream_writer.h"

namespace vexo {
namespace {

using testing::GpuHarness;
using test::BitWriter;

// A packet of one or more slices: FrameFlags, the offset table, then the slices' bit streams.
std::vector<uint8_t> Packet(uint32_t frameFlags, const std::vector<BitWriter*>& slices) {
  const uint32_t table = 4 * uint32_t(slices.size() < 2 ? 2 : slices.size());
  std::vector<uint8_t> p(table, 0);
  std::memcpy(p.data(), &frameFlags, 4);
  for (size_t k = 0; k < slices.size(); ++k) {
    if (k > 0) {
      const uint32_t offset = uint32_t(p.size());
      std::memcpy(&p[4 * k], &offset, 4);
    }
    slices[k]->AlignWord();
    p.insert(p.end(), slices[k]->Bytes().begin(), slices[k]->Bytes().end());
  }
  return p;
}

SliceTable Slices(std::initializer_list<uint32_t> ends, uint32_t width) {
  SliceTable t{};
  for (uint32_t e : ends) t.SliceEnd[t.SliceCount++] = e;
  t.SeamStride = 4 * (width / 32 + 1);
  return t;
}

uint32_t Le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Levels of one block: (run, magnitude, negative)..., then end of block (run code A).
void Block(BitWriter& w, std::initializer_list<std::array<uint32_t, 3>> levels) {
  for (const auto& l : levels) {
    w.PutString(test::RunCodeString(false, l[0]));
    test::WriteLevel(w, l[1], l[2] != 0);
  }
  w.PutString(test::RunCodeString(false, 12));
}

// Skipped, then motion-with-residual with the chroma bit 0 (P frame, 64 x 32, one slice).
TEST(GpuData, SkippedAndResidualMacroblocks) {
  GpuHarness h(64, 32, false, false);
  h.Buffers().Fill(0xEE);
  BitWriter w;
  uint8_t list[4] = {2, 3, 1, 0};
  test::WriteMbType(w, list, 1);  // skip
  test::WriteMbType(w, list, 3);
  w.PutBit(1);  // one vector
  test::WriteMotionComponent(w, 3);
  test::WriteMotionComponent(w, -2);
  test::WriteQuantDelta(w, 0);  // q1 = 16
  test::WritePattern16(w, 0, 0x0001, false, 0x2000);
  w.PutBit(0);  // no DC deltas
  Block(w, {{0, 1, 0}});
  w.PutBit(0);  // chroma carries no residual
  const std::vector<uint8_t> packet = Packet(0x2000 | 10, {&w});
  ASSERT_EQ(h.Decode(packet, false, Slices({32}, 64)), 1u);
  const VexoGpuData& g = h.Record();
  const uint32_t X = 2;
  for (uint32_t p = 0; p < 3; ++p) {
    const uint32_t n = p == 0 ? 16 : 4;
    EXPECT_EQ(Le32(g.CoeffData[p]), 0u) << "skipped macroblock has no record, plane " << p;
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(g.InfoWords[p][i], 0) << p;
  }
  for (int i = 0; i < 8; ++i) EXPECT_EQ(g.MotionVectors[i], 0);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(g.MotionVectors[8 + 2 * k], 3);
    EXPECT_EQ(g.MotionVectors[8 + 2 * k + 1], -2);
  }
  // Y record of macroblock 1: pattern 1, one mask, one coefficient ((1193 << 4) + 64) >> 7.
  const uint32_t at = 4 * X;
  EXPECT_EQ(Le32(g.CoeffData[0] + 4), at / 4);
  EXPECT_EQ(Le32(g.CoeffData[0] + at), 1u);
  EXPECT_EQ(Le32(g.CoeffData[0] + at + 4), 1u << 1);
  EXPECT_EQ(Le32(g.CoeffData[0] + at + 8), 0u);
  int16_t value;
  std::memcpy(&value, g.CoeffData[0] + at + 12, 2);
  EXPECT_EQ(value, ((1193 << 4) + 64) >> 7);
  EXPECT_EQ(g.InfoWords[0][16], 0x4000);  // inter, class 2, DC 0
  for (int i = 1; i < 16; ++i) EXPECT_EQ(g.InfoWords[0][16 + i], 0x6000);
  // Chroma bit 0: no chroma record, chroma words stay 0.
  for (uint32_t p = 1; p < 3; ++p) {
    EXPECT_EQ(Le32(g.CoeffData[p] + 4), 0u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g.InfoWords[p][4 + i], 0);
  }
  EXPECT_EQ(g.SliceRanges[0][0], 0);
  EXPECT_EQ(g.SliceRanges[0][1], int32_t(at + 16));  // table and one 14-byte record padded to 16
  EXPECT_EQ(g.SliceRanges[1][1], int32_t(4 * X));    // the table alone
  EXPECT_EQ(g.FrameDone, 1u);
}

// An intra macroblock (key frame, 32 x 32): raw DC deltas with bit 15, empty patterns still
// write their 4-byte record, a coded block without a level gets class 3 and an empty mask.
TEST(GpuData, IntraMacroblockRecords) {
  GpuHarness h(32, 32, false, false);
  h.Buffers().Fill(0xEE);
  BitWriter w;
  test::WriteQuantDelta(w, 0);  // q0 = 16, DC scale 16384
  test::WritePattern16(w, 0, 0, false, 0x2000);
  w.PutBit(1);
  for (int i = 0; i < 16; ++i) test::WriteDcMagnitude(w, i == 0 ? 5 : (i == 3 ? 2 : 0), i == 3);
  test::WritePattern4(w, 0, 1, false);  // cR: block 0 coded, no level
  w.PutBit(0);
  Block(w, {});
  test::WritePattern4(w, 0, 1, false);  // cB: block 0 with two levels
  w.PutBit(0);
  Block(w, {{0, 1, 0}, {0, 2, 1}});
  const std::vector<uint8_t> packet = Packet(0x2000, {&w});
  ASSERT_EQ(h.Decode(packet, true, Slices({32}, 32)), 1u);
  const VexoGpuData& g = h.Record();
  EXPECT_EQ(g.InfoWords[0][0], 0xE000 | ((5 * 16384 + 512) >> 10));
  EXPECT_EQ(g.InfoWords[0][3], 0xE000 | (-((2 * 16384 + 512) >> 10) & 0x1FFF));
  EXPECT_EQ(g.InfoWords[0][1], 0xE000);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(g.MotionVectors[i], 0);
  const uint32_t at = 4;  // X = 1
  EXPECT_EQ(Le32(g.CoeffData[0]), at / 4);
  EXPECT_EQ(Le32(g.CoeffData[0] + at), 0u);
  EXPECT_EQ(g.SliceRanges[0][1], int32_t(at + 4));  // the pattern word alone
  EXPECT_EQ(g.InfoWords[1][0], 0xE000);  // coded, no level: class 3
  EXPECT_EQ(Le32(g.CoeffData[1] + at), 1u);
  EXPECT_EQ(Le32(g.CoeffData[1] + at + 4) | Le32(g.CoeffData[1] + at + 8), 0u);
  EXPECT_EQ(g.SliceRanges[1][1], int32_t(at + 12));
  EXPECT_EQ(g.InfoWords[2][0], 0xC000);  // class 2
  EXPECT_EQ(Le32(g.CoeffData[2] + at + 4), 6u);  // scan positions 1 and 2
  int16_t v[2];
  std::memcpy(v, g.CoeffData[2] + at + 12, 4);
  EXPECT_EQ(v[0], ((kIntraChromaQuant[0][kZigzagScan[1]] << 4) + 64) >> 7);
  EXPECT_EQ(v[1], ((-2 * kIntraChromaQuant[0][kZigzagScan[2]] << 4) + 64) >> 7);
  EXPECT_EQ(g.SliceRanges[2][1], int32_t(at + 16));
}

// Frame fields, flag arrays and slice starts: only the call that holds slice 0 writes them.
TEST(GpuData, FrameFieldsAndSliceStarts) {
  test::StreamSpec spec;
  spec.width = 1920;
  spec.height = 1088;
  spec.sliceEnds = {544, 1088};
  test::StreamGenerator gen(spec, 3);
  GpuHarness h(1920, 1080, false, false);
  const SliceTable slices = Slices({544, 1088}, 1920);
  const uint32_t ff = 0x2000 | 0x8000 | 0x10000 | 0x20000 | 0x80000 | (77u << 24) | 25;
  const std::vector<uint8_t> packet = gen.Frame(true, ff);
  h.Buffers().Fill(0x77);
  h.Record().FilterStrength = 0x77777777;
  ASSERT_EQ(h.DecodeRange(packet, true, slices, 1, 1), 1u);
  const VexoGpuData& g = h.Record();
  EXPECT_EQ(g.SliceStarts[0], 0x77);
  EXPECT_EQ(g.FilterStrength, 0x77777777u);
  ASSERT_EQ(h.DecodeRange(packet, true, slices, 0, 1), 1u);
  const uint32_t layoutBytes = h.Layout().SliceStartBytes();
  ASSERT_EQ(layoutBytes, 5u);  // 35 bits
  for (uint32_t b = 0; b < 35; ++b) EXPECT_EQ((g.SliceStarts[b / 8] >> (b % 8)) & 1, b == 0 || b == 17 || b == 34) << b;
  EXPECT_EQ(g.FilterStrength, 25u * 8);
  EXPECT_EQ(g.GpuFlags, 1u | 4u | 16u);  // bit 15 set: horizontal edges off
  EXPECT_EQ(g.ConstantAlpha, 77u);
  const int32_t limits[8] = {0, 2 * 1920 - 32, 5, 2 * 1920 - 37, 0, 2 * 1088 - 32, 5, 2 * 1088 - 37};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(g.MotionLimits[i], limits[i]) << i;
  for (uint32_t i = 0; i < h.Layout().RowFlagBytes(); ++i) EXPECT_EQ(g.RowFlags[i], 0x77) << "row flags untouched";
  EXPECT_NE(std::memcmp(g.ColumnFlags, std::vector<uint8_t>(h.Layout().ColumnFlagBytes(), 0x77).data(),
                        h.Layout().ColumnFlagBytes()),
            0);
  // Slice 1's records start after slice 0's room.
  EXPECT_EQ(g.SliceRanges[0][2], int32_t(4 * 2040 + 2180 * 17 * 60));
  EXPECT_EQ(g.SliceRanges[1][2], int32_t(4 * 2040 + 548 * 17 * 60));
}

// Without bit 16 both flag arrays are zeroed; the column bits land from bit 0 (the edge at luma
// column 8), least significant bit of byte 0 first.
TEST(GpuData, FlagArrays) {
  GpuHarness h(64, 32, false, false);
  const SliceTable slices = Slices({32}, 64);
  BitWriter body;
  test::WriteQuantDelta(body, 0);
  for (int i = 0; i < 2; ++i) {
    test::WritePattern16(body, 0, 0, false, 0x2000);
    body.PutBit(0);
    test::WritePattern4(body, 0, 0, false);
    body.PutBit(0);
    test::WritePattern4(body, 0, 0, false);
    body.PutBit(0);
    if (i == 0) test::WriteQuantDelta(body, 0);
  }
  h.Buffers().Fill(0x77);
  BitWriter plain = body;
  ASSERT_EQ(h.Decode(Packet(0x2000, {&plain}), true, slices), 1u);
  EXPECT_EQ(h.Record().RowFlags[0], 0);
  EXPECT_EQ(h.Record().ColumnFlags[0], 0);
  EXPECT_EQ(h.Record().GpuFlags, 3u);
  BitWriter flagged;
  test::WriteEdgeVector(flagged, {1, 0, 1}, false);                 // rows 8, 24 exempt
  test::WriteEdgeVector(flagged, {0, 1, 0, 0, 0, 0, 1}, true);      // columns 16, 56 exempt
  for (uint8_t b : body.Bytes()) flagged.Put(b, 8);
  ASSERT_EQ(h.Decode(Packet(0x2000 | 0x10000, {&flagged}), true, slices), 1u);
  EXPECT_EQ(h.Record().RowFlags[0], 0b101);
  EXPECT_EQ(h.Record().ColumnFlags[0], 0b1000010);
}

// A plane the file codes but the game does not store (alpha InfoWords null) is still consumed:
// every other array comes out as when alpha is stored, and the alpha arrays stay untouched.
TEST(GpuData, UnstoredAlphaIsConsumed) {
  test::StreamSpec spec;
  spec.width = 96;
  spec.height = 80;
  spec.sliceEnds = {32, 64, 96};
  spec.alpha = true;
  test::StreamGenerator gen(spec, 8);
  GpuHarness stored(96, 80, true, false), dropped(96, 80, true, false);
  dropped.Record().InfoWords[3] = nullptr;
  const SliceTable slices = Slices({32, 64, 96}, 96);
  for (int frame = 0; frame < 4; ++frame) {
    const std::vector<uint8_t> packet = gen.Frame(frame == 0, 0x2000 | 0x10000 | 40);
    stored.Buffers().Fill(0x33);
    dropped.Buffers().Fill(0x33);
    ASSERT_EQ(stored.Decode(packet, frame == 0, slices), 1u);
    ASSERT_EQ(dropped.Decode(packet, frame == 0, slices), 1u);
    const GpuDataLayout& l = stored.Layout();
    for (uint32_t p = 0; p < 3; ++p) {
      EXPECT_EQ(std::memcmp(stored.Record().InfoWords[p], dropped.Record().InfoWords[p], l.InfoWordBytes(p)), 0);
      EXPECT_EQ(std::memcmp(stored.Record().CoeffData[p], dropped.Record().CoeffData[p], l.dataSize[p]), 0);
    }
    EXPECT_EQ(std::memcmp(stored.Record().MotionVectors, dropped.Record().MotionVectors, l.MotionVectorBytes()), 0);
    EXPECT_EQ(dropped.Record().CoeffData[3][0], 0x33);
    EXPECT_EQ(dropped.Record().SliceRanges[3][0], 0x33333333);
  }
}

// A refused frame writes nothing and leaves FrameDone as it was; an empty trailing slice gets
// the position where its records would begin and size 0; pairs beyond the slice count stay.
TEST(GpuData, RefusedFramesAndEmptySlices) {
  GpuHarness h(32, 32, false, false);
  BitWriter w;
  test::WriteQuantDelta(w, 0);
  test::WritePattern16(w, 0, 0, false, 0x2000);
  w.PutBit(0);
  for (int i = 0; i < 2; ++i) {
    test::WritePattern4(w, 0, 0, false);
    w.PutBit(0);
  }
  BitWriter empty;
  const SliceTable slices = Slices({32, 32}, 32);
  std::vector<uint8_t> packet = Packet(0x2000, {&w, &empty});
  h.Buffers().Fill(0x55);
  h.Record().FrameDone = 0x55555555;
  std::vector<uint8_t> refused = packet;
  refused[1] &= ~0x20;  // bit 13 clear
  EXPECT_EQ(h.Decode(refused, true, slices), 0u);
  int16_t* vectors = h.Record().MotionVectors;
  h.Record().MotionVectors = nullptr;
  EXPECT_EQ(h.Decode(packet, true, slices), 0u);
  h.Record().MotionVectors = vectors;
  std::vector<uint8_t> badOffset = packet;
  badOffset[4] = 0xFF;  // slice 1 starts past the end
  EXPECT_EQ(h.Decode(badOffset, true, slices), 0u);
  EXPECT_EQ(h.Record().FrameDone, 0x55555555u);
  EXPECT_EQ(h.Record().InfoWords[0][0], 0x5555);
  EXPECT_EQ(h.Record().SliceStarts[0], 0x55);

  ASSERT_EQ(h.Decode(packet, true, slices), 1u);
  const VexoGpuData& g = h.Record();
  EXPECT_EQ(g.FrameDone, 1u);
  EXPECT_EQ(g.SliceRanges[0][2], int32_t(4 + 2180));
  EXPECT_EQ(g.SliceRanges[0][3], 0);
  EXPECT_EQ(g.SliceRanges[0][4], 0x55555555);
  EXPECT_EQ(g.SliceStarts[0], 0b11);
}

}  // namespace
}  // namespace vexo
