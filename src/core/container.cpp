// The movie container: revisions, header checks, extra header block, colour matrix, track table,
// frame index expansion and the peak one-second size.
#include "core/container.h"

#include <cstring>

#include "runtime/load_le.h"

namespace vexo {

namespace {

// Turns the raw bytes of a movie's header, colour block, track table and frame index into checked
// values and the fields of a Movie record. The revision table steers the rest: the marker decides
// whether an extra block exists, which flags are forced and which colour matrix applies. Header
// bytes are parsed, then normalised and range-checked, and only a checked header should reach
// FillMovieFromHeader. That call sets the counts, flags, ring size and file end on which the
// colour, track table and frame index steps rely. Nothing here allocates or locks, and the
// key-frame search works on the expanded index alone.
void StoreU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
// The cast brings back the sign: bytes FF FF load as 65535 and become -1.
int16_t LoadI16(const uint8_t* p) { return int16_t(LoadLe16(p)); }

constexpr Generation k1 = Generation::kFirst;
constexpr Generation k2 = Generation::kSecond;
constexpr SliceLayout kNone = SliceLayout::kNone;
constexpr SliceLayout kTwo = SliceLayout::kTwoUnrounded;
constexpr SliceLayout kHalves = SliceLayout::kTwoHalves;
constexpr SliceLayout kCounted = SliceLayout::kCounted;

}  // namespace

//                                marker              gen extra  whole  swap   gpu    slices
const RevisionInfo kRevisions[13] = {
    {Magic('V', 'X', 'O', 'f'), k1, false, true, true, false, kNone},
    {Magic('V', 'X', 'O', 'g'), k1, false, true, true, false, kNone},
    {Magic('V', 'X', 'O', 'h'), k1, false, true, false, false, kNone},
    {Magic('V', 'X', 'O', 'i'), k1, false, false, false, false, kNone},
    {Magic('V', 'X', 'O', 'k'), k1, true, false, false, false, kNone},
    {Magic('V', 'X', '2', 'f'), k2, false, false, false, false, kTwo},
    {Magic('V', 'X', '2', 'g'), k2, false, false, false, true, kHalves},
    {Magic('V', 'X', '2', 'h'), k2, false, false, false, true, kCounted},
    {Magic('V', 'X', '2', 'i'), k2, true, false, false, true, kCounted},
    {Magic('V', 'X', '2', 'j'), k2, true, false, false, true, kCounted},
    {Magic('V', 'X', '2', 'k'), k2, true, false, false, true, kCounted},
    {Magic('V', 'X', '2', 'm'), k2, true, false, false, true, kCounted},
    {Magic('V', 'X', '2', 'n'), k2, true, false, false, true, kCounted},
};

// The whole four-byte marker must match, so a known prefix with an unlisted letter gives null. The
// result points into the constant table and is not to be freed.
const RevisionInfo* FindRevision(uint32_t marker) {
  for (const RevisionInfo& r : kRevisions) {
    if (r.Marker == marker) return &r;
  }
  return nullptr;
}

Generation RevisionGeneration(uint32_t marker) {
  const RevisionInfo* r = FindRevision(marker);
  return r ? r->Gen : Generation::kUnknown;
}
bool IsFirstGeneration(uint32_t marker) { return RevisionGeneration(marker) == Generation::kFirst; }
bool IsSecondGeneration(uint32_t marker) { return RevisionGeneration(marker) == Generation::kSecond; }
bool RevisionHasExtraBlock(uint32_t marker) {
  const RevisionInfo* r = FindRevision(marker);
  return r && r->ExtraHeaderBlock;
}
bool RevisionWholeFramesOnly(uint32_t marker) {
  const RevisionInfo* r = FindRevision(marker);
  return r && r->WholeFramesOnly;
}
bool RevisionChromaSwap(uint32_t marker) {
  const RevisionInfo* r = FindRevision(marker);
  return r && r->ChromaSwap;
}
bool RevisionSupportsGpuData(uint32_t marker) {
  const RevisionInfo* r = FindRevision(marker);
  return r && r->GpuData;
}
// An unknown marker and a first-generation one both give kNone, so this result alone cannot tell
// them apart.
SliceLayout RevisionSliceLayout(uint32_t marker) {
  const RevisionInfo* r = FindRevision(marker);
  return r ? r->Slices : SliceLayout::kNone;
}

// ---------------------------------------------------------------------------------------------

ContainerHeader ParseHeader(const uint8_t* bytes) {
  ContainerHeader h;
  h.Magic = LoadLe32(bytes + 0);
  h.FileSize = LoadLe32(bytes + 4);
  h.FrameCount = LoadLe32(bytes + 8);
  h.MaxPacketSize = LoadLe32(bytes + 12);
  h.IndexCapacity = LoadLe32(bytes + 16);
  h.Width = LoadLe32(bytes + 20);
  h.Height = LoadLe32(bytes + 24);
  h.FrameRate = LoadLe32(bytes + 28);
  h.FrameRateDivisor = LoadLe32(bytes + 32);
  h.HeaderFlags = LoadLe32(bytes + 36);
  h.TrackCount = LoadLe32(bytes + 40);
  return h;
}

// Writes the fields as they stand. A header that has been through CheckHeader therefore stores its
// normalised width, height and track count, not the words first read.
void StoreHeader(const ContainerHeader& h, uint8_t* bytes) {
  StoreU32(bytes + 0, h.Magic);
  StoreU32(bytes + 4, h.FileSize);
  StoreU32(bytes + 8, h.FrameCount);
  StoreU32(bytes + 12, h.MaxPacketSize);
  StoreU32(bytes + 16, h.IndexCapacity);
  StoreU32(bytes + 20, h.Width);
  StoreU32(bytes + 24, h.Height);
  StoreU32(bytes + 28, h.FrameRate);
  StoreU32(bytes + 32, h.FrameRateDivisor);
  StoreU32(bytes + 36, h.HeaderFlags);
  StoreU32(bytes + 40, h.TrackCount);
}

const char* HeaderStatusMessage(HeaderStatus status) {
  switch (status) {
    case HeaderStatus::kOk: return "";
    case HeaderStatus::kNotVexo: return "Not a Vexo file.";
    case HeaderStatus::kNoFrames: return "The file doesn't contain any compressed frames yet.";
    case HeaderStatus::kCorrupt: return "The file has a corrupt header.";
  }
  // Reached only by a value outside the four enumerators, which is reported as corruption.
  return "The file has a corrupt header.";
}

HeaderStatus CheckHeader(ContainerHeader* h, bool read_complete) {
  // The sum wraps at 32 bits: 0x81000010 becomes 16, while -16 becomes 0x7EFFFFF0 and later fails
  // the dimension limit. This runs before the marker test, so even a kNotVexo header can come back
  // with its height changed.
  if (int32_t(h->Height) < 0) h->Height += 0x7F000000u;
  if (!read_complete || FindRevision(h->Magic) == nullptr) return HeaderStatus::kNotVexo;
  // Must precede the range check, or the ignored bit alone would exceed the track limit:
  // 0x40000002 counts as 2 tracks.
  h->TrackCount &= ~kTrackCountIgnoredBit;
  if (h->FrameCount == 0) return HeaderStatus::kNoFrames;
  // Unsigned negation avoids signed overflow: 0xFFFFFF80 becomes 128. 0x80000000 maps to itself
  // and is then refused by the unsigned width limit.
  if (int32_t(h->Width) < 0) h->Width = 0u - h->Width;
  // The first two tests together also cap FrameCount at kMaxIndexCapacity, which bounds the index
  // sizes computed later. The non-zero rate and divisor are needed by the divisions that follow.
  if (h->IndexCapacity < h->FrameCount || h->IndexCapacity > kMaxIndexCapacity ||
      h->TrackCount > kMaxTrackCount || h->Width > kMaxFrameDimension ||
      h->Height > kMaxFrameDimension || h->FrameRate == 0 || h->FrameRateDivisor == 0) {
    return HeaderStatus::kCorrupt;
  }
  return HeaderStatus::kOk;
}

HeaderStatus ReadHeader(const uint8_t* bytes, size_t size, ContainerHeader* header) {
  uint8_t copy[kHeaderSize] = {};
  const bool complete = bytes != nullptr && size >= kHeaderSize;
  // Short input is copied over a zeroed buffer, so ParseHeader can still read all 44 bytes. The
  // caller gets the partial fields, but the status is then kNotVexo whatever they hold.
  if (bytes != nullptr) std::memcpy(copy, bytes, complete ? kHeaderSize : size);
  *header = ParseHeader(copy);
  return CheckHeader(header, complete);
}

// ---------------------------------------------------------------------------------------------

uint32_t EffectiveOpenFlags(uint32_t caller_flags, uint32_t header_flags, uint32_t marker) {
  uint32_t flags = caller_flags;
  if (flags & 0x100u) {
    flags &= ~0x100u;
    flags |= VEXO_OPEN_NO_FRAME_BUFFERS;
  }
  // The slice-count code must be the file's: the seam buffer and the decoder both use it.
  flags &= ~VEXO_OPEN_SLICE_CODE_MASK;
  // Only the slice code was cleared beforehand. A caller's full-range bit 0x10 thus survives when
  // the file lacks it, and a file's bit cannot be turned off by the caller.
  flags |= header_flags & kHeaderCopiedToOpenFlags;
  if (!(header_flags & kHeaderAlpha)) flags &= ~VEXO_OPEN_ALPHA;
  if (header_flags & kHeaderFifthPlane) {
    flags |= VEXO_OPEN_FIFTH_PLANE;
  } else {
    flags &= ~VEXO_OPEN_FIFTH_PLANE;
  }
  // Only sets the bit: for other revisions the caller's own choice stands.
  if (RevisionWholeFramesOnly(marker)) flags |= VEXO_OPEN_WHOLE_FRAMES;
  return flags;
}

uint32_t ExtraHeaderBlockSize(uint32_t marker, uint32_t header_flags) {
  if (!RevisionHasExtraBlock(marker)) return 0;
  // For example, flags 0x02000004 give 4 * 2 + 4 = 12, plus 12 for the colour block, so 24 bytes.
  // The count is one byte wide, so the total never exceeds 4 * 255 + 4 + 24 = 1048.
  uint32_t size = 4 * (header_flags >> 24) + 4;
  // The fifth-plane bit wins when both colour bits are set. BuildColourMatrix keeps the same
  // precedence, and the two must agree on the block's length.
  if (header_flags & kHeaderFifthPlane) {
    size += 12;
  } else if (header_flags & kHeaderColour12) {
    size += 24;
  }
  return size;
}

uint64_t TrackTableAndIndexSize(uint32_t track_count, uint32_t index_capacity) {
  // The extra 4 bytes are the closing index entry that marks the end of the last frame. At the
  // header limits, 256 tracks and 1000000 entries, this gives 4003076 bytes.
  return 12ull * track_count + 4ull * index_capacity + 4;
}

uint32_t RingSizeFor(uint32_t rate, uint32_t divisor) {
  if (divisor == 0) return 1;
  // 64-bit sum: a rate near 2^32 must not wrap to a tiny ring.
  const uint64_t r = (uint64_t(rate) + divisor / 2) / divisor;
  // A rate below half a frame per second rounds to 0 and is raised to 1: 1/3 gives (1 + 1) / 3 =
  // 0. By contrast 30000/1001 gives 30500 / 1001 = 30.
  if (r == 0) return 1;
  return r > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(r);
}

void FillMovieFromHeader(Movie* m, const ContainerHeader& h, uint32_t effective_flags,
                         uint32_t rate_override, uint32_t rate_override_divisor) {
  m->FrameWidth = h.Width;
  m->FrameHeight = h.Height;
  m->FrameCount = h.FrameCount;
  m->MaxPacketSize = h.MaxPacketSize;
  m->TrackCount = h.TrackCount;
  m->HeaderFlags = h.HeaderFlags;
  m->RevisionMarker = h.Magic;
  m->IndexCapacity = h.IndexCapacity;
  m->FileFrameRate = h.FrameRate;
  m->FileFrameRateDivisor = h.FrameRateDivisor;
  // A forced rate with a zero numerator or denominator would divide by zero in the clock.
  if ((effective_flags & VEXO_OPEN_FRAME_RATE) && rate_override != 0xFFFFFFFFu && rate_override != 0 &&
      rate_override_divisor != 0) {
    m->RateNumerator = rate_override;
    m->RateDenominator = rate_override_divisor;
  } else {
    m->RateNumerator = h.FrameRate;
    m->RateDenominator = h.FrameRateDivisor;
  }
  // Uses the file's rate even when playback is forced to another, so the peak-second window
  // follows the file's own timing.
  m->RingSize = RingSizeFor(h.FrameRate, h.FrameRateDivisor);
  m->OpenFlagWord = effective_flags;
  m->FileEnd = h.FileSize;
}

// ---------------------------------------------------------------------------------------------

const float kVideoRangeMatrix[16] = {
    1.595795f,   -0.8134766f, 0.0f,       0.0f,  // cR -> R, G, B, A
    0.0f,        -0.391449f,  2.017822f,  0.0f,  // cB
    -0.8740694f, 0.5317823f,  -1.085911f, 1.0f,  // constant
    1.164124f,   1.164124f,   1.164124f,  0.0f,  // Y
};
const float kFullRangeMatrix[16] = {
    1.402f,     -0.71414f,  0.0f,        0.0f,
    0.0f,       -0.34414f,  1.772f,      0.0f,
    -0.703749f, 0.5312151f, -0.8894745f, 1.0f,
    1.0f,       1.0f,       1.0f,        0.0f,
};

uint32_t BuildColourMatrix(float matrix[16], uint32_t marker, uint32_t header_flags,
                           uint32_t effective_flags, const uint8_t* extra, uint32_t extra_size) {
  // A missing or too short block is no error: control falls through to a built-in matrix and 0 is
  // returned, so the caller skips no bytes.
  const bool has_block = RevisionHasExtraBlock(marker) && extra != nullptr;
  if (has_block && (header_flags & kHeaderFifthPlane) && extra_size >= 12) {
    // The factor is about 1/32767, so a stored 32767 becomes 1.0. Only these five values are
    // scaled; the sixth keeps its integer value.
    for (int i = 0; i < 5; ++i) matrix[i] = float(LoadI16(extra + 2 * i)) * 3.0518509e-05f;
    matrix[5] = float(LoadI16(extra + 10));
    for (int i = 6; i < 16; ++i) matrix[i] = 0.0f;
    return 12;
  }
  if (has_block && !(header_flags & kHeaderFifthPlane) && (header_flags & kHeaderColour12) &&
      extra_size >= 24) {
    // Values are fixed point with 12 fraction bits: a stored 4096 becomes 1.0 and -2048 becomes
    // -0.5.
    const float scale = 1.0f / 4096.0f;
    for (int row = 0; row < 4; ++row) {
      for (int col = 0; col < 3; ++col) {
        // The block stores three values per row but the matrix has four columns, hence the two
        // strides: row 2, column 1 reads bytes 14 and 15 and fills matrix[9].
        matrix[row * 4 + col] = float(LoadI16(extra + 2 * (row * 3 + col))) * scale;
      }
      matrix[row * 4 + 3] = 0.0f;
    }
    return 24;
  }
  std::memcpy(matrix, (effective_flags & VEXO_OPEN_FULL_RANGE) ? kFullRangeMatrix : kVideoRangeMatrix,
              sizeof(float) * 16);
  // Reached only for built-in matrices, since both block paths have returned. The fourth column is
  // 0 in both swapped rows and can stay.
  if (RevisionChromaSwap(marker)) {
    for (int i = 0; i < 3; ++i) {
      const float t = matrix[i];
      matrix[i] = matrix[4 + i];
      matrix[4 + i] = t;
    }
  }
  return 0;
}

void SetupColourMatrix(Movie* m) {
  const uint32_t used = BuildColourMatrix(m->ColourMatrix, m->RevisionMarker, m->HeaderFlags,
                                          m->OpenFlagWord, m->ExtraHeader, m->ExtraHeaderSize);
  // Run this once per record: after the advance, a second call could take the bytes behind the
  // colour block for another one.
  if (used != 0) {
    m->ExtraHeader += used;
    m->ExtraHeaderSize -= used;
  }
}

// ---------------------------------------------------------------------------------------------

void AttachTrackTable(Movie* m, uint32_t* table) {
  // TrackCount must already be set, as it is the stride between the arrays: with 3 tracks they
  // begin at bytes 0, 12 and 24.
  m->TrackMaxSizes = table;
  m->TrackFormats = table + m->TrackCount;
  m->TrackIds = table + 2 * size_t(m->TrackCount);
}

IndexExpansion ExpandFrameIndex(const void* raw, uint32_t frame_count, uint64_t* offsets) {
  const uint8_t* src = static_cast<const uint8_t*>(raw);
  // Widen last entry first: slot i (bytes 8i..8i+7) never covers a raw entry j < i (bytes 4j..).
  for (uint64_t i = uint64_t(frame_count) + 1; i-- > 0;) {
    // Loaded into a local before the write because, when expanding in place, entry 0 and slot 0
    // share bytes.
    const uint64_t wide = LoadLe32(src + 4 * i);
    std::memcpy(offsets + i, &wide, 8);
  }
  IndexExpansion result{true, 0};
  uint64_t carry = 0;
  for (uint32_t i = 0; i < frame_count; ++i) {
    // Neither entry has its carry yet at this point, so the difference is between the stored
    // 32-bit values. Masking keeps the key-frame bit out of the size.
    const int64_t delta = int64_t(offsets[i + 1] & ~uint64_t(3)) - int64_t(offsets[i] & ~uint64_t(3));
    // A packet of exactly 256 MiB passes. On failure the earlier entries already hold carries, so
    // the array must not be used.
    if (delta > int64_t(kMaxFramePacketSize)) {
      result.Ok = false;
      return result;
    }
    offsets[i] += carry;
    // Entries 0xFFFFFF00 then 0x00000100 give a negative delta, so the second becomes 0x100000100,
    // 0x200 bytes further on. Equal entries count as a wrap too. The carry grows after entry i is
    // adjusted, because the wrap lies between i and i + 1.
    if (delta <= 0) carry += 0x100000000ull;  // the 32-bit offset wrapped
  }
  // The closing entry has no successor, so the loop leaves it out and it takes the final carry
  // here.
  offsets[frame_count] += carry;
  result.Carry = carry;
  return result;
}

PeakSecond ComputePeakSecond(const uint64_t* offsets, uint32_t frame_count, uint32_t ring_size) {
  PeakSecond peak{0, 0};
  const int64_t window = int64_t(frame_count) - int64_t(ring_size);
  for (int64_t j = 0; j < window; ++j) {
    // Run j holds frames j to j + ring_size - 1, so its bytes are the difference of two offsets
    // and no summing is needed.
    const uint64_t size = (offsets[j + ring_size] & ~uint64_t(3)) - (offsets[j] & ~uint64_t(3));
    // The strict comparison keeps the earliest run when sizes are equal.
    if (size > peak.Size) {
      peak.Size = size;
      peak.Start = uint32_t(j);
    }
  }
  // With no full window to scan, the average frame size is scaled to one second: 10 frames
  // totalling 1000 bytes with a ring of 30 give 30 * 1000 / 10 = 3000. No frames give 0 instead of
  // a division by zero.
  if (window <= 0 || peak.Size == 0) {
    const uint64_t total = (offsets[frame_count] & ~uint64_t(3)) - (offsets[0] & ~uint64_t(3));
    peak.Size = frame_count ? uint64_t(ring_size) * total / frame_count : 0;
    peak.Start = 0;
  }
  return peak;
}

bool SetupFrameIndex(Movie* m, const void* raw) {
  // When raw aliases FrameOffsets, the stored entries are overwritten even if this fails. FileEnd
  // and the peak fields change only on success.
  const IndexExpansion e = ExpandFrameIndex(raw, m->FrameCount, m->FrameOffsets);
  if (!e.Ok) return false;
  m->FileEnd += e.Carry;
  // Must follow the expansion, since the run sizes are only right once the carries are in the
  // offsets.
  const PeakSecond peak = ComputePeakSecond(m->FrameOffsets, m->FrameCount, m->RingSize);
  m->PeakSecondSize = peak.Size;
  m->PeakSecondStart = peak.Start;
  return true;
}

// ---------------------------------------------------------------------------------------------

uint32_t FindKeyFrame(const uint64_t* offsets, uint32_t frame_count, uint32_t frame, uint32_t flags) {
  // Frames count from 1 and a result of 0 means none found; a request for frame 0 is treated as
  // frame 1.
  const uint32_t f = frame == 0 ? 1 : frame;
  // The range test comes before the array access, so a frame past the end is simply not a key
  // frame.
  auto key = [&](uint32_t n) { return n >= 1 && n <= frame_count && (offsets[n - 1] & 1) != 0; };
  if (!(flags & VEXO_KEY_NOT_THIS) && key(f)) return f;
  switch (flags & VEXO_KEY_SEARCH_MASK) {
    case 0: {  // previous
      if (f == 1) return 0;
      // Frame 1 is the answer here and after the loop below without its key bit being tested: a
      // backward search treats it as a valid start.
      if (f == 2) return 1;
      // A frame past the end searches from the last frame down.
      const uint32_t top = f - 1 < frame_count ? f - 1 : frame_count;
      for (uint32_t n = top; n >= 2; --n) {
        if (key(n)) return n;
      }
      return 1;
    }
    case 1:  // next
      // Also keeps f + 1 below from wrapping when the request is 0xFFFFFFFF.
      if (f >= frame_count) return 0;
      for (uint32_t n = f + 1; n <= frame_count; ++n) {
        if (key(n)) return n;
      }
      return 0;
    case 2: {  // nearest, back first at equal distance
      // Signed 64-bit cursors let back fall to 0 and forward pass the largest 32-bit frame without
      // wrapping.
      int64_t back = int64_t(f) - 1;
      if (back > int64_t(frame_count)) back = frame_count;  // nothing lies beyond the end
      int64_t forward = int64_t(f) + 1;
      // Both cursors move one step per round, so distances stay equal: from frame 5 of 10 with
      // keys at 1 and 9, the fourth round tests 1 first and returns it.
      while (back >= 1 || forward <= int64_t(frame_count)) {
        if (back >= 1) {
          if (key(uint32_t(back))) return uint32_t(back);
          --back;
        }
        if (forward <= int64_t(frame_count)) {
          if (key(uint32_t(forward))) return uint32_t(forward);
          ++forward;
        }
      }
      // Unlike the backward search, this one tests frame 1's bit as well, so an index without key
      // bits gives 0.
      return 0;
    }
    default:
      return 0;
  }
}

}  // namespace vexo
