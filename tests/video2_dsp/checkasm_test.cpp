// Every kernel slot at every CPU level against its plain twin, on random and extreme inputs,
// compared exactly. Buffers are sized to exactly what a kernel may touch, so a sanitizer build
// reports any read or write outside its contract; destinations carry a sentinel border.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/cpu.h"
#include "video2/dsp.h"

namespace vexo {
namespace {

// Drives the kernel tables filled by InitVideo2Dsp through one instruction-set level after
// another. ForEachLevel sets the CPU mask, fills the tables and hands them to a test body, which
// uses IsNew to pick the slots worth running. The body then draws inputs from a Random with a
// fixed seed, runs the level's kernel and the plain one on equal data, and compares whole buffers,
// gaps between rows included. The CPU mask is process-wide state, so MaskGuard puts it back once
// the loop ends.
struct Level {
  const char* name;
  uint32_t mask;
};
// Each mask contains the bits of the entries before it, and the order matters: a slot is compared
// with the level run before it. The entry with mask 0 has to stay first, because it is the one
// that uses up LevelTables::first.
constexpr Level kLevels[] = {
    {"plain", 0},
    {"sse2", kCpuSse2},
    {"ssse3", kCpuSse2 | kCpuSsse3},
    {"sse41", kCpuSse2 | kCpuSsse3 | kCpuSse41},
    {"avx2", kCpuSse2 | kCpuSsse3 | kCpuSse41 | kCpuAvx2},
};

// Restores the full CPU mask when a test ends, also on failure.
struct MaskGuard {
  ~MaskGuard() { SetCpuMask(~0u); }
};

// The tables of one level, the plain tables, and whether a slot is new at this level: a slot is
// checked at the plain level (bounds only, under a sanitizer) and then once, at the first level
// where its pointer changes.
struct LevelTables {
  Video2Dsp dsp;
  Video2Dsp plain;
  // Table of the last level that actually ran, which need not be the preceding entry of kLevels
  // when the processor lacks that one.
  Video2Dsp previous;
  bool first;
};

// At the plain level fast and before are the same pointer, so without t.first the plain kernels
// would never run.
template <typename K>
bool IsNew(const LevelTables& t, K fast, K before) { return t.first || fast != before; }

// Calls fn(tables) for every level this processor has.
template <typename Fn>
void ForEachLevel(Fn fn) {
  MaskGuard guard;
  LevelTables t;
  // Flags of 0 are passed directly, so the reference table does not depend on the mask in force.
  InitVideo2Dsp(t.plain, 0);
  t.previous = t.plain;
  t.first = true;
  for (const Level& level : kLevels) {
    SetCpuMask(level.mask);
    // With mask 0 this test cannot fail, so the plain level runs on any processor. Skipping leaves
    // previous and first as they were.
    if ((CpuFlags() & level.mask) != level.mask) continue;  // this processor lacks the level
    InitVideo2Dsp(t.dsp, CpuFlags());
    SCOPED_TRACE(level.name);
    // A failed ASSERT inside fn returns from fn only. The loop still advances previous and goes on
    // to the next level.
    fn(static_cast<const LevelTables&>(t));
    t.previous = t.dsp;
    t.first = false;
  }
}

class Random {
 public:
  // The tests build their generator inside the level callback, so each level starts from the same
  // seed. Where a test draws only for new slots, the inputs a slot sees still depend on which
  // slots ran before it.
  explicit Random(uint32_t seed) : rng_(seed) {}
  // Both bounds are inclusive. The standard leaves the distribution's algorithm open, so the same
  // seed can give other values with another standard library.
  int32_t Range(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng_); }
  int16_t Int16() { return int16_t(Range(-32768, 32767)); }
  uint8_t Byte() { return uint8_t(Range(0, 255)); }
  // A pixel drawn from several regimes: uniform, extremes only, or a narrow band.
  uint8_t Pixel(int regime) {
    switch (regime) {
      case 0: return Byte();
      case 1: return Range(0, 1) ? 255 : 0;
      case 2: return uint8_t(Range(120, 136));
      // One draw in four is an arbitrary byte; the others are 0 or 255, which mixes hard steps
      // with ordinary values.
      default: return Range(0, 3) == 0 ? Byte() : (Range(0, 1) ? 255 : 0);
    }
  }
  // Regimes: full 16-bit range, the two extremes only, a moderate band, and a sparse block where
  // about five values in six are zero.
  int16_t Coefficient(int regime) {
    switch (regime) {
      case 0: return Int16();
      case 1: return Range(0, 1) ? int16_t(32767) : int16_t(-32768);
      case 2: return int16_t(Range(-600, 600));
      default: return Range(0, 5) == 0 ? Int16() : 0;
    }
  }

 private:
  std::mt19937 rng_;
};

// ---------------------------------------------------------------------------------------------

TEST(CheckKernels, InverseTransform) {
  ForEachLevel([](const LevelTables& t) {
    const Video2Dsp &dsp = t.dsp, &plain = t.plain, &prev = t.previous;
    Random rnd(1);
    struct Slot {
      const char* name;
      InverseTransformKernel fast, ref, before;
    };
    const Slot slots[] = {
        {"InverseTransform8x8", dsp.Transform.InverseTransform8x8, plain.Transform.InverseTransform8x8,
         prev.Transform.InverseTransform8x8},
        {"InverseTransform8x8Low", dsp.Transform.InverseTransform8x8Low, plain.Transform.InverseTransform8x8Low,
         prev.Transform.InverseTransform8x8Low},
        {"InverseTransformDc", dsp.Transform.InverseTransformDc, plain.Transform.InverseTransformDc,
         prev.Transform.InverseTransformDc},
    };
    for (const Slot& s : slots) {
      if (!IsNew(t, s.fast, s.before)) continue;
      // The iteration number selects the case: bits 0 and 1 the coefficient regime, bits 2 and 3
      // the stride, so 16 consecutive iterations cover each pairing.
      for (int iter = 0; iter < 4000; ++iter) {
        const int regime = iter & 3;
        std::vector<int16_t> coefficients(64);
        for (int16_t& c : coefficients) c = rnd.Coefficient(regime);
        const ptrdiff_t stride = (iter & 4) ? 32 : (iter & 8) ? 16 : 8;
        // Stride counts samples, not bytes. The last row ends after its 8 samples: stride 32 gives
        // 7 * 32 + 8 = 232, with no padding behind it.
        const size_t size = size_t(7 * stride + 8);
        // The fill value occupies the gaps between rows when stride exceeds 8, so a stray write
        // there makes the two vectors differ.
        std::vector<int16_t> a(size, int16_t(0x7E7E)), b(size, int16_t(0x7E7E));
        s.fast(coefficients.data(), a.data(), stride);
        s.ref(coefficients.data(), b.data(), stride);
        ASSERT_EQ(a, b) << s.name << " iteration " << iter;
      }
    }
    // The group slot: every mix of paths, with garbage in the coefficients a path does not read.
    if (IsNew(t, dsp.Transform.Group, prev.Transform.Group)) {
      const uint32_t kinds[] = {0, 1, 9, 10, 63};
      for (int iter = 0; iter < 4000; ++iter) {
        std::vector<int16_t> group(256);
        for (int16_t& c : group) c = rnd.Coefficient(iter & 3);
        uint32_t last = 0;
        // The first 625 = 5^4 iterations read iter as a four-digit base-5 number, one digit per
        // byte of last, and so visit each combination of kinds once. Iteration 7 has digits 2, 1,
        // 0, 0 and gives bytes 9, 1, 0, 0, that is last = 0x0109. Later iterations use random
        // bytes, also above 63.
        for (int i = 0; i < 4; ++i)
          last |= (iter < 625 ? kinds[(iter / (i == 0 ? 1 : i == 1 ? 5 : i == 2 ? 25 : 125)) % 5]
                              : uint32_t(rnd.Range(0, 255))) << (8 * i);
        const ptrdiff_t stride = (iter & 4) ? 32 : 16;
        const size_t size = size_t(15 * stride + 16);
        std::vector<int16_t> a(size, int16_t(0x7E7E)), b(size, int16_t(0x7E7E));
        InverseTransformGroup(dsp.Transform, last, group.data(), a.data(), stride);
        InverseTransformGroup(plain.Transform, last, group.data(), b.data(), stride);
        ASSERT_EQ(a, b) << "InverseTransformGroup iteration " << iter << " positions " << std::hex << last;
      }
    }
  });
}

// Runs a motion kernel on a source buffer that holds exactly the samples it may read.
void CheckMotion(MotionKernel fast, MotionKernel ref, int size, int before, int afterX, int afterY,
                 Random& rnd, const std::string& name) {
  for (int iter = 0; iter < 1500; ++iter) {
    // The margin before the block counts only in a filtered direction. For size 16, before 2 and
    // after 3 this is 2 + 16 + 3 = 21 columns; with after 0 it is 16.
    const int width = before * (afterX > 0) + size + afterX;
    const int rows = before * (afterY > 0) + size + afterY;
    const int left = afterX > 0 ? before : 0, top = afterY > 0 ? before : 0;
    const ptrdiff_t srcPitch = width + ((iter & 1) ? rnd.Range(0, 40) : 0);
    // The final row has no pitch padding: 21 rows of 21 samples at pitch 21 need 20 * 21 + 21 =
    // 441 bytes.
    std::vector<uint8_t> src(size_t((rows - 1) * srcPitch + width));
    const int regime = (iter >> 1) & 3;
    for (uint8_t& v : src) v = rnd.Pixel(regime);
    const ptrdiff_t dstPitch = size + ((iter & 2) ? 5 : 0);
    const size_t dstSize = size_t((size - 1) * dstPitch + size);
    std::vector<uint8_t> a(dstSize, 0xA5), b(dstSize, 0xA5);
    const uint8_t* origin = src.data() + top * srcPitch + left;
    if (iter % 8 == 7) {  // bottom-up source: the same rows reached with a negative pitch
      // Row 0 of the block now lies top rows above the buffer's last row. With 21 rows and top 2
      // that is buffer row 18: block row -2 lands on row 20 and block row 18 on row 0, so the
      // reads still span exactly the buffer.
      origin = src.data() + (rows - 1 - top) * srcPitch + left;
      fast(origin, a.data(), -srcPitch, dstPitch);
      ref(origin, b.data(), -srcPitch, dstPitch);
    } else {
      fast(origin, a.data(), srcPitch, dstPitch);
      ref(origin, b.data(), srcPitch, dstPitch);
    }
    // A mismatch leaves CheckMotion only; the caller carries on with its next kernel.
    ASSERT_EQ(a, b) << name << " iteration " << iter;
  }
}

TEST(CheckKernels, Motion) {
  ForEachLevel([](const LevelTables& t) {
    const Video2Dsp &dsp = t.dsp, &plain = t.plain, &prev = t.previous;
    Random rnd(2);
    // In the luma index bit 1 means filtered horizontally and bit 0 vertically, so index 0 reads
    // just the 16x16 block.
    for (uint32_t i = 0; i < kLumaMotionKernelCount; ++i) {
      if (!IsNew(t, dsp.Motion.LumaMotionKernels[i], prev.Motion.LumaMotionKernels[i])) continue;
      const bool fx = i & 2, fy = i & 1;  // reads: 2 before and 3 after along a filtered direction
      // The margin of 2 is passed for each index; CheckMotion drops it in a direction whose after
      // count is 0.
      CheckMotion(dsp.Motion.LumaMotionKernels[i], plain.Motion.LumaMotionKernels[i], 16, 2, fx ? 3 : 0,
                  fy ? 3 : 0, rnd, "LumaMotionKernels[" + std::to_string(i) + "]");
    }
    for (uint32_t i = 0; i < kChromaMotionKernelCount; ++i) {
      if (!IsNew(t, dsp.Motion.ChromaMotionKernels[i], prev.Motion.ChromaMotionKernels[i])) continue;
      // The chroma index is 4 * fx + fy with fractions of 0 to 3. Index 6 is fx 1, fy 2 and needs
      // 9 columns and 9 rows, while index 4 needs 9 columns but 8 rows.
      const bool fx = (i >> 2) != 0, fy = (i & 3) != 0;  // reads one more column / row
      CheckMotion(dsp.Motion.ChromaMotionKernels[i], plain.Motion.ChromaMotionKernels[i], 8, 0, fx ? 1 : 0,
                  fy ? 1 : 0, rnd, "ChromaMotionKernels[" + std::to_string(i) + "]");
    }
  });
}

TEST(CheckKernels, StoresAndResidualSmoothing) {
  ForEachLevel([](const LevelTables& t) {
    const Video2Dsp &dsp = t.dsp, &plain = t.plain, &prev = t.previous;
    Random rnd(3);
    // The two stores are exercised together, so a change of either pointer runs both.
    const bool stores = IsNew(t, dsp.Recon.StoreClamped16x8, prev.Recon.StoreClamped16x8) ||
                        IsNew(t, dsp.Recon.AddPredictionAndStore16x8, prev.Recon.AddPredictionAndStore16x8);
    for (int iter = 0; stores && iter < 3000; ++iter) {
      const int regime = iter & 3;
      const ptrdiff_t stride = (iter & 4) ? 32 : 16;
      std::vector<int16_t> residual(size_t(7 * stride + 16));
      // The narrow band is -300 to 300 here, so that values fall on both sides of the clamping
      // limits 0 and 255.
      for (int16_t& v : residual) v = regime == 2 ? int16_t(rnd.Range(-300, 300)) : rnd.Coefficient(regime);
      std::vector<uint8_t> prediction(16 * 8);
      for (uint8_t& v : prediction) v = rnd.Pixel(regime);
      const ptrdiff_t pitch = 16 + ((iter & 8) ? 7 : 0);
      const size_t dstSize = size_t(7 * pitch + 16);
      std::vector<uint8_t> a(dstSize, 0x5A), b(dstSize, 0x5A);
      dsp.Recon.StoreClamped16x8(a.data(), pitch, residual.data(), stride);
      plain.Recon.StoreClamped16x8(b.data(), pitch, residual.data(), stride);
      ASSERT_EQ(a, b) << "StoreClamped16x8 iteration " << iter;
      // Reuses a and b, which the assertion above has just shown to be equal; the gaps between
      // rows still hold 0x5A.
      dsp.Recon.AddPredictionAndStore16x8(a.data(), pitch, residual.data(), stride, prediction.data());
      plain.Recon.AddPredictionAndStore16x8(b.data(), pitch, residual.data(), stride, prediction.data());
      ASSERT_EQ(a, b) << "AddPredictionAndStore16x8 iteration " << iter;
      // In place: the destination is the prediction buffer itself.
      std::vector<uint8_t> pa = prediction, pb = prediction;
      // Each side needs its own copy, because the call overwrites the prediction it reads.
      dsp.Recon.AddPredictionAndStore16x8(pa.data(), 16, residual.data(), stride, pa.data());
      plain.Recon.AddPredictionAndStore16x8(pb.data(), 16, residual.data(), stride, pb.data());
      ASSERT_EQ(pa, pb) << "AddPredictionAndStore16x8 in place, iteration " << iter;
    }
    // Residual smoothing: words of every class, DCs around the 32 step, any 16-bit samples.
    const bool smoothing =
        IsNew(t, dsp.Recon.SmoothResidualVertical8, prev.Recon.SmoothResidualVertical8) ||
        IsNew(t, dsp.Recon.SmoothResidualHorizontal8, prev.Recon.SmoothResidualHorizontal8);
    for (int iter = 0; smoothing && iter < 6000; ++iter) {
      // Packs a class into bits 13 and 14 and a signed DC into the low 13 bits. One word in eight
      // is replaced by arbitrary bits, which may also set bit 15.
      auto word = [&]() -> uint16_t {
        const uint32_t cls = uint32_t(rnd.Range(0, 3));
        if (rnd.Range(0, 7) == 0) return uint16_t(rnd.Range(0, 0xFFFF));
        // The DC is one of seven centres, 100 apart, plus or minus 40. Two words on the same
        // centre differ by at most 80, so differences fall on both sides of 32. Masking stores
        // negatives in two's complement: -340 becomes 0x1EAC and leaves the class bits alone.
        return uint16_t((cls << 13) | (uint32_t(rnd.Range(-40, 40) + 100 * rnd.Range(-3, 3)) & 0x1FFF));
      };
      const uint16_t wa = word(), wb = word();
      const int regime = iter & 3;
      for (int vertical = 0; vertical < 2; ++vertical) {
        // Area exactly covering p1..q1 of 8 lines.
        const ptrdiff_t stride = vertical ? 4 + (iter & 8) : 8 + (iter & 8);
        const int lines = vertical ? 8 : 4;
        const int width = vertical ? 4 : 8;
        std::vector<int16_t> a(size_t((lines - 1) * stride + width));
        for (int16_t& v : a) v = regime == 2 ? int16_t(rnd.Range(-600, 600)) : rnd.Coefficient(regime);
        // The kernels smooth in place, so the second buffer has to be copied before either runs.
        std::vector<int16_t> b = a;
        if (vertical) {
          // The pointer names q0, the first sample after the edge; p1 and p0 are the two samples
          // to its left.
          dsp.Recon.SmoothResidualVertical8(a.data() + 2, stride, wa, wb);
          plain.Recon.SmoothResidualVertical8(b.data() + 2, stride, wa, wb);
        } else {
          // Here q0 is the start of the third line, with p1 and p0 in the two lines above.
          dsp.Recon.SmoothResidualHorizontal8(a.data() + 2 * stride, stride, wa, wb);
          plain.Recon.SmoothResidualHorizontal8(b.data() + 2 * stride, stride, wa, wb);
        }
        ASSERT_EQ(a, b) << (vertical ? "SmoothResidualVertical8" : "SmoothResidualHorizontal8") << " iteration "
                        << iter;
      }
    }
  });
}

TEST(CheckKernels, EdgeFilter) {
  ForEachLevel([](const LevelTables& t) {
    const Video2Dsp &dsp = t.dsp, &plain = t.plain, &prev = t.previous;
    Random rnd(4);
    const bool vertical = IsNew(t, dsp.EdgeFilter.FilterVerticalEdge8, prev.EdgeFilter.FilterVerticalEdge8);
    const bool horizontal =
        IsNew(t, dsp.EdgeFilter.FilterHorizontalEdge16, prev.EdgeFilter.FilterHorizontalEdge16);
    for (int iter = 0; (vertical || horizontal) && iter < 6000; ++iter) {
      const int regime = iter & 3;
      // The row advances every fourth iteration, so each of the 18 values meets all four pixel
      // regimes within 72 iterations.
      const uint32_t row = uint32_t(iter >> 2) % 18;  // 16 and 17 check the modulo-16 rule
      if (vertical) {
        const ptrdiff_t pitch = 4 + ((iter & 16) ? rnd.Range(0, 30) : 0);
        std::vector<uint8_t> a(size_t(7 * pitch + 4));
        for (uint8_t& v : a) v = rnd.Pixel(regime);
        std::vector<uint8_t> b = a;
        // The pointer is at q0, column 2 of a four-pixel line, so the kernel reaches two pixels
        // back and one forward.
        dsp.EdgeFilter.FilterVerticalEdge8(row, a.data() + 2, pitch);
        plain.EdgeFilter.FilterVerticalEdge8(row, b.data() + 2, pitch);
        ASSERT_EQ(a, b) << "FilterVerticalEdge8 row " << row << " iteration " << iter;
      }
      if (horizontal) {
        // The right half gets a mask row drawn independently of the left, which shows up a kernel
        // that applies one row to both halves.
        const uint32_t right = uint32_t(rnd.Range(0, 17));
        const ptrdiff_t pitch = 16 + ((iter & 16) ? rnd.Range(0, 30) : 0);
        std::vector<uint8_t> a(size_t(3 * pitch + 16));
        for (uint8_t& v : a) v = rnd.Pixel(regime);
        std::vector<uint8_t> b = a;
        // Unlike the vertical filter, this one takes the start of the p1 line, not of q0.
        dsp.EdgeFilter.FilterHorizontalEdge16(a.data(), pitch, row, right);
        plain.EdgeFilter.FilterHorizontalEdge16(b.data(), pitch, row, right);
        ASSERT_EQ(a, b) << "FilterHorizontalEdge16 rows " << row << "/" << right << " iteration " << iter;
      }
    }
  });
}

TEST(CheckKernels, FlatBlocks) {
  ForEachLevel([](const LevelTables& t) {
    const Video2Dsp &dsp = t.dsp, &plain = t.plain, &prev = t.previous;
    Random rnd(5);
    for (int iter = 0; iter < 4000; ++iter) {
      // Words: flat intra with DCs close together (so many neighbours are usable), other intra
      // classes, zeros, and arbitrary 16-bit garbage with large DC fields.
      const int32_t centre = rnd.Range(0, 2047);
      // Half the draws take the default branch, a flat word with its DC within 300 of centre; the
      // rest spread over the other kinds.
      auto word = [&]() -> uint16_t {
        switch (rnd.Range(0, 7)) {
          case 0: return 0;
          case 1: return uint16_t(rnd.Range(0, 0xFFFF));
          case 2: return uint16_t(0x8000 | (rnd.Range(0, 2) << 13) | rnd.Range(0, 2047));
          case 3: return uint16_t(0xE000 | rnd.Range(0, 0x1FFF));
          // The clamp keeps the DC from spilling into the class bits: centre 100 with offset -300
          // gives -200 and is stored as 0.
          default: return uint16_t(0xE000 | std::clamp(centre + rnd.Range(-300, 300), 0, 2047));
        }
      };
      // Word rows are exactly four words long.
      std::vector<uint16_t> above(4), row(4), below(4);
      for (auto* r : {&above, &row, &below})
        for (uint16_t& w : *r) w = word();
      int32_t threshold;
      // Covers multiples of 8 up to 2040, arbitrary values up to 32767, and the fixed ends 0 and
      // 2040.
      switch (iter & 3) {
        case 0: threshold = 8 * rnd.Range(0, 255); break;
        case 1: threshold = rnd.Range(0, 32767); break;
        case 2: threshold = 0; break;
        default: threshold = 2040; break;
      }
      const ptrdiff_t pitch = 16 + ((iter & 4) ? rnd.Range(0, 20) : 0);
      const size_t size = size_t(7 * pitch + 16);
      // Bit 0 of k selects the left block and bit 1 the right. The words are drawn before the
      // IsNew check, so all four kernels see the same input and the sequence does not depend on
      // which of them are new.
      for (uint32_t k = 0; k < 4; ++k) {
        if (!IsNew(t, dsp.FlatBlock.InterpolateFlat[k], prev.FlatBlock.InterpolateFlat[k])) continue;
        // Refilled for each k, so pixels of a block that k does not select must still read 0xC3;
        // for k = 0 that is the whole buffer.
        std::vector<uint8_t> a(size, 0xC3), b(size, 0xC3);
        dsp.FlatBlock.InterpolateFlat[k](above.data(), row.data(), below.data(), threshold, a.data(), pitch);
        plain.FlatBlock.InterpolateFlat[k](above.data(), row.data(), below.data(), threshold, b.data(), pitch);
        ASSERT_EQ(a, b) << "InterpolateFlat[" << k << "] iteration " << iter << " threshold " << threshold;
      }
    }
  });
}

}  // namespace
}  // namespace vexo
