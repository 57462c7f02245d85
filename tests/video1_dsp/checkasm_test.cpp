// Every first-generation kernel slot at every CPU level against its plain twin, on random and
// extreme inputs, compared exactly. Sources hold exactly what a kernel may read (a sanitizer build
// reports any read outside); destinations carry a border that must stay untouched. Copies and
// adds also run with the destination overlapping the source, as in a frame decoded in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "runtime/cpu.h"
#include "video1/dsp.h"
#include "video1/tables.h"

namespace vexo::video1 {
namespace {

// Restores the full CPU mask when a test ends, also on failure.
struct MaskGuard {
  ~MaskGuard() { SetCpuMask(~0u); }
};

// Calls fn(fast, plain, changed) for every level this processor has; changed(slot) tells whether
// the slot's kernel is new at this level (checked at the plain level too, for bounds).
template <typename Fn>
void ForEachLevel(Fn fn) {
  // The loop leaves the mask of the last level it tried in place, even one it skipped, so the
  // guard must outlive the loop for later tests to see the full mask.
  MaskGuard guard;
  Video1Dsp plain, previous;
  // Flags of 0 select the reference kernels; this table stays fixed as the twin that each level is
  // compared with.
  InitVideo1Dsp(plain, 0);
  previous = plain;
  bool first = true;
  for (const CpuLevel& level : kCpuLevels) {
    SetCpuMask(level.mask);
    // A skipped level leaves previous and first as they were, so the next supported level is
    // compared with the last one that really ran.
    if ((CpuFlags() & level.mask) != level.mask) continue;
    Video1Dsp dsp;
    InitVideo1Dsp(dsp, CpuFlags());
    SCOPED_TRACE(level.name);
    // The comparison is with the previous level, not with plain: a kernel inherited from a lower
    // level was already checked there and is not run again. The generic member pointer lets one
    // lambda serve slots of different function types.
    auto changed = [&](auto Video1Dsp::*slot) { return first || dsp.*slot != previous.*slot; };
    // A failed ASSERT inside fn returns from fn only, so the remaining levels still run; the trace
    // above names the level that failed.
    fn(dsp, plain, changed);
    previous = dsp;
    first = false;
  }
}

class Random {
 public:
  explicit Random(uint32_t seed) : rng_(seed) {}
  int32_t Range(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng_); }
  uint8_t Byte() { return uint8_t(Range(0, 255)); }
  // Regime 0 spans all of int16_t, 1 uses just its two extremes to force overflow in the
  // arithmetic, 2 stays small, and the default is sparse: about 11 of 64 values are drawn from
  // -300..300 and the rest are zero.
  int16_t Coefficient(int regime) {
    switch (regime) {
      case 0: return int16_t(Range(-32768, 32767));
      case 1: return Range(0, 1) ? int16_t(32767) : int16_t(-32768);
      case 2: return int16_t(Range(-40, 40));
      default: return Range(0, 5) == 0 ? int16_t(Range(-300, 300)) : 0;
    }
  }

 private:
  std::mt19937 rng_;
};

// A destination of `size` x `size` pixels at `pitch`, inside a border of sentinel bytes.
struct Canvas {
  static constexpr int kBorder = 16;
  int pitch, size;
  std::vector<uint8_t> bytes;
  Canvas(int size, int pitch) : pitch(pitch), size(size), bytes(size_t(pitch) * (size + 2 * kBorder), 0xA5) {}
  // Skips 16 rows and 16 columns. The right border is what the pitch leaves over, so the pitch
  // must be at least size + 32.
  uint8_t* At() { return bytes.data() + kBorder * pitch + kBorder; }
};

// These are 40, 48 and 75. The 16-pixel writers add 8, giving 48, 56 and 83, so the narrowest
// still has a full right border. The odd pitch gives successive rows different alignments.
constexpr int kPitches[] = {8 + 2 * Canvas::kBorder, 16 + 2 * Canvas::kBorder, 75};

TEST(CheckVideo1Kernels, InverseTransformWriters) {
  ForEachLevel([](const Video1Dsp& dsp, const Video1Dsp& plain, auto changed) {
    // Each level starts from the same seed, but the draws inside a slot's branch happen only when
    // it runs, so one iteration number can carry different inputs at two levels.
    Random rnd(11);
    const bool put = changed(&Video1Dsp::IdctPut), scaled = changed(&Video1Dsp::IdctPutScaled),
               add = changed(&Video1Dsp::IdctAdd);
    if (!put && !scaled && !add) return;
    for (int iter = 0; iter < 3000; ++iter) {
      std::vector<int16_t> c(64);
      // The regime uses the low two bits of iter, the table the third and the pitch iter % 3, so
      // every combination of them comes up once in 24 iterations.
      for (int16_t& v : c) v = rnd.Coefficient(iter & 3);
      const FactorTable& table = (iter & 4) ? kInterFactors : kIntraFactors;
      const uint32_t* factors = table[rnd.Range(0, 15)].data();
      const int pitch = kPitches[iter % 3];
      if (put) {
        Canvas a(8, pitch), b(8, pitch);
        dsp.IdctPut(a.At(), pitch, c.data(), factors);
        plain.IdctPut(b.At(), pitch, c.data(), factors);
        ASSERT_EQ(a.bytes, b.bytes) << "IdctPut iteration " << iter;
      }
      if (scaled) {
        Canvas a(16, pitch + 8), b(16, pitch + 8);
        dsp.IdctPutScaled(a.At(), pitch + 8, c.data(), factors);
        plain.IdctPutScaled(b.At(), pitch + 8, c.data(), factors);
        ASSERT_EQ(a.bytes, b.bytes) << "IdctPutScaled iteration " << iter;
      }
      if (add) {
        const int refPitch = 8 + (iter % 5);
        // The last row has no padding: at pitch 12 this is 92 bytes, not 96, so a kernel that
        // loads more than 8 pixels there leaves the buffer.
        std::vector<uint8_t> ref(size_t(7 * refPitch + 8));
        for (uint8_t& v : ref) v = rnd.Byte();
        Canvas a(8, pitch), b(8, pitch);
        dsp.IdctAdd(a.At(), pitch, c.data(), factors, ref.data(), refPitch);
        plain.IdctAdd(b.At(), pitch, c.data(), factors, ref.data(), refPitch);
        ASSERT_EQ(a.bytes, b.bytes) << "IdctAdd iteration " << iter;
        // In place, the reference overlapping the destination.
        Canvas p(8, pitch), q(8, pitch);
        // Both canvases start identical, and the pattern replaces the sentinels because the
        // shifted reference reaches into the border.
        for (size_t i = 0; i < p.bytes.size(); ++i) p.bytes[i] = q.bytes[i] = uint8_t(i * 29 + iter);
        // The result depends on which source pixels are read before they are overwritten, so the
        // fast kernel must match the plain one in that too.
        const int shift = rnd.Range(-3, 3) * pitch + rnd.Range(-3, 3);
        dsp.IdctAdd(p.At(), pitch, c.data(), factors, p.At() + shift, pitch);
        plain.IdctAdd(q.At(), pitch, c.data(), factors, q.At() + shift, pitch);
        ASSERT_EQ(p.bytes, q.bytes) << "IdctAdd in place, iteration " << iter;
      }
    }
  });
}

TEST(CheckVideo1Kernels, BlockWriters) {
  ForEachLevel([](const Video1Dsp& dsp, const Video1Dsp& plain, auto changed) {
    Random rnd(12);
    for (int iter = 0; iter < 2000; ++iter) {
      const int pitch = kPitches[iter % 3];
      std::vector<uint8_t> src(64);
      // Even iterations hold only 0 and 255, odd ones arbitrary bytes. The same 64 bytes serve as
      // pixels for copy and scale and as the pattern input below.
      for (uint8_t& v : src) v = (iter & 1) ? rnd.Byte() : (rnd.Range(0, 1) ? 255 : 0);
      const uint8_t c0 = rnd.Byte(), c1 = rnd.Byte();
      if (changed(&Video1Dsp::ResidueAdd)) {
        std::vector<int8_t> residue(64);
        for (int8_t& v : residue) v = int8_t(rnd.Byte());
        const int refPitch = 8 + (iter % 7);
        std::vector<uint8_t> ref(size_t(7 * refPitch + 8));
        for (uint8_t& v : ref) v = rnd.Byte();
        Canvas a(8, pitch), b(8, pitch);
        dsp.ResidueAdd(a.At(), pitch, residue.data(), ref.data(), refPitch);
        plain.ResidueAdd(b.At(), pitch, residue.data(), ref.data(), refPitch);
        ASSERT_EQ(a.bytes, b.bytes) << "ResidueAdd iteration " << iter;
        Canvas p(8, pitch), q(8, pitch);
        for (size_t i = 0; i < p.bytes.size(); ++i) p.bytes[i] = q.bytes[i] = uint8_t(i * 31 + iter);
        const int shift = rnd.Range(-3, 3) * pitch + rnd.Range(-3, 3);
        dsp.ResidueAdd(p.At(), pitch, residue.data(), p.At() + shift, pitch);
        plain.ResidueAdd(q.At(), pitch, residue.data(), q.At() + shift, pitch);
        ASSERT_EQ(p.bytes, q.bytes) << "ResidueAdd in place, iteration " << iter;
      }
      if (changed(&Video1Dsp::Copy8x8)) {
        Canvas a(8, pitch), b(8, pitch);
        dsp.Copy8x8(a.At(), pitch, src.data(), 8);
        plain.Copy8x8(b.At(), pitch, src.data(), 8);
        ASSERT_EQ(a.bytes, b.bytes) << "Copy8x8 iteration " << iter;
        Canvas p(8, pitch), q(8, pitch);
        for (size_t i = 0; i < p.bytes.size(); ++i) p.bytes[i] = q.bytes[i] = uint8_t(i * 13 + iter);
        // At 7 rows and 7 columns the two blocks still share one pixel. The source then spans rows
        // and columns 9 to 30 at most, inside the 40 available.
        const int shift = rnd.Range(-7, 7) * pitch + rnd.Range(-7, 7);
        dsp.Copy8x8(p.At(), pitch, p.At() + shift, pitch);
        plain.Copy8x8(q.At(), pitch, q.At() + shift, pitch);
        ASSERT_EQ(p.bytes, q.bytes) << "Copy8x8 in place, iteration " << iter;
      }
      if (changed(&Video1Dsp::Scale8x8)) {
        Canvas a(16, pitch + 8), b(16, pitch + 8);
        dsp.Scale8x8(a.At(), pitch + 8, src.data());
        plain.Scale8x8(b.At(), pitch + 8, src.data());
        ASSERT_EQ(a.bytes, b.bytes) << "Scale8x8 iteration " << iter;
      }
      if (changed(&Video1Dsp::Fill8x8)) {
        Canvas a(8, pitch), b(8, pitch);
        dsp.Fill8x8(a.At(), pitch, c0);
        plain.Fill8x8(b.At(), pitch, c0);
        ASSERT_EQ(a.bytes, b.bytes) << "Fill8x8 iteration " << iter;
      }
      if (changed(&Video1Dsp::Fill16x16)) {
        Canvas a(16, pitch + 8), b(16, pitch + 8);
        dsp.Fill16x16(a.At(), pitch + 8, c0);
        plain.Fill16x16(b.At(), pitch + 8, c0);
        ASSERT_EQ(a.bytes, b.bytes) << "Fill16x16 iteration " << iter;
      }
      if (changed(&Video1Dsp::Pattern8x8)) {
        Canvas a(8, pitch), b(8, pitch);
        dsp.Pattern8x8(a.At(), pitch, c0, c1, src.data());
        plain.Pattern8x8(b.At(), pitch, c0, c1, src.data());
        ASSERT_EQ(a.bytes, b.bytes) << "Pattern8x8 iteration " << iter;
      }
      // The source is still 64 bytes for 256 output pixels, so a load past byte 63 falls outside
      // the vector.
      if (changed(&Video1Dsp::Pattern16x16)) {
        Canvas a(16, pitch + 8), b(16, pitch + 8);
        dsp.Pattern16x16(a.At(), pitch + 8, c0, c1, src.data());
        plain.Pattern16x16(b.At(), pitch + 8, c0, c1, src.data());
        ASSERT_EQ(a.bytes, b.bytes) << "Pattern16x16 iteration " << iter;
      }
    }
  });
}

}  // namespace
}  // namespace vexo::video1
