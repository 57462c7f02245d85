// A frame's planes (or a rectangle of them) into a caller-owned buffer of packed RGB pixels.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "pixels/copy.h"
#include "pixels/pixel_format.h"
#include "runtime/cpu.h"

namespace vexo {

namespace {

inline int16_t ColumnV(const uint8_t* near, const uint8_t* far, uint32_t col) {
  return static_cast<int16_t>(3 * near[col] + far[col]);
}

// `count` samples from `src` (0 < have <= count of them inside the frame), the last one repeated.
inline void RepeatEdge(uint8_t* dest, const uint8_t* src, uint32_t have, uint32_t count) {
  std::memcpy(dest, src, have);
  std::memset(dest + have, src[have - 1], count - have);
}

}  // namespace

void CopyFramePixels(const CopyFrame& frame, const CopySetup& setup, RowKernel kernel,
                     uint8_t* dest, ptrdiff_t pitch, uint32_t x0, uint32_t y0, uint32_t w,
                     uint32_t h) {
  if (w == 0 || h == 0 || kernel == nullptr) return;
  const uint32_t fw = frame.Width;
  const uint32_t last_col = (fw + 1) / 2 - 1;
  const uint32_t chroma_rows = (frame.Height + 1) / 2;
  const uint32_t bpp = setup.BytesPerPixel;
  const bool grey = (setup.Flags & kSetupGreyscale) != 0;

  // An odd start converts from the even pixel before it and drops that pixel.
  const uint32_t skip_first = x0 & 1;
  x0 -= skip_first;
  w += skip_first;

  // Whole groups are read straight from the planes; the tail is converted from a scratch group
  // whose samples past the frame edge repeat the last sample. A rectangle that touches the right
  // edge always ends in a tail, since its last odd pixel's right chroma neighbour lies outside.
  uint32_t groups, tail;
  if (x0 + w < fw) {
    groups = w / 16;
    tail = w % 16;
  } else {
    groups = (w - 1) / 16;
    tail = (w - 1) % 16 + 1;
  }
  const uint32_t col0 = x0 / 2;
  const uint32_t tail_x = x0 + 16 * groups;
  const uint32_t tail_col = tail_x / 2;

  alignas(32) uint8_t scratch_out[64];
  alignas(16) uint8_t scratch_luma[16];
  alignas(16) uint8_t scratch_alpha[16];
  alignas(16) uint8_t scratch_chroma[2][2][16];  // [plane][near, far][column]

  for (uint32_t r = 0; r < h; ++r) {
    const uint32_t y = y0 + r;
    const uint32_t parity = y & 1;
    uint8_t* out = dest + ptrdiff_t(r) * pitch;

    const uint8_t* luma_row = frame.Luma.Data + size_t(y) * frame.Luma.Pitch;
    const uint8_t* alpha_row =
        frame.Alpha.Data ? frame.Alpha.Data + size_t(y) * frame.Alpha.Pitch : nullptr;
    const uint8_t* near_row[2] = {nullptr, nullptr};
    const uint8_t* far_row[2] = {nullptr, nullptr};
    if (!grey) {
      const uint32_t c = y / 2;
      uint32_t f = c;
      if (parity) {
        if (c + 1 < chroma_rows) f = c + 1;
      } else if (y >= 2) {
        f = c - 1;
      }
      for (uint32_t p = 0; p < 2; ++p) {
        near_row[p] = frame.Chroma[p].Data + size_t(c) * frame.Chroma[p].Pitch;
        far_row[p] = frame.Chroma[p].Data + size_t(f) * frame.Chroma[p].Pitch;
      }
    }

    RowInput in;
    in.Luma = luma_row + x0;
    in.Alpha = alpha_row ? alpha_row + x0 : nullptr;
    const uint32_t left_col = col0 > 0 ? col0 - 1 : 0;
    for (uint32_t p = 0; p < 2; ++p) {
      in.Near[p] = grey ? nullptr : near_row[p] + col0;
      in.Far[p] = grey ? nullptr : far_row[p] + col0;
      in.Left[p] = grey ? int16_t(0) : ColumnV(near_row[p], far_row[p], left_col);
    }

    uint32_t done = 0;  // whole groups converted
    if (skip_first && groups > 0) {
      kernel(setup, in, parity, scratch_out, 1);
      std::memcpy(out, scratch_out + bpp, 15 * bpp);
      out += 15 * bpp;
      done = 1;
      in.Luma += 16;
      if (in.Alpha) in.Alpha += 16;
      for (uint32_t p = 0; p < 2; ++p) {
        if (grey) continue;
        in.Near[p] += 8;
        in.Far[p] += 8;
        in.Left[p] = ColumnV(near_row[p], far_row[p], col0 + 7);
      }
    }
    if (groups > done) {
      kernel(setup, in, parity, out, groups - done);
      out += size_t(groups - done) * 16 * bpp;
    }
    if (tail == 0) continue;

    // Tail: a group whose samples past the frame edge repeat the last sample. Samples inside the
    // frame are read in place where the group lies wholly inside (only its right chroma
    // neighbour is outside), else copied to scratch with the repeats.
    const uint32_t luma_in = std::min(16u, fw - tail_x);
    const uint32_t chroma_in = std::min(9u, last_col + 1 - tail_col);
    RowInput t;
    if (luma_in == 16) {
      t.Luma = luma_row + tail_x;
      t.Alpha = alpha_row ? alpha_row + tail_x : nullptr;
    } else {
      RepeatEdge(scratch_luma, luma_row + tail_x, luma_in, 16);
      if (alpha_row) RepeatEdge(scratch_alpha, alpha_row + tail_x, luma_in, 16);
      t.Luma = scratch_luma;
      t.Alpha = alpha_row ? scratch_alpha : nullptr;
    }
    for (uint32_t p = 0; p < 2; ++p) {
      if (grey) {
        t.Near[p] = t.Far[p] = nullptr;
        t.Left[p] = 0;
        continue;
      }
      RepeatEdge(scratch_chroma[p][0], near_row[p] + tail_col, chroma_in, 9);
      RepeatEdge(scratch_chroma[p][1], far_row[p] + tail_col, chroma_in, 9);
      t.Near[p] = scratch_chroma[p][0];
      t.Far[p] = scratch_chroma[p][1];
      t.Left[p] = ColumnV(near_row[p], far_row[p], tail_col > 0 ? tail_col - 1 : 0);
    }
    const uint32_t drop = (skip_first && groups == 0) ? 1 : 0;
    if (tail == 16 && drop == 0) {
      kernel(setup, t, parity, out, 1);
    } else {
      kernel(setup, t, parity, scratch_out, 1);
      std::memcpy(out, scratch_out + drop * bpp, (tail - drop) * bpp);
    }
  }
}

void CopyPlanesToBuffer(const CopyRequest& r) {
  const VexoPlane* planes = r.Planes;
  const bool has_alpha = planes[VEXO_PLANE_ALPHA].Data != nullptr;
  CopySetup setup;
  BuildCopySetup(r.Matrix, r.Flags, has_alpha, &setup);
  if (setup.Kernel == RowKernelKind::kNone) return;
  PixelKernels kernels;
  InitPixelKernels(kernels, CpuFlags());
  const RowKernel kernel = SelectRowKernel(kernels, setup.Kernel);
  if (kernel == nullptr) return;

  // Keep the copy inside the buffer the caller described: DestHeight rows of |pitch| bytes.
  const uint32_t bpp = setup.BytesPerPixel;
  const uint64_t row_bytes = r.DestPitch < 0 ? uint64_t(-int64_t(r.DestPitch)) : uint64_t(r.DestPitch);
  const uint64_t row_pixels = row_bytes / bpp;
  if (r.DestY >= r.DestHeight || r.DestX >= row_pixels) return;
  const uint32_t height = uint32_t(std::min<uint64_t>(r.SrcHeight, r.DestHeight - r.DestY));
  const uint32_t width = uint32_t(std::min<uint64_t>(r.SrcWidth, row_pixels - r.DestX));

  // A bottom-up buffer: row k of the copy lands in buffer row (DestHeight - 1 - DestY - k).
  int64_t start = int64_t(r.DestX) * bpp;
  if (r.DestPitch < 0) {
    start += int64_t(r.DestHeight - 1 - r.DestY) * int64_t(row_bytes);
  } else {
    start += int64_t(r.DestY) * r.DestPitch;
  }

  CopyFrame frame;
  frame.Width = r.Width;
  frame.Height = r.Height;
  const bool exchange_luma = (setup.Flags & kSetupExchangeLumaAlpha) != 0;
  const bool exchange_chroma = (setup.Flags & kSetupExchangeChroma) != 0;
  frame.Luma = planes[exchange_luma ? VEXO_PLANE_ALPHA : VEXO_PLANE_Y];
  frame.Alpha = has_alpha ? planes[exchange_luma ? VEXO_PLANE_Y : VEXO_PLANE_ALPHA] : VexoPlane{};
  frame.Chroma[0] = planes[exchange_chroma ? VEXO_PLANE_CB : VEXO_PLANE_CR];
  frame.Chroma[1] = planes[exchange_chroma ? VEXO_PLANE_CR : VEXO_PLANE_CB];
  CopyFramePixels(frame, setup, kernel, r.Dest + start, r.DestPitch, r.SrcX, r.SrcY, width, height);
}

}  // namespace vexo
