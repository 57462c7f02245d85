// Internal steps of the playback clock shared by the open, the decode driver and the stepping
// calls.
#pragma once

#include <cstdint>

#include "core/movie.h"

namespace vexo {

// Makes frame n (0 is taken as 1) the current frame: finishes a pending read of the old frame,
// places the new packet (in resident data, or read from the ring into the frame-packet buffer)
// and updates the frame numbers. With ReadFailed set only the numbers change.
void MoveToFrame(Movie* movie, uint32_t n);

// Services the movie's sound tracks when the game's thread drives them (threading mode 1).
void ServiceSound(Movie* movie);
// One fill step on the game's thread for a movie without resident data or background reader.
void IdleRead(Movie* movie);
// Switches every opened sound track off or on (restarts the sound output). Nothing without tracks.
void SoundOnOff(Movie* movie, uint32_t on);

// The I/O record's foreground flag: set while a game thread decodes, skips or moves the movie.
void SetForeground(Movie* movie, uint32_t on);

// Threading mode of the movie's sound tracks (the first track record's), 1 without tracks.
int32_t SoundThreadingMode(const Movie* movie);

// Bytes of the audio scratch of a memory-image movie (kept in FramePacketBuffer, which such a
// movie does not otherwise use): the largest packet, which bounds every track payload, plus the
// bytes the audio decoder may read past its input. A payload that ends too close to the end of
// the image is copied there before it is decoded, so nothing past the image is read. (The track
// max sizes count decoded bytes, so they do not bound a payload.)
uint64_t MemoryAudioScratchBytes(uint32_t max_packet);

// The decode driver; returns 0 when it did nothing. Its decode flags: bits 0-3 the first slice
// of the range, bits 4-7 the number of slices (0: no video in this call), and the begin and end
// steps of the frame.
inline constexpr uint32_t kDriverBegin = 0x100;
inline constexpr uint32_t kDriverEnd = 0x200;
uint32_t DecodeDriver(Movie* movie, uint32_t decode_flags);

}  // namespace vexo
