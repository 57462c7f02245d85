// Coefficient sets of a block: coded numbers, band scales and runs, in both variants. Every
// read goes through the bounded bit reader; the reading-limit checks decide which coefficients
// are kept when a block is damaged or truncated.
#include <cmath>
#include <cstring>

#include "audio/audio_internal.h"
#include "runtime/load_le.h"

namespace vexo {

const uint8_t kAudioRunUnits[16] = {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 32, 64};

namespace {

constexpr uint32_t kMaxScaleIndex = 95;

struct ScaleTable {
  float Value[kMaxScaleIndex + 1];
  ScaleTable() {
    for (uint32_t i = 0; i <= kMaxScaleIndex; ++i) Value[i] = float(std::pow(10.0, 0.0664 * i));
  }
};

const ScaleTable& Scales() {
  static const ScaleTable table;
  return table;
}

// Eight bytes at `byte` as a little-endian word; bytes at or past the limit read as zero.
inline uint64_t LoadWord(const AudioBitReader& br, size_t byte) {
  uint64_t v = 0;
  const size_t readable = br.LimitOffset < br.ReadableOffset ? br.LimitOffset : br.ReadableOffset;
  if (byte + 8 <= readable) return LoadLe64(br.Base + byte);
  for (size_t i = 0; i < 8 && byte + i < readable; ++i)
    v |= uint64_t(br.Base[byte + i]) << (8 * i);
  return v;
}

// The next `bits` (1..32) bits, least significant first.
inline uint32_t ReadBits(AudioBitReader& br, uint32_t bits) {
  const uint64_t word = LoadWord(br, br.Pos >> 3) >> (br.Pos & 7);
  br.Pos += bits;
  return uint32_t(word & ((uint64_t(1) << bits) - 1));
}

// 29-bit coded number: exponent (5 bits), mantissa (23 bits), sign; m * 2^(e - 23).
inline float ReadCoded(AudioBitReader& br) {
  const uint32_t v = ReadBits(br, 29);
  const float magnitude = std::ldexp(float((v >> 5) & 0x7FFFFFu), int(v & 31u) - 23);
  return (v >> 28) ? -magnitude : magnitude;
}

// Length of the run whose header is next; also returns the width.
inline uint32_t ReadRunHeader(AudioBitReader& br, uint32_t* width) {
  uint32_t length = 8;
  if (ReadBits(br, 1)) length = 8u * kAudioRunUnits[ReadBits(br, 4)];
  *width = ReadBits(br, 4);
  return length;
}

// One reading-limit check: the estimated end (in bytes from the block start) must not lie past
// the limit. Margins are recorded until the first failure (after it the reader is unreliable).
inline bool CheckLimit(const AudioBitReader& br, size_t estimated_end, AudioCheckStats* stats) {
  const bool ok = estimated_end <= br.LimitOffset;
  if (stats) {
    if (stats->Failures == 0) {
      const int64_t margin = int64_t(br.LimitOffset) - int64_t(estimated_end);
      if (margin < stats->WorstMargin) stats->WorstMargin = margin;
    }
    if (!ok) ++stats->Failures;
  }
  return ok;
}

inline void ReadBandScales(AudioBitReader& br, uint32_t bands, uint32_t bits, float* scale) {
  const ScaleTable& t = Scales();
  for (uint32_t b = 0; b < bands; ++b) {
    uint32_t index = ReadBits(br, bits);
    if (index > kMaxScaleIndex) index = kMaxScaleIndex;
    scale[b] = t.Value[index];
  }
}

inline void Zero(float* x, uint32_t from, uint32_t to) {
  if (to > from) std::memset(x + from, 0, (to - from) * sizeof(float));
}

}  // namespace

float AudioBandScale(uint32_t index) {
  return Scales().Value[index > kMaxScaleIndex ? kMaxScaleIndex : index];
}

bool DecodeCoefficientsA(float* x, uint32_t h, uint32_t bands, const uint32_t* edges,
                         AudioBitReader& br, AudioCheckStats* stats) {
  const size_t set_start = br.Pos;
  float scale[kAudioMaxBands];
  x[0] = ReadCoded(br);
  x[1] = ReadCoded(br);
  ReadBandScales(br, bands, 8, scale);
  uint32_t k = 2, band = 0;
  while (k < h) {
    uint32_t width;
    const uint32_t length = ReadRunHeader(br, &width);
    const uint32_t e = k + length < h ? k + length : h;
    if (width == 0) {
      Zero(x, k, e);
      k = e;
      continue;
    }
    // The run may need (count * (width + 1) + 9) / 8 bytes, counted from the first byte that a
    // 64-bit refilling reader has not yet taken in; such a reader holds at most 9 bytes beyond
    // the current byte, and the check assumes that worst case.
    const size_t need = (size_t(e - k) * (width + 1) + 9) / 8;
    if (!CheckLimit(br, (br.Pos >> 3) + 9 + need, stats)) {
      Zero(x, k, h);
      br.Pos = set_start;
      return false;
    }
    for (; k < e; ++k) {
      while (k >= 2 * edges[band]) ++band;
      const uint32_t a = ReadBits(br, width);
      float v = 0.0f;
      if (a) {
        v = float(a) * scale[band - 1];
        if (ReadBits(br, 1)) v = -v;
      }
      x[k] = v;
    }
  }
  return true;
}

bool DecodeCoefficientsB(float* x, uint32_t h, uint32_t bands, const uint32_t* edges,
                         AudioBitReader& br, AudioCheckStats* stats) {
  const size_t set_start = br.Pos;
  if (!CheckLimit(br, (br.Pos + 58 + 8 * size_t(bands)) >> 3, stats)) {
    Zero(x, 0, h);
    return false;
  }
  float scale[kAudioMaxBands];
  x[0] = ReadCoded(br);
  x[1] = ReadCoded(br);
  ReadBandScales(br, bands, 7, scale);
  uint32_t k = 2, band = 0;
  while (k < h) {
    if (!CheckLimit(br, (br.Pos + 9) >> 3, stats)) {
      Zero(x, 0, h);
      br.Pos = set_start;
      return false;
    }
    uint32_t width;
    const uint32_t length = ReadRunHeader(br, &width);
    const uint32_t e = k + length < h ? k + length : h;
    if (width == 0) {
      Zero(x, k, e);
      k = e;
      continue;
    }
    const uint32_t count = e - k;
    const size_t magnitudes_end = br.Pos + size_t(count) * width;
    if (!CheckLimit(br, (magnitudes_end + count) >> 3, stats) ||
        !CheckLimit(br, (magnitudes_end >> 3) + 2, stats)) {
      Zero(x, 0, h);
      br.Pos = set_start;
      return false;
    }
    for (uint32_t i = k; i < e; ++i) x[i] = float(ReadBits(br, width));
    for (uint32_t i = k; i < e; ++i)
      if (x[i] != 0.0f && ReadBits(br, 1)) x[i] = -x[i];
    for (; k < e; ++k) {
      while (k >= 2 * edges[band]) ++band;
      x[k] *= scale[band - 1];
    }
  }
  return true;
}

}  // namespace vexo
