// The movie container: the 44-byte header, the revision letters, the optional extra header block
// with its colour block, the track table and the frame index. Every function works on explicit
// inputs (bytes, counts) so the open can use it on a memory image or on bytes it has read, and
// tests can call it directly.
//
// Container layout (all little-endian):
//   0            44 bytes header (ContainerHeader)
//   44           E bytes extra header block (ExtraHeaderBlockSize; 0 for most revisions)
//   44+E         T u32 track max sizes, T u32 track format words, T u32 track IDs
//   44+E+12T     C+1 u32 frame index entries (C = index capacity); bit 0 = key frame
//   entry 0 & ~3 frame packets, back to back
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/movie.h"
#include "video2/slice_table.h"

namespace vexo {

inline constexpr uint32_t kHeaderSize = 44;
inline constexpr uint32_t kMaxIndexCapacity = 1000000;
inline constexpr uint32_t kMaxTrackCount = 256;
inline constexpr uint32_t kMaxFrameDimension = 0x7FFF;
inline constexpr uint64_t kMaxFramePacketSize = 0x10000000;  // 256 MiB
inline constexpr uint32_t kTrackCountIgnoredBit = 0x40000000;

// Header flag bits the library reads.
inline constexpr uint32_t kHeaderSliceCodeMask = 0x3;
inline constexpr uint32_t kHeaderFifthPlane = 0x4;      // also: 6-value colour block present
inline constexpr uint32_t kHeaderFullRange = 0x10;
inline constexpr uint32_t kHeaderColour12 = 0x10000;    // 12-value colour block (bit 2 clear)
inline constexpr uint32_t kHeaderAlpha = 0x100000;
inline constexpr uint32_t kHeaderCopiedToOpenFlags = 0x60013;

// Track format word bits.
inline constexpr uint32_t kTrackRateMask = 0xFFFF;
inline constexpr uint32_t kTrackPlayable28 = 1u << 28;
inline constexpr uint32_t kTrackStereo = 1u << 29;
inline constexpr uint32_t kTrackPlayable31 = 1u << 31;

// ---------------------------------------------------------------------------------------------
// Revisions
// ---------------------------------------------------------------------------------------------

enum class Generation : uint32_t { kUnknown = 0, kFirst = 1, kSecond = 2 };

// What one revision letter switches on.
struct RevisionInfo {
  uint32_t Marker;          // magic with revision letter, as the little-endian u32 of the file
  Generation Gen;
  bool ExtraHeaderBlock;    // an extra header block follows the header
  bool WholeFramesOnly;     // VEXO_OPEN_WHOLE_FRAMES is forced
  bool ChromaSwap;          // the built-in colour matrix has its cR and cB rows exchanged
  bool GpuData;             // GPU data buffers can be used
  SliceLayout Slices;       // how frames are cut into slices
};

// The thirteen known revisions, in table order.
extern const RevisionInfo kRevisions[13];

// The revision of `marker`, or null when it is not one of the thirteen.
const RevisionInfo* FindRevision(uint32_t marker);
// Classification helpers; all are false for an unknown marker.
Generation RevisionGeneration(uint32_t marker);
bool IsFirstGeneration(uint32_t marker);
bool IsSecondGeneration(uint32_t marker);
bool RevisionHasExtraBlock(uint32_t marker);
bool RevisionWholeFramesOnly(uint32_t marker);
bool RevisionChromaSwap(uint32_t marker);
bool RevisionSupportsGpuData(uint32_t marker);
SliceLayout RevisionSliceLayout(uint32_t marker);

// ---------------------------------------------------------------------------------------------
// Header
// ---------------------------------------------------------------------------------------------

// The 44 header bytes as read (CheckHeader normalises Width, Height and TrackCount in place).
struct ContainerHeader {
  uint32_t Magic;
  uint32_t FileSize;         // movie size minus 8
  uint32_t FrameCount;
  uint32_t MaxPacketSize;
  uint32_t IndexCapacity;
  uint32_t Width;            // raw word; CheckHeader makes it non-negative
  uint32_t Height;           // raw word; CheckHeader adds 0x7F000000 to negative values
  uint32_t FrameRate;
  uint32_t FrameRateDivisor;
  uint32_t HeaderFlags;
  uint32_t TrackCount;       // raw word; CheckHeader clears bit 30
};

// Decodes 44 little-endian header bytes (the caller guarantees 44 readable bytes).
ContainerHeader ParseHeader(const uint8_t* bytes);
// Encodes a header into 44 bytes (used by the writer and by tests that damage headers).
void StoreHeader(const ContainerHeader& header, uint8_t* bytes);

enum class HeaderStatus : uint32_t {
  kOk = 0,
  kNotVexo,        // "Not a Vexo file."
  kNoFrames,       // "The file doesn't contain any compressed frames yet."
  kCorrupt,        // "The file has a corrupt header."
};

// The open's error text for a status (empty text for kOk).
const char* HeaderStatusMessage(HeaderStatus status);

// Runs the header checks in the open's order and normalises the header in place:
//   height sign fix -> magic known and all 44 bytes read (else kNotVexo) -> clear track-count
//   bit 30 -> frames != 0 (else kNoFrames) -> width made non-negative -> range checks (kCorrupt).
// `read_complete` is false when fewer than 44 bytes could be read (or the read failed).
HeaderStatus CheckHeader(ContainerHeader* header, bool read_complete);

// Convenience for images in memory: parses and checks the first `size` bytes.
HeaderStatus ReadHeader(const uint8_t* bytes, size_t size, ContainerHeader* header);

// ---------------------------------------------------------------------------------------------
// Open flags, extra header block, record fields
// ---------------------------------------------------------------------------------------------

// Effective open flags from the caller's flags and the file:
//   0x100 on input becomes VEXO_OPEN_NO_FRAME_BUFFERS; the caller's slice-code bits 0x1, 0x2 are
//   cleared before HeaderFlags & 0x60013 is ORed in (the slice code is always the file's);
//   VEXO_OPEN_ALPHA is kept only if the file has an alpha plane; VEXO_OPEN_FIFTH_PLANE equals
//   the file's bit 0x4; VEXO_OPEN_WHOLE_FRAMES is set for first-generation revisions f, g, h.
uint32_t EffectiveOpenFlags(uint32_t caller_flags, uint32_t header_flags, uint32_t marker);

// Bytes of the extra header block: 0 for revisions without one, else 4 * (flags >> 24) + 4 plus
// 12 (6-value colour block, flag 0x4) or 24 (12-value colour block, flag 0x10000).
uint32_t ExtraHeaderBlockSize(uint32_t marker, uint32_t header_flags);

// Bytes of track table plus the stored frame index that follow the extra block:
// 12 * track_count + 4 * index_capacity + 4.
uint64_t TrackTableAndIndexSize(uint32_t track_count, uint32_t index_capacity);

// Entries per statistics ring: the frame rate rounded to whole frames per second, at least 1.
uint32_t RingSizeFor(uint32_t rate, uint32_t divisor);

// Fills the record fields that come straight from a checked header: FrameWidth,
// FrameHeight, FrameCount, MaxPacketSize, TrackCount, HeaderFlags, RevisionMarker,
// IndexCapacity, the file frame rate and divisor, the playback rate (the forced pair when
// `effective_flags` has VEXO_OPEN_FRAME_RATE, `rate_override` is not 0xFFFFFFFF and neither
// forced value is 0; else the file's), RingSize, OpenFlagWord = effective_flags and
// FileEnd = FileSize (the index expansion adds its carries later).
void FillMovieFromHeader(Movie* movie, const ContainerHeader& header, uint32_t effective_flags,
                         uint32_t rate_override, uint32_t rate_override_divisor);

// ---------------------------------------------------------------------------------------------
// Colour matrix
// ---------------------------------------------------------------------------------------------

extern const float kVideoRangeMatrix[16];
extern const float kFullRangeMatrix[16];

// Fills `matrix`. Colour blocks are read only for revisions that carry the extra
// header block, and only when `extra_size` holds them; otherwise the built-in matrix chosen by
// effective flag 0x10 is used (with cR/cB rows exchanged for first-generation f and g).
// Returns the bytes of colour block consumed from the start of `extra` (0, 12 or 24).
uint32_t BuildColourMatrix(float matrix[16], uint32_t marker, uint32_t header_flags,
                           uint32_t effective_flags, const uint8_t* extra, uint32_t extra_size);

// The same on a record: uses RevisionMarker, HeaderFlags, OpenFlagWord, ExtraHeader and
// ExtraHeaderSize; advances ExtraHeader past the colour block and lowers ExtraHeaderSize.
void SetupColourMatrix(Movie* movie);

// ---------------------------------------------------------------------------------------------
// Track table and frame index
// ---------------------------------------------------------------------------------------------

// Points TrackMaxSizes, TrackFormats and TrackIds at the three arrays of the track table that
// starts at `table` (3 * TrackCount u32, 4-byte aligned).
void AttachTrackTable(Movie* movie, uint32_t* table);

struct IndexExpansion {
  bool Ok;              // false: a frame is larger than 256 MiB ("This file has bad frame size data.")
  uint64_t Carry;       // 4 GiB carries added to the last entry (and to the file end)
};

inline constexpr const char* kBadFrameSizeMessage = "This file has bad frame size data.";

// Expands frame_count + 1 little-endian u32 index entries at `raw` into u64 `offsets` and
// applies the 4 GiB carries. The two may overlap when `offsets` starts at or after `raw`
// (in-place expansion: entries are widened last first, so slot i never covers an entry below i
// that is still to be read). `raw` needs no alignment. Key-frame bits stay in bit 0.
IndexExpansion ExpandFrameIndex(const void* raw, uint32_t frame_count, uint64_t* offsets);

struct PeakSecond {
  uint64_t Size;        // largest number of bytes in ring_size consecutive frames
  uint32_t Start;       // first frame index (0-based) of that run
};

// Peak one-second size over the expanded index (frame_count + 1 entries).
PeakSecond ComputePeakSecond(const uint64_t* offsets, uint32_t frame_count, uint32_t ring_size);

// Expands movie->FrameOffsets in place from raw u32 entries at `raw` (which may alias it),
// adds the carries to FileEnd and fills PeakSecondSize and PeakSecondStart. False on a frame
// larger than 256 MiB. Needs FrameCount and RingSize filled.
bool SetupFrameIndex(Movie* movie, const void* raw);

// Offset of frame f's packet (1-based) without flag bits; FrameCount + 1 gives the data end.
inline uint64_t FrameStart(const Movie* movie, uint32_t frame) {
  return movie->FrameOffsets[frame - 1] & ~uint64_t(3);
}
// Whether frame f (1-based, 1..FrameCount) is a key frame.
inline bool IsKeyFrame(const Movie* movie, uint32_t frame) {
  return (movie->FrameOffsets[frame - 1] & 1) != 0;
}

// Key-frame search of VexoGetKeyFrame on an expanded index (frame_count + 1 entries).
uint32_t FindKeyFrame(const uint64_t* offsets, uint32_t frame_count, uint32_t frame, uint32_t flags);

}  // namespace vexo
