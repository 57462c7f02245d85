// Destination layouts and the per-copy set-up derived from the movie's colour matrix.
#include <cmath>

#include "pixels/pixel_format.h"

namespace vexo {

namespace {

constexpr PixelFormatDesc kNoFormat = {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}, 0, RowKernelKind::kNone, 0};
// Bytes B, G, R, A: channel 0 is blue.
constexpr PixelFormatDesc kBgra32 = {{{16, 8}, {8, 8}, {0, 8}, {24, 8}}, 4, RowKernelKind::k32, 1};
// Bytes R, G, B, A.
constexpr PixelFormatDesc kRgba32 = {{{0, 8}, {8, 8}, {16, 8}, {24, 8}}, 4, RowKernelKind::k32, 0};
// Bytes A, R, G, B.
constexpr PixelFormatDesc kArgb32 = {{{8, 8}, {16, 8}, {24, 8}, {0, 8}}, 4,
                                     RowKernelKind::k32AlphaFirst, 0};
// 16-bit word: A bit 15, R 10-14, G 5-9, B 0-4.
constexpr PixelFormatDesc kA1r5g5b5 = {{{10, 5}, {5, 5}, {0, 5}, {15, 1}}, 2, RowKernelKind::k16, 0};
// 16-bit word: R 11-15, G 5-10, B 0-4, no alpha.
constexpr PixelFormatDesc kR5g6b5 = {{{11, 5}, {5, 6}, {0, 5}, {0, 0}}, 2, RowKernelKind::k16, 0};

constexpr PixelFormatDesc kFormats[16] = {
    kNoFormat, kNoFormat, kNoFormat, kBgra32,   // 0-3
    kRgba32,   kBgra32,   kRgba32,   kNoFormat, // 4-7
    kA1r5g5b5, kA1r5g5b5, kR5g6b5,   kNoFormat, // 8-11
    kArgb32,   kNoFormat, kNoFormat, kNoFormat, // 12-15
};

// Matrix slots.
enum : uint32_t {
  kCrR = 0, kCrG = 1, kCrB = 2,
  kCbR = 4, kCbG = 5, kCbB = 6,
  kConstR = 8, kConstG = 9, kConstB = 10,
  kYR = 12, kYG = 13, kYB = 14,
};

// Rounds to nearest, halves away from zero, and stores as a 16-bit value. Values outside the
// 16-bit range (only reachable with extreme file matrices) saturate; NaN becomes 0.
int16_t Quantise(float value) {
  if (!(value == value)) return 0;
  const float r = std::round(value);
  if (r >= 32767.0f) return 32767;
  if (r <= -32768.0f) return -32768;
  return static_cast<int16_t>(r);
}

}  // namespace

const PixelFormatDesc& FormatDesc(uint32_t code) { return kFormats[code & VEXO_COPY_FORMAT_MASK]; }

bool BuildCopySetup(const float m[16], uint32_t flags, bool has_alpha, CopySetup* setup) {
  const PixelFormatDesc& desc = FormatDesc(flags);
  const bool red_blue = desc.ExchangeRedBlue != 0;

  // Shape check: equal Y coefficients and one chroma row without a blue term, the other without
  // a red term. A matrix whose cR row lacks the red term has its chroma rows the other way round.
  const bool same_y = m[kYR] == m[kYG] && m[kYG] == m[kYB];
  const bool normal = same_y && m[kCrB] == 0.0f && m[kCbR] == 0.0f;
  const bool exchanged = same_y && !normal && m[kCrR] == 0.0f && m[kCbB] == 0.0f;
  const bool usable = normal || exchanged;

  // Chroma coefficients in the roles of the red-carrying (cr) and blue-carrying (cb) rows.
  const float cr_r = exchanged ? m[kCbR] : m[kCrR];
  const float cr_g = exchanged ? m[kCbG] : m[kCrG];
  const float cb_g = exchanged ? m[kCrG] : m[kCbG];
  const float cb_b = exchanged ? m[kCrB] : m[kCbB];

  // Per output channel: coefficients and constant.
  float c0, c1, c2, c3, k0, k1, k2;
  if (!red_blue) {
    c0 = cr_r; c1 = cr_g; c2 = cb_g; c3 = cb_b;
    k0 = m[kConstR]; k1 = m[kConstG]; k2 = m[kConstB];
  } else {
    c0 = cb_b; c1 = cb_g; c2 = cr_g; c3 = cr_r;
    k0 = m[kConstB]; k1 = m[kConstG]; k2 = m[kConstR];
  }
  float y = m[kYR];

  uint32_t setup_flags = 0;
  if (exchanged != red_blue) setup_flags |= kSetupExchangeChroma;

  if (flags & VEXO_COPY_GREYSCALE) {
    // Chroma taken as its mid value 128 (of 255) and folded into the constants.
    constexpr float kMid = 0.5019608f;
    k0 = k0 + c0 * kMid;
    k1 = k1 + (c1 + c2) * kMid;
    k2 = k2 + c3 * kMid;
    c0 = c1 = c2 = c3 = 0.0f;
    setup_flags |= kSetupGreyscale;
  }
  if (!usable) {
    // Solid colour: channel 0 at its maximum, channels 1 and 2 at 0.
    c0 = c1 = c2 = c3 = 0.0f;
    y = 0.0f;
    k0 = 1.0f; k1 = 0.0f; k2 = 0.0f;
  }

  setup->YCoef = Quantise(y * 4096.0f);
  setup->C0 = Quantise(c0 * 4096.0f);
  setup->C1 = Quantise(c1 * 4096.0f);
  setup->C2 = Quantise(c2 * 4096.0f);
  setup->C3 = Quantise(c3 * 4096.0f);
  const int16_t base[3] = {Quantise(k0 * 2048.0f), Quantise(k1 * 2048.0f), Quantise(k2 * 2048.0f)};

  // 2x2 ordered dither of 0, 1/2, 3/4, 1/4 of the channel's least significant bit.
  for (uint32_t c = 0; c < 3; ++c) {
    const uint32_t colour = red_blue ? 2 - c : c;  // channel 0 is blue when exchanged
    const int s = 9 - int(desc.Channels[colour].Count);
    const int step[2][2] = {{0, 2}, {3, 1}};  // [row parity][x parity]
    for (uint32_t p = 0; p < 2; ++p) {
      for (uint32_t lane = 0; lane < 8; ++lane) {
        const int add = s >= 0 ? step[p][lane & 1] << s : 0;
        setup->Dither[c][p][lane] = static_cast<int16_t>(base[c] + add);
      }
    }
  }
  for (uint32_t i = 0; i < 4; ++i) {
    setup->Shift[i] = static_cast<int16_t>(11 - desc.Channels[i].Count);
    setup->Position[i] = desc.Channels[i].Position;
  }

  if (has_alpha) {
    setup_flags |= kSetupHasAlpha;
    if (flags & VEXO_COPY_LUMA_ALPHA_EXCHANGE) setup_flags |= kSetupExchangeLumaAlpha;
  }
  setup->Kernel = desc.Kernel;
  setup->BytesPerPixel = desc.BytesPerPixel;
  setup->Flags = setup_flags;
  return desc.Kernel != RowKernelKind::kNone;
}

}  // namespace vexo
