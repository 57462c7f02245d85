// Bundle sizes, capacities and the per-row refill of each bundle kind.
#include "video1/bundles.h"

#include <bit>
#include <cstring>

namespace vexo::video1 {
namespace {

inline uint32_t BitLength(uint32_t v) { return uint32_t(std::bit_width(v)); }

// Leaves 15 to 30 spare bytes after the buffer and returns a multiple of 16, so a buffer that
// starts aligned keeps the next one aligned: 592 gives 608, 594 gives 624.
inline uint32_t Reserved(uint32_t size) { return (size + 30) & ~15u; }

}  // namespace

// The field is wide enough for the kind's nominal maximum but can express more than BundleCapacity
// accepts. At width 320, colours use 12 bits (64 * 40 + 511 = 3071), so up to 4095 can be read
// against a capacity of 3072; ChunkCount rejects the excess.
uint32_t BundleCountWidth(BundleKind kind, uint32_t width) {
  const uint32_t b = width / 8;
  switch (kind) {
    case kSubTypes: return BitLength(width / 16 + 511);
    case kColours: return BitLength(64 * b + 511);
    case kPatterns: return BitLength(8 * b + 511);
    case kRuns: return BitLength(48 * b + 511);
    default: return BitLength(b + 511);
  }
}

// Counts entries, not bytes: the DC kinds halve their byte size because each entry is an int16.
uint32_t BundleCapacity(BundleKind kind, uint32_t width) {
  const uint32_t b = width / 8;
  switch (kind) {
    case kSubTypes: return (width / 16 + 527) & ~15u;
    case kColours: return 64 * b + 512;
    case kPatterns: return (8 * b + 527) & ~15u;
    case kIntraDc:
    case kInterDc: return ((2 * b + 1039) & ~15u) / 2;
    case kRuns: return 48 * b + 512;
    default: return (b + 527) & ~15u;
  }
}

// For a plane no wider than lumaWidth, each size covers that plane's capacity in bytes. The two
// offset buffers must stay equally large, because TakeOffsets indexes both with the y-offset
// position.
void FirstGenBundleSizes(uint32_t lumaWidth, uint32_t sizes[kBundleCount]) {
  const uint32_t w = (lumaWidth + 15) & ~15u, w8 = w / 8;
  sizes[kBlockTypes] = sizes[kXOffsets] = sizes[kYOffsets] = (w8 + 527) & ~15u;
  sizes[kSubTypes] = (w / 16 + 527) & ~15u;
  sizes[kColours] = 64 * w8 + 576;
  sizes[kPatterns] = ((8 * w8 + 527) & ~15u) + 8;
  sizes[kIntraDc] = sizes[kInterDc] = (2 * w8 + 1039) & ~15u;
  sizes[kRuns] = 48 * w8 + 576;
}

size_t FirstGenScratchSize(uint32_t lumaWidth) {
  uint32_t sizes[kBundleCount];
  FirstGenBundleSizes(lumaWidth, sizes);
  size_t total = 16;  // room to align the first buffer
  for (uint32_t s : sizes) total += Reserved(s);
  return total;
}

void PlaneBundles::Start(uint8_t* scratch, const uint32_t* sizes, uint32_t width, bool old_colours,
                         bool revision_k) {
  // Skips 0 to 15 bytes: an address ending in 4 moves up by 12, an aligned one stays put.
  uint8_t* at = scratch + ((16 - (reinterpret_cast<uintptr_t>(scratch) & 15)) & 15);
  for (uint32_t k = 0; k < kBundleCount; ++k) {
    Bundle& x = b[k];
    x.bytes = at;
    at += Reserved(sizes[k]);
    // Equal positions make every bundle due at the first Refill.
    x.read = x.end = 0;
    x.capacity = BundleCapacity(BundleKind(k), width);
    x.countWidth = BundleCountWidth(BundleKind(k), width);
    x.closed = false;
  }
  for (BundleKind k : {kBlockTypes, kSubTypes, kXOffsets}) std::memset(b[k].bytes, 0, sizes[k]);
  colourContext = 0;
  oldColours = old_colours;
  revisionK = revision_k;
}

void PlaneBundles::ReadDescriptions(WordReader& r) {
  ReadCodeDescription(r, blockTypes);
  ReadCodeDescription(r, subTypes);
  for (CodeDescription& d : colourHigh) ReadCodeDescription(r, d);
  ReadCodeDescription(r, colourLow);
  ReadCodeDescription(r, patterns);
  ReadCodeDescription(r, xOffsets);
  ReadCodeDescription(r, yOffsets);
  ReadCodeDescription(r, runs);
}

namespace {

// The equal positions make later takes yield 0, and the flag stops Refill from reading another
// chunk for this bundle.
inline void Close(Bundle& x) {
  x.closed = true;
  x.read = x.end = 0;
}

// Reads a chunk header; returns the entry count, or 0 after closing the bundle.
uint32_t ChunkCount(WordReader& r, Bundle& x, uint32_t key) {
  const uint32_t n = ReadBits(r, x.countWidth) ^ key;
  if (n == 0 || n > x.capacity) {
    Close(x);
    return 0;
  }
  // The whole chunk is exposed before its entries are read, so a refill that runs out of data has
  // to call Close to withdraw it.
  x.read = 0;
  x.end = n;
  return n;
}

// Block types and sub-block types: one repeated 4-bit value, or symbols below 12 with repeat
// codes 12..15 for the last value.
void RefillTypes(WordReader& r, Bundle& x, const CodeDescription& d, uint32_t key) {
  const uint32_t n = ChunkCount(r, x, key);
  if (n == 0) return;
  if (ReadBit(r)) {
    // This value bypasses the symbol code, so 12..15 are stored as types here and do not act as
    // repeats.
    std::memset(x.bytes, int(ReadBits(r, 4)), n);
    return;
  }
  // A repeat code ahead of any plain symbol repeats type 0.
  uint32_t last = 0;
  for (uint32_t i = 0; i < n;) {
    if (SymbolPastDataEnd(r, d.code)) return Close(x);
    const uint32_t s = ReadSymbol(r, d);
    if (s < 12) {
      x.bytes[i++] = uint8_t(s);
      last = s;
      continue;
    }
    const uint32_t repeat = kRepeatCounts[s - 12];
    // With n = 10 and i = 4, symbol 14 asks for 12 entries where 6 remain, so entries 4..9 keep
    // their old contents. The bundle stays open and still hands them out.
    if (repeat > n - i) return;  // the chunk ends; the entries not written stay as they were
    std::memset(x.bytes + i, int(last), repeat);
    i += repeat;
  }
}

// One signed offset or a whole chunk of them.
void RefillOffsets(WordReader& r, Bundle& x, const CodeDescription& d) {
  const uint32_t n = ChunkCount(r, x, 0);
  if (n == 0) return;
  // Zero has no sign bit, so one must not be read for it. Offsets span -15..15; -5 is stored as
  // 251 and TakeOffsets casts it back.
  auto signed_value = [&](uint32_t v) { return int8_t(v != 0 && ReadBit(r) ? -int32_t(v) : int32_t(v)); };
  if (ReadBit(r)) {
    std::memset(x.bytes, uint8_t(signed_value(ReadBits(r, 4))), n);
    return;
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (SymbolPastDataEnd(r, d.code)) return Close(x);
    x.bytes[i] = uint8_t(signed_value(ReadSymbol(r, d)));
  }
}

// Entries are run lengths less one: ReadRuns adds 1, so 0..15 mean 1..16.
void RefillRuns(WordReader& r, Bundle& x, const CodeDescription& d) {
  const uint32_t n = ChunkCount(r, x, 0);
  if (n == 0) return;
  if (ReadBit(r)) {
    std::memset(x.bytes, int(ReadBits(r, 4)), n);
    return;
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (SymbolPastDataEnd(r, d.code)) return Close(x);
    x.bytes[i] = uint8_t(ReadSymbol(r, d));
  }
}

// Each entry is two symbols, low nibble first: 5 then 12 gives 197. This kind has no whole-chunk
// repeat bit.
void RefillPatterns(WordReader& r, Bundle& x, const CodeDescription& d) {
  const uint32_t n = ChunkCount(r, x, 0);
  for (uint32_t i = 0; i < n; ++i) {
    if (SymbolPastDataEnd(r, d.code)) return Close(x);
    const uint32_t low = ReadSymbol(r, d);
    if (SymbolPastDataEnd(r, d.code)) return Close(x);
    x.bytes[i] = uint8_t(low + 16 * ReadSymbol(r, d));
  }
}

// DC values: the first in full, the rest in groups of up to 8 sharing a delta width.
void RefillDc(WordReader& r, Bundle& x, bool is_signed) {
  const uint32_t n = ChunkCount(r, x, 0);
  if (n == 0) return;
  int16_t* values = reinterpret_cast<int16_t*>(x.bytes);
  int32_t previous;
  if (is_signed) {
    const uint32_t magnitude = ReadBits(r, 10);
    previous = magnitude != 0 && ReadBit(r) ? -int32_t(magnitude) : int32_t(magnitude);
  } else {
    previous = int32_t(ReadBits(r, 11));
  }
  values[0] = int16_t(previous);
  for (uint32_t i = 1; i < n;) {
    if (r.count < 4 && PastDataEnd(r)) return Close(x);
    const uint32_t width = ReadBits(r, 4);
    // The first value is already stored, so n = 12 leaves groups of 8 and 3.
    const uint32_t group = n - i < 8 ? n - i : 8;
    for (uint32_t j = 0; j < group; ++j, ++i) {
      // Width 0 spends no further bits and repeats the previous value across the group.
      if (width != 0) {
        const uint32_t delta = ReadBits(r, width);
        // The sum wraps to 16 bits before it becomes the next base: 30000 + 10000 continues from
        // -25536.
        previous = int16_t(delta != 0 && ReadBit(r) ? previous - int32_t(delta) : previous + int32_t(delta));
      }
      values[i] = int16_t(previous);
    }
  }
}

}  // namespace

// The bundles share one bit stream, so this order is part of the format. A bundle with entries
// left over from earlier rows reads nothing, not even a count.
void PlaneBundles::Refill(WordReader& r) {
  const uint32_t key = revisionK ? kRevisionKCountKey : 0;
  auto due = [&](BundleKind k) { return !b[k].closed && b[k].read >= b[k].end; };
  if (due(kBlockTypes)) RefillTypes(r, b[kBlockTypes], blockTypes, key);
  if (due(kSubTypes)) RefillTypes(r, b[kSubTypes], subTypes, key);
  if (due(kColours)) {
    Bundle& x = b[kColours];
    const uint32_t n = ChunkCount(r, x, 0);
    if (n != 0) {
      const bool repeat = ReadBit(r);
      for (uint32_t i = 0; i < (repeat ? 1 : n); ++i) {
        // The previous high nibble selects the code for the next one, so the high symbol is
        // decoded first and colourContext changes only once both halves are read.
        const CodeDescription& high = colourHigh[colourContext];
        if (SymbolPastDataEnd(r, high.code)) {
          Close(x);
          break;
        }
        const uint32_t h = ReadSymbol(r, high);
        if (SymbolPastDataEnd(r, colourLow.code)) {
          Close(x);
          break;
        }
        const uint32_t l = ReadSymbol(r, colourLow);
        colourContext = h;
        uint32_t v = l + 16 * h;
        if (oldColours) {
          // Treats v as a sign and 7-bit magnitude around 128: 0x05 becomes 133 and 0x85 becomes
          // 123, so results span 1..255.
          const uint32_t m = v & 127;
          v = h < 8 ? 128 + m : 128 - m;
        }
        x.bytes[i] = uint8_t(v);
      }
      if (repeat && !x.closed) std::memset(x.bytes + 1, x.bytes[0], n - 1);
    }
  }
  if (due(kPatterns)) RefillPatterns(r, b[kPatterns], patterns);
  if (due(kXOffsets)) RefillOffsets(r, b[kXOffsets], xOffsets);
  if (due(kYOffsets)) RefillOffsets(r, b[kYOffsets], yOffsets);
  if (due(kIntraDc)) RefillDc(r, b[kIntraDc], false);
  if (due(kInterDc)) RefillDc(r, b[kInterDc], true);
  if (due(kRuns)) RefillRuns(r, b[kRuns], runs);
}

}  // namespace vexo::video1
