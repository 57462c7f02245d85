// Plain reconstruction kernels: clamped stores of transform output, prediction plus residual, and
// the smoothing of inter residuals across 8x8 block edges.
#include "video2/dsp.h"

namespace vexo {
namespace {

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
inline int16_t W(int32_t v) { return static_cast<int16_t>(v); }

// Smooths 8 lines; 'across' steps over the edge (p1 -> p0 -> q0 -> q1), 'along' to the next line.
inline void SmoothResidual(int16_t* q0, ptrdiff_t across, ptrdiff_t along, uint16_t a, uint16_t b) {
  const uint32_t row = SmoothResidualMaskRow(a, b);
  if (row == 0) return;
  const uint16_t* mask = EdgeMaskTable[row];
  for (int i = 0; i < 8; ++i) {
    int16_t* q = q0 + i * along;
    const int16_t p1 = q[-2 * across], p0 = q[-across], s0 = q[0], s1 = q[across];
    const int16_t e = W(s0 - p0);
    const int16_t t4 = static_cast<int16_t>(W(e + 2) >> 2);
    const int16_t t8 = static_cast<int16_t>(W(e + 4) >> 3);
    if (mask[0]) q[-2 * across] = W(p1 + t8);
    if (mask[1]) q[-across] = W(p0 + t4);
    if (mask[2]) q[0] = W(s0 - t4);
    if (mask[3]) q[across] = W(s1 - t8);
  }
}

}  // namespace

void StoreClamped16x8Plain(uint8_t* dst, ptrdiff_t pitch, const int16_t* src, ptrdiff_t srcStride) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) dst[y * pitch + x] = Clamp255(src[y * srcStride + x]);
}

void AddPredictionAndStore16x8Plain(uint8_t* dst, ptrdiff_t pitch, const int16_t* residual,
                                    ptrdiff_t stride, const uint8_t* prediction) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x)
      dst[y * pitch + x] = Clamp255(int32_t(prediction[y * 16 + x]) + residual[y * stride + x]);
}

void SmoothResidualVertical8Plain(int16_t* q0, ptrdiff_t stride, uint16_t a, uint16_t b) {
  SmoothResidual(q0, 1, stride, a, b);
}

void SmoothResidualHorizontal8Plain(int16_t* q0, ptrdiff_t stride, uint16_t a, uint16_t b) {
  SmoothResidual(q0, stride, 1, a, b);
}

}  // namespace vexo
