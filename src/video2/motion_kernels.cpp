// Plain motion-compensation kernels: half-sample six-tap for full-resolution planes, quarter-sample
// bilinear for chroma. The reference for every faster variant.
#include <cstring>

#include "video2/dsp.h"

namespace vexo {
namespace {

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Six-tap half-sample value of s[-2..3] (half position between s[0] and s[1]), unclamped.
// The two halvings are truncated separately, as the format requires.
inline int32_t SixTap(int32_t sm2, int32_t sm1, int32_t s0, int32_t s1, int32_t s2, int32_t s3) {
  // The weights add up to 16, so flat areas keep their value: six samples of 100 give 1900 + 100 -
  // 400 + 8 = 1608, and 1608 >> 4 = 100. For 8-bit samples the result lies in -64..319, hence the
  // clamp in the callers.
  const int32_t h = ((19 * (s0 + s1)) >> 1) + ((sm2 + s3) >> 1) - 2 * (sm1 + s2) + 8;
  return h >> 4;
}

template <int Fx, int Fy>
void Bilinear8(const uint8_t* src, uint8_t* dst, ptrdiff_t srcPitch, ptrdiff_t dstPitch) {
  // The weights always sum to 16: Fx = 1, Fy = 2 gives 6, 2, 6 and 2.
  constexpr int wa = (4 - Fx) * (4 - Fy), wb = Fx * (4 - Fy), wc = (4 - Fx) * Fy, wd = Fx * Fy;
  for (int y = 0; y < 8; ++y) {
    const uint8_t* s = src + y * srcPitch;
    const uint8_t* sb = s + (Fy ? srcPitch : 0);  // row below, read only when Fy > 0
    for (int x = 0; x < 8; ++x) {
      int32_t v = wa * s[x] + 8;
      // Compiled out when Fx is 0, so column 8 is read only for a horizontal fraction.
      if constexpr (Fx != 0) v += wb * s[x + 1];
      if constexpr (Fy != 0) v += wc * sb[x];
      if constexpr (Fx != 0 && Fy != 0) v += wd * sb[x + 1];
      // No clamp is needed: the largest sum is 16 * 255 + 8 = 4088, which shifts down to 255.
      dst[y * dstPitch + x] = static_cast<uint8_t>(v >> 4);
    }
  }
}

}  // namespace

void CopyBlock16Plain(const uint8_t* src, uint8_t* dst, ptrdiff_t srcPitch, ptrdiff_t dstPitch) {
  for (int y = 0; y < 16; ++y) std::memcpy(dst + y * dstPitch, src + y * srcPitch, 16);
}

// Reads source rows -2..18, so the caller must provide two rows before the block and three after
// it.
void HalfPelVertical16Plain(const uint8_t* src, uint8_t* dst, ptrdiff_t srcPitch, ptrdiff_t dstPitch) {
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const uint8_t* s = src + y * srcPitch + x;
      dst[y * dstPitch + x] = Clamp255(SixTap(s[-2 * srcPitch], s[-srcPitch], s[0], s[srcPitch],
                                              s[2 * srcPitch], s[3 * srcPitch]));
    }
  }
}

void HalfPelHorizontal16Plain(const uint8_t* src, uint8_t* dst, ptrdiff_t srcPitch, ptrdiff_t dstPitch) {
  for (int y = 0; y < 16; ++y) {
    const uint8_t* s = src + y * srcPitch;
    for (int x = 0; x < 16; ++x)
      dst[y * dstPitch + x] = Clamp255(SixTap(s[x - 2], s[x - 1], s[x], s[x + 1], s[x + 2], s[x + 3]));
  }
}

void HalfPelBoth16Plain(const uint8_t* src, uint8_t* dst, ptrdiff_t srcPitch, ptrdiff_t dstPitch) {
  // Clamping here would change the second pass; 16 bits hold the signed range of the first.
  int16_t mid[21][16];  // horizontal results of rows -2..18, not clamped
  for (int y = 0; y < 21; ++y) {
    const uint8_t* s = src + (y - 2) * srcPitch;
    for (int x = 0; x < 16; ++x)
      mid[y][x] = static_cast<int16_t>(SixTap(s[x - 2], s[x - 1], s[x], s[x + 1], s[x + 2], s[x + 3]));
  }
  // Row y of mid is source row y - 2, so the taps of output row y start at mid[y] and its own row
  // is mid[y + 2].
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      dst[y * dstPitch + x] = Clamp255(
          SixTap(mid[y][x], mid[y + 1][x], mid[y + 2][x], mid[y + 3][x], mid[y + 4][x], mid[y + 5][x]));
}

// Indexed by 4 * Fx + Fy, so entry 6 is Bilinear8<1, 2>; entry 0 reduces to a plain copy.
const MotionKernel BilinearChroma8Plain[kChromaMotionKernelCount] = {
    Bilinear8<0, 0>, Bilinear8<0, 1>, Bilinear8<0, 2>, Bilinear8<0, 3>,
    Bilinear8<1, 0>, Bilinear8<1, 1>, Bilinear8<1, 2>, Bilinear8<1, 3>,
    Bilinear8<2, 0>, Bilinear8<2, 1>, Bilinear8<2, 2>, Bilinear8<2, 3>,
    Bilinear8<3, 0>, Bilinear8<3, 1>, Bilinear8<3, 2>, Bilinear8<3, 3>,
};

}  // namespace vexo
