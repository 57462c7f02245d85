// First-generation video decoder: the entry points the frame decode driver, the encoder's checks
// and the tests call.
//
// A frame's video packet holds, in order: the alpha plane (a u32 byte size counted from that
// field, then the plane's data) when the movie has one; the chroma offset (a u32 byte distance
// from the field to the first chroma plane's data) unless the revision decodes whole frames
// only; then the Y, cR and cB planes, each coded separately in 8x8 blocks. With whole-frame
// revisions the first chroma plane starts at the word after the last word that decoding Y loaded,
// and so does cB after cR in every revision.
#pragma once

#include <cstddef>
#include <cstdint>

#include "video1/bundles.h"
#include "video1/dsp.h"
#include "video1/state.h"
#include "vexo.h"

namespace vexo::video1 {

// Decode flags.
inline constexpr uint32_t kFlagWholeFrames = 0x8000;    // older colour coding, no chroma offset
inline constexpr uint32_t kFlagSkipLuma = 0x200;        // do not decode the Y plane
inline constexpr uint32_t kFlagSkipChroma = 0x20000;    // do not decode the chroma planes
inline constexpr uint32_t kFlagAlpha = 0x100000;        // decode the alpha plane (and: this is it)
// Header flag of movies that code an alpha plane.
inline constexpr uint32_t kHeaderAlpha = 0x100000;

// Revision markers (the header's first four bytes read as a little-endian u32).
inline constexpr uint32_t FirstGenMarker(char revision) {
  return uint32_t('V') | uint32_t('X') << 8 | uint32_t('O') << 16 | uint32_t(uint8_t(revision)) << 24;
}
inline constexpr uint32_t kRevisionK = FirstGenMarker('k');

// One call of the frame decoder.
struct FirstGenFrameParams {
  const VexoFrameBufferSet* Set = nullptr;  // decoded into the buffer after the current one
  const uint8_t* Packet = nullptr;          // the frame's video packet
  const uint8_t* PacketEnd = nullptr;
  bool KeyFrame = false;                    // not used: every frame is decoded the same way
  const FirstGenState* State = nullptr;     // the movie's state (SetUpFirstGenState)
  uint32_t DecodeFlags = 0;                 // kFlag* above
  uint32_t HeaderFlags = 0;                 // the file's header flags (kHeaderAlpha)
  uint32_t Revision = 0;                    // the file's revision marker
};

// Decodes the planes the decode flags ask for from the video packet into the buffer after the
// set's current one, with the current one as motion reference. Returns the percentage of blocks
// that were not skip blocks (see the driver's statistics), 0 for a refused frame (null or
// inconsistent set or state). Planes the state was not sized for, or whose buffers cannot hold
// them, are left alone. Reads nothing outside [Packet, PacketEnd).
uint32_t DecodeFirstGenFrame(const FirstGenFrameParams& params);

// One plane: the destination and its motion reference, with their pitches, and the plane size
// (multiples of 8).
struct FirstGenPlane {
  uint8_t* Data;
  const uint8_t* Reference;
  uint32_t Pitch, ReferencePitch;
  uint32_t Width, Height;
};

struct FirstGenPlaneResult {
  uint64_t End;    // offset of the word after the last word decoding loaded
  uint32_t Skips;  // skip blocks
  bool Decoded;    // false when the plane was refused (it is then left untouched)
};

// Decodes the plane whose data starts at byte offset `start` of the packet. `scratch` holds
// FirstGenScratchSize(state width) bytes. Flags: kFlagAlpha marks the alpha plane, kFlagWholeFrames
// selects the older colour coding.
FirstGenPlaneResult DecodeFirstGenPlane(const FirstGenPlane& plane, const uint8_t* packet, uint64_t packetSize,
                                        uint64_t start, uint32_t decodeFlags, uint32_t revision,
                                        const FirstGenState& state, uint8_t* scratch, const Video1Dsp& dsp);

}  // namespace vexo::video1
