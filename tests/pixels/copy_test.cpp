// VexoCopyToBuffer / VexoCopyToBufferRect against the per-pixel reference, at every CPU level.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "pixel_reference.h"
#include "pixels/pixel_format.h"
#include "runtime/cpu.h"
#include "vexo.h"

namespace vexo {
namespace {

using test::Reference;
using test::TestMovie;

constexpr uint8_t kGuard = 0xA5;

// CPU masks that reach every kernel level present on this machine.
std::vector<uint32_t> CpuLevels() {
  SetCpuMask(~0u);
  const uint32_t have = CpuFlags();
  std::vector<uint32_t> levels = {0};
  if (have & kCpuSsse3) levels.push_back(kCpuSse2 | kCpuSsse3);
  if (have & kCpuAvx2) levels.push_back(~0u);
  return levels;
}

struct CpuMaskReset {
  ~CpuMaskReset() { SetCpuMask(~0u); }
};

TEST(CopySetup, WorkedExampleVideoRange) {
  CopySetup s;
  ASSERT_TRUE(BuildCopySetup(test::kVideoRange, VEXO_COPY_RGBA32, false, &s));
  EXPECT_EQ(s.YCoef, 4768);
  EXPECT_EQ(s.C0, 6536);
  EXPECT_EQ(s.C1, -3332);
  EXPECT_EQ(s.C2, -1603);
  EXPECT_EQ(s.C3, 8265);
  const int16_t base[3] = {-1790, 1089, -2224};
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(s.Dither[c][0][0], base[c]);      // even row, even x
    EXPECT_EQ(s.Dither[c][0][1], base[c] + 4);  // even row, odd x: 1/2 LSB
    EXPECT_EQ(s.Dither[c][1][0], base[c] + 6);  // odd row, even x: 3/4 LSB
    EXPECT_EQ(s.Dither[c][1][1], base[c] + 2);  // odd row, odd x: 1/4 LSB
  }
  EXPECT_EQ(s.BytesPerPixel, 4u);
  EXPECT_EQ(s.Flags, 0u);
}

TEST(CopySetup, MatrixShapesAndPlaneExchange) {
  // The first-generation chroma swap: the cR row carries blue and the cB row red.
  float swapped[16];
  std::memcpy(swapped, test::kVideoRange, sizeof(swapped));
  for (int i = 0; i < 3; ++i) std::swap(swapped[i], swapped[4 + i]);
  struct Case {
    const float* Matrix;
    uint32_t Code;
    int16_t C0, C3;
    uint32_t ExchangeChroma;
  } cases[] = {
      {test::kVideoRange, VEXO_COPY_RGBA32, 6536, 8265, 0},
      {test::kVideoRange, VEXO_COPY_BGRA32, 8265, 6536, kSetupExchangeChroma},
      {swapped, VEXO_COPY_RGBA32, 6536, 8265, kSetupExchangeChroma},
      {swapped, VEXO_COPY_BGRA32, 8265, 6536, 0},
  };
  for (const Case& c : cases) {
    CopySetup s;
    ASSERT_TRUE(BuildCopySetup(c.Matrix, c.Code, false, &s));
    EXPECT_EQ(s.C0, c.C0);
    EXPECT_EQ(s.C3, c.C3);
    EXPECT_EQ(s.Flags & kSetupExchangeChroma, c.ExchangeChroma);
  }
  // Red and blue exchanged: channel 0 takes the blue constant.
  CopySetup s;
  BuildCopySetup(test::kVideoRange, VEXO_COPY_BGRA32, false, &s);
  EXPECT_EQ(s.Dither[0][0][0], -2224);
  EXPECT_EQ(s.Dither[2][0][0], -1790);
  // 16-bit layouts: dither steps of a 5-bit (s = 4) and a 6-bit (s = 3) channel.
  BuildCopySetup(test::kVideoRange, VEXO_COPY_R5G6B5, false, &s);
  EXPECT_EQ(s.Dither[0][0][1] - s.Dither[0][0][0], 2 << 4);
  EXPECT_EQ(s.Dither[1][1][0] - s.Dither[1][0][0], 3 << 3);
  EXPECT_EQ(s.BytesPerPixel, 2u);
  // Greyscale folding past the 16-bit range (extreme file matrix): the offset saturates.
  const float extreme[16] = {1, -8, 0, 0, 0, -8, 1, 0, 0, -8, 0, 1, 1, 1, 1, 0};
  BuildCopySetup(extreme, VEXO_COPY_RGBA32 | VEXO_COPY_GREYSCALE, false, &s);
  EXPECT_EQ(s.Dither[1][0][0], -32768);
  EXPECT_EQ(s.C1, 0);
}

TEST(CopyToBuffer, WorkedExampleFlatFrameAtEveryLevel) {
  CpuMaskReset reset;
  TestMovie t(36, 6, false);
  std::fill(t.Y.begin(), t.Y.end(), 126);
  for (uint32_t mask : CpuLevels()) {
    SetCpuMask(mask);
    std::vector<uint8_t> out(36 * 6 * 4, 0);
    EXPECT_EQ(VexoCopyToBuffer(t.Handle(), out.data(), 36 * 4, 6, 0, 0, VEXO_COPY_RGBA32), 0u);
    for (uint32_t y = 0; y < 6; ++y) {
      for (uint32_t x = 0; x < 36; ++x) {
        const uint8_t* p = &out[(y * 36 + x) * 4];
        const bool odd_x = x & 1, odd_y = y & 1;
        const uint8_t g = (odd_x != odd_y) ? 129 : 128;
        const uint8_t b = (!odd_x && !odd_y) ? 126 : 127;
        ASSERT_EQ(p[0], 127) << "mask " << mask << " at " << x << "," << y;
        ASSERT_EQ(p[1], g) << "mask " << mask << " at " << x << "," << y;
        ASSERT_EQ(p[2], b) << "mask " << mask << " at " << x << "," << y;
        ASSERT_EQ(p[3], 255);
      }
    }
  }
}

// One random copy, compared byte for byte (guard bytes included) with the reference.
struct RandomCopy {
  uint32_t Code, Flags, OpenFlags;
  bool Alpha;
  uint32_t Width, Height, Pad;
  uint32_t SrcX, SrcY, SrcW, SrcH, DestX, DestY, DestHeight, DestPitchPixels;
  bool BottomUp;
  int MatrixKind;  // 0 video, 1 full, 2 swapped rows, 3 unusable, 4 random normal, 5 random swapped
};

RandomCopy MakeCase(std::mt19937& rng) {
  auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
  static const uint32_t kWidths[] = {1, 2, 3, 15, 16, 17, 18, 31, 32, 33, 34, 47, 48, 63, 64, 66, 100, 131};
  static const uint32_t kHeights[] = {1, 2, 3, 4, 5, 8, 9};
  RandomCopy c{};
  c.Code = pick(16);
  c.Flags = c.Code | (pick(3) == 0 ? 0x20000u : 0) | (pick(2) ? 0x800u : 0) | (pick(4) == 0 ? 0x80000u : 0);
  c.OpenFlags = (pick(6) == 0 ? 0x20000u : 0) | (pick(6) == 0 ? 0x800u : 0);
  c.Alpha = pick(2);
  c.Width = kWidths[pick(std::size(kWidths))];
  c.Height = kHeights[pick(std::size(kHeights))];
  c.Pad = pick(2) ? 0 : pick(40);
  // Source rectangle: whole frame, to the right edge, or anywhere; sometimes past the frame.
  const uint32_t shape = pick(4);
  c.SrcX = shape == 0 ? 0 : pick(c.Width + (shape == 3 ? 3 : 0));
  c.SrcY = shape == 0 ? 0 : pick(c.Height);
  c.SrcW = shape == 0 ? c.Width : (shape == 1 ? c.Width - c.SrcX : 1 + pick(c.Width + 2));
  c.SrcH = shape == 0 ? c.Height : 1 + pick(c.Height + 1);
  c.DestX = pick(3) ? 0 : pick(5);
  c.DestY = pick(3) ? 0 : pick(3);
  c.DestPitchPixels = c.DestX + c.Width + pick(3);
  c.DestHeight = c.DestY + c.Height + pick(2);
  c.BottomUp = pick(3) == 0;
  c.MatrixKind = int(pick(6));
  return c;
}

void FillMatrix(int kind, std::mt19937& rng, float m[16]) {
  const float* base = kind == 1 ? test::kFullRange : test::kVideoRange;
  std::memcpy(m, base, 16 * sizeof(float));
  if (kind == 2 || kind == 5) {
    for (int i = 0; i < 3; ++i) std::swap(m[i], m[4 + i]);
  }
  if (kind == 3) m[13] += 0.25f;  // unequal Y coefficients
  if (kind >= 4) {
    // Any 12-value colour block: v / 4096 for 16-bit v, including sums that wrap.
    auto v = [&] { return float(int16_t(rng())) / 4096.0f; };
    const float y = v();
    float r[16] = {v(), v(), 0, 0, 0, v(), v(), 0, v(), v(), v(), 1, y, y, y, 0};
    if (kind == 5) {
      for (int i = 0; i < 3; ++i) std::swap(r[i], r[4 + i]);
    }
    std::memcpy(m, r, sizeof(r));
  }
}

void RunRandomCopy(const RandomCopy& c, std::mt19937& rng, const std::vector<uint32_t>& levels) {
  TestMovie t(c.Width, c.Height, c.Alpha, c.Pad);
  t.Randomise(rng);
  FillMatrix(c.MatrixKind, rng, t.M().ColourMatrix);
  t.M().OpenFlagWord = c.OpenFlags;
  const uint32_t combined = c.Flags | c.OpenFlags;
  const Reference ref(t, combined);
  const uint32_t bpp = ref.Layout.Bytes ? ref.Layout.Bytes : 4;
  const int32_t row_bytes = int32_t(c.DestPitchPixels * bpp);
  const int32_t pitch = c.BottomUp ? -row_bytes : row_bytes;

  // Expected buffer: guard bytes where nothing is written.
  std::vector<uint8_t> expected(size_t(row_bytes) * c.DestHeight, kGuard);
  if (ref.Layout.Bytes) {
    const uint32_t x0 = std::min(c.SrcX, c.Width), y0 = std::min(c.SrcY, c.Height);
    const uint32_t w = std::min(c.SrcW, c.Width - x0), h = std::min(c.SrcH, c.Height - y0);
    for (uint32_t r = 0; r < h; ++r) {
      const uint32_t row = c.BottomUp ? c.DestHeight - 1 - c.DestY - r : c.DestY + r;
      for (uint32_t i = 0; i < w; ++i) {
        ref.Pixel(t, x0 + i, y0 + r, &expected[size_t(row) * row_bytes + (c.DestX + i) * bpp]);
      }
    }
  }
  for (uint32_t mask : levels) {
    SetCpuMask(mask);
    std::vector<uint8_t> out(expected.size(), kGuard);
    const uint32_t result = VexoCopyToBufferRect(t.Handle(), out.data(), pitch, c.DestHeight, c.DestX,
                                                 c.DestY, c.SrcX, c.SrcY, c.SrcW, c.SrcH, c.Flags);
    EXPECT_EQ(result, 0u);
    if (out != expected) {
      size_t at = 0;
      while (out[at] == expected[at]) ++at;
      ADD_FAILURE() << "mask " << mask << " code " << c.Code << " flags " << std::hex << c.Flags
                    << " open " << c.OpenFlags << std::dec << " alpha " << c.Alpha << " frame "
                    << c.Width << "x" << c.Height << " pad " << c.Pad << " rect " << c.SrcX << ","
                    << c.SrcY << " " << c.SrcW << "x" << c.SrcH << " dest " << c.DestX << ","
                    << c.DestY << " pitch " << pitch << " matrix " << c.MatrixKind
                    << ": first difference at byte " << at << " (row " << at / row_bytes
                    << ", byte " << at % row_bytes << "): " << int(out[at]) << " != "
                    << int(expected[at]);
      return;
    }
  }
}

TEST(CopyToBuffer, RandomFramesAndRectanglesMatchReference) {
  CpuMaskReset reset;
  const std::vector<uint32_t> levels = CpuLevels();
  std::mt19937 rng(1234);
  for (int i = 0; i < 1500; ++i) {
    const RandomCopy c = MakeCase(rng);
    RunRandomCopy(c, rng, levels);
    if (HasFailure()) return;
  }
}

TEST(CopyToBuffer, EveryFormatAndFlagCombinationMatchesReference) {
  CpuMaskReset reset;
  const std::vector<uint32_t> levels = CpuLevels();
  std::mt19937 rng(99);
  for (uint32_t code = 0; code < 16; ++code) {
    for (uint32_t flags = 0; flags < 4; ++flags) {
      for (int alpha = 0; alpha < 2; ++alpha) {
        for (int matrix = 0; matrix < 6; ++matrix) {
          RandomCopy c{};
          c.Code = code;
          c.Flags = code | ((flags & 1) ? 0x800u : 0) | ((flags & 2) ? 0x20000u : 0);
          c.Alpha = alpha;
          c.Width = 67;  // odd: four whole groups and a tail with a repeated chroma column
          c.Height = 7;
          c.SrcX = 3;    // odd start
          c.SrcY = 1;
          c.SrcW = 64;   // to the right edge
          c.SrcH = 6;
          c.DestX = 1;
          c.DestPitchPixels = 70;
          c.DestHeight = 8;
          c.BottomUp = (code + flags) & 1;
          c.MatrixKind = matrix;
          RunRandomCopy(c, rng, levels);
          if (HasFailure()) return;
        }
      }
    }
  }
}

TEST(CopyToBuffer, OddStartIsTheAlignedCopyShiftedByOne) {
  TestMovie t(40, 4, true);
  std::mt19937 rng(5);
  t.Randomise(rng);
  std::vector<uint32_t> whole(40 * 4), odd(39 * 4);
  VexoCopyToBuffer(t.Handle(), whole.data(), 40 * 4, 4, 0, 0, VEXO_COPY_ARGB32);
  VexoCopyToBufferRect(t.Handle(), odd.data(), 39 * 4, 4, 0, 0, 1, 0, 39, 4, VEXO_COPY_ARGB32);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 39; ++x) ASSERT_EQ(odd[y * 39 + x], whole[y * 40 + x + 1]);
  }
}

TEST(CopyToBuffer, GreyscaleIsGreyForBothBuiltInMatrices) {
  CpuMaskReset reset;
  for (const float* matrix : {test::kVideoRange, test::kFullRange}) {
    TestMovie t(50, 6, false);
    std::mt19937 rng(7);
    t.Randomise(rng);
    std::memcpy(t.M().ColourMatrix, matrix, 16 * sizeof(float));
    for (uint32_t mask : CpuLevels()) {
      SetCpuMask(mask);
      std::vector<uint8_t> out(50 * 6 * 4);
      VexoCopyToBuffer(t.Handle(), out.data(), 50 * 4, 6, 0, 0, VEXO_COPY_RGBA32 | 0x20000);
      for (size_t i = 0; i < out.size(); i += 4) {
        ASSERT_EQ(out[i], out[i + 1]) << i;
        ASSERT_EQ(out[i], out[i + 2]) << i;
      }
    }
  }
}

TEST(CopyToBuffer, UnusableMatrixGivesChannelZeroAtMaximum) {
  TestMovie t(20, 3, false);
  std::mt19937 rng(3);
  t.Randomise(rng);
  t.M().ColourMatrix[2] = 0.5f;  // cR feeds blue and cB feeds red: neither shape
  struct Case {
    uint32_t Code;
    uint32_t Bytes;
    uint8_t First[4];  // bytes of every pixel (32-bit) or the little-endian word (16-bit)
  } cases[] = {
      {VEXO_COPY_RGBA32, 4, {255, 0, 0, 255}},
      {VEXO_COPY_BGRA32, 4, {255, 0, 0, 255}},   // channel 0 is blue: the blue byte
      {VEXO_COPY_ARGB32, 4, {255, 255, 0, 0}},
      {VEXO_COPY_R5G6B5, 2, {0x00, 0xF8}},
      {VEXO_COPY_A1R5G5B5, 2, {0x00, 0xFC}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(20 * 3 * c.Bytes);
    VexoCopyToBuffer(t.Handle(), out.data(), int32_t(20 * c.Bytes), 3, 0, 0, c.Code);
    for (size_t i = 0; i < out.size(); i += c.Bytes) {
      ASSERT_EQ(std::memcmp(&out[i], c.First, c.Bytes), 0) << "code " << c.Code << " at " << i;
    }
  }
}

TEST(CopyToBuffer, NegativePitchWritesFirstRowAtTheBottom) {
  TestMovie t(16, 4, false);
  for (uint32_t y = 0; y < 4; ++y) std::fill_n(&t.Y[y * 16], 16, uint8_t(40 + 60 * y));
  std::vector<uint8_t> out(16 * 4 * 4 * 2, kGuard);  // buffer of 8 rows; copy lands at rows 5..2
  VexoCopyToBuffer(t.Handle(), out.data(), -16 * 4, 8, 0, 2, VEXO_COPY_RGBA32);
  for (uint32_t row = 0; row < 8; ++row) {
    const uint8_t* p = &out[row * 64];
    if (row < 2 || row > 5) {
      EXPECT_EQ(p[0], kGuard) << row;
      continue;
    }
    const uint32_t source_row = 5 - row;
    EXPECT_EQ(p[3], 255);
    // Brighter source rows give brighter green.
    if (source_row > 0) {
      EXPECT_GT(p[1], out[(row + 1) * 64 + 1]) << row;
    }
  }
  EXPECT_LT(out[5 * 64 + 1], 40);   // source row 0 (luma 40) at the bottom
  EXPECT_GT(out[2 * 64 + 1], 200);  // source row 3 (luma 220) at the top
}

TEST(CopyToBuffer, RefusalsWriteNothing) {
  TestMovie t(16, 2, false);
  std::vector<uint8_t> out(16 * 2 * 4, kGuard);
  const std::vector<uint8_t> untouched = out;
  EXPECT_EQ(VexoCopyToBuffer(nullptr, out.data(), 64, 2, 0, 0, 4), 0u);
  EXPECT_EQ(VexoCopyToBuffer(t.Handle(), nullptr, 64, 2, 0, 0, 4), 0u);
  for (uint32_t code : {0u, 1u, 2u, 7u, 11u, 13u, 14u, 15u}) {
    EXPECT_EQ(VexoCopyToBuffer(t.Handle(), out.data(), 64, 2, 0, 0, code), 0u);
  }
  EXPECT_EQ(VexoCopyToBufferRect(t.Handle(), out.data(), 64, 2, 0, 0, 16, 0, 4, 2, 4), 0u);  // empty
  EXPECT_EQ(VexoCopyToBufferRect(t.Handle(), out.data(), 64, 2, 0, 0, 0, 5, 4, 2, 4), 0u);
  t.M().OpenFlagWord = VEXO_OPEN_FIFTH_PLANE;
  EXPECT_EQ(VexoCopyToBuffer(t.Handle(), out.data(), 64, 2, 0, 0, 4), 0u);
  t.M().OpenFlagWord = 0;
  t.M().FrameBufferSet = nullptr;
  EXPECT_EQ(VexoCopyToBuffer(t.Handle(), out.data(), 64, 2, 0, 0, 4), 0u);
  EXPECT_EQ(out, untouched);
}

// A registered set is the game's: its counts, sizes and pitches are checked before a byte of a
// plane is read, and a set that does not hold the frame is refused.
TEST(CopyToBuffer, RefusesASetThatDoesNotHoldTheFrame) {
  std::vector<uint8_t> out(16 * 8 * 4, kGuard);
  const std::vector<uint8_t> untouched = out;
  using Damage = void (*)(VexoFrameBufferSet&);
  const std::pair<const char*, Damage> cases[] = {
      {"current buffer past the count", [](VexoFrameBufferSet& s) {
         s.Buffers[2][VEXO_PLANE_Y] = {reinterpret_cast<uint8_t*>(8), 1, 16};  // never to be read
         s.Buffers[2][VEXO_PLANE_CR] = s.Buffers[2][VEXO_PLANE_CB] = s.Buffers[2][VEXO_PLANE_Y];
         s.CurrentBuffer = 2;
       }},
      {"no buffers", [](VexoFrameBufferSet& s) { s.BufferCount = 0; }},
      {"more than three buffers", [](VexoFrameBufferSet& s) { s.BufferCount = 4; }},
      {"luma narrower than the frame", [](VexoFrameBufferSet& s) { s.LumaWidth = 15; }},
      {"luma shorter than the frame", [](VexoFrameBufferSet& s) { s.LumaHeight = 7; }},
      {"chroma narrower", [](VexoFrameBufferSet& s) { s.ChromaWidth = 7; }},
      {"chroma shorter", [](VexoFrameBufferSet& s) { s.ChromaHeight = 3; }},
      {"luma pitch below the width", [](VexoFrameBufferSet& s) { s.Buffers[1][VEXO_PLANE_Y].Pitch = 8; }},
      {"chroma pitch below its width", [](VexoFrameBufferSet& s) { s.Buffers[1][VEXO_PLANE_CB].Pitch = 4; }},
  };
  for (const auto& [name, damage] : cases) {
    TestMovie t(16, 8, false);
    damage(t.Set);
    EXPECT_EQ(VexoCopyToBuffer(t.Handle(), out.data(), 64, 8, 0, 0, VEXO_COPY_RGBA32), 0u) << name;
    EXPECT_EQ(out, untouched) << name;
  }
  // An alpha plane whose pitch cannot hold a row is not read: the copy is opaque.
  TestMovie t(16, 8, true);
  t.Set.Buffers[1][VEXO_PLANE_ALPHA].Pitch = 4;
  std::fill(t.A.begin(), t.A.end(), 0);
  VexoCopyToBuffer(t.Handle(), out.data(), 64, 8, 0, 0, VEXO_COPY_RGBA32);
  for (size_t i = 3; i < out.size(); i += 4) ASSERT_EQ(out[i], 255u) << i;
}

TEST(CopyToBuffer, StaysInsideTheDescribedDestination) {
  // A rectangle larger than the destination is cut to dest_height rows of |pitch| bytes.
  TestMovie t(40, 10, false);
  std::mt19937 rng(11);
  t.Randomise(rng);
  for (int32_t sign : {1, -1}) {
    std::vector<uint8_t> out(24 * 4 * 6 + 64, kGuard);  // 6 rows of 24 pixels, then a guard
    VexoCopyToBuffer(t.Handle(), out.data(), sign * 24 * 4, 6, 3, 1, VEXO_COPY_RGBA32);
    for (size_t i = 24 * 4 * 6; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard) << i;
    // The first row is untouched (dest y 1), and each row's first 3 pixels (dest x 3).
    const size_t first_row = sign > 0 ? 0 : 5;
    for (size_t i = 0; i < 24 * 4; ++i) ASSERT_EQ(out[first_row * 96 + i], kGuard);
    for (size_t r = 0; r < 6; ++r) {
      for (size_t i = 0; i < 12; ++i) ASSERT_EQ(out[r * 96 + i], kGuard);
    }
  }
  // Destination rows and columns start past the buffer: nothing at all.
  std::vector<uint8_t> out(64, kGuard);
  VexoCopyToBuffer(t.Handle(), out.data(), -16, 4, 0, 4, VEXO_COPY_RGBA32);
  VexoCopyToBuffer(t.Handle(), out.data(), 16, 4, 4, 0, VEXO_COPY_RGBA32);
  for (uint8_t b : out) ASSERT_EQ(b, kGuard);
}

}  // namespace
}  // namespace vexo
