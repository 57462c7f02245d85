// The sound-track record (one per played track) and what the library does with it: the sample
// ring that the decode driver fills and the sound service empties into the track's driver, its
// sizes, the start-up fill when the sound is switched on, and the speaker level matrix.
//
// The ring: the decode driver only moves WritePosition, the service only ReadPosition (each a
// field two threads touch, read and written atomically). Buffered bytes = write - read, plus
// the ring size when negative.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexo.h"

namespace vexo {

// The record's layout is part of the driver interface.
static_assert(sizeof(VexoSoundTrack) == 448);
static_assert(offsetof(VexoSoundTrack, RingSize) == 12);
static_assert(offsetof(VexoSoundTrack, ReadPosition) == 40);
static_assert(offsetof(VexoSoundTrack, FileRate) == 48);
static_assert(offsetof(VexoSoundTrack, Speed) == 76);
static_assert(offsetof(VexoSoundTrack, StartupFill) == 88);
static_assert(offsetof(VexoSoundTrack, ThreadingMode) == 92);
static_assert(offsetof(VexoSoundTrack, Underrun) == 96);
static_assert(offsetof(VexoSoundTrack, DriverArea) == 112);
static_assert(offsetof(VexoSoundTrack, Ready) == 368);
static_assert(offsetof(VexoSoundTrack, SpeakerLevels) == 432);

inline constexpr uint32_t kSoundSpeakers = 8;
inline constexpr uint32_t kSoundLevelCount = 16;  // 8 speakers x up to 2 channels
inline constexpr uint32_t kStartupFillMs = 750;

// --- set-up arithmetic of a track ---------------------------------------------------------
// Bytes of a track's sample ring: ((max size x 5) >> 2) + 255, rounded down to 256 (the max size
// is the most decoded bytes of the track in one frame packet).
uint32_t SampleRingBytes(uint32_t track_max_size);
// True when a ring of that size holds more than two seconds of 16-bit samples at the file's
// rate (such a track is not played).
bool SampleRingTooLarge(uint32_t ring_bytes, uint32_t file_rate, uint32_t channels);
// Bytes to have buffered when the sound is switched on: (750 ms minus the driver's latency) of
// output, rounded down to 64 and at most ring size - 16.
uint32_t StartupFillBytes(uint32_t latency_ms, uint32_t output_rate, uint32_t channels, uint32_t ring_bytes);
// The last frame during which the service hands over only whole chunks: FrameCount - (file rate
// x 3) / (file divisor x 4); later frames flush whatever is buffered.
uint32_t LastStreamingFrame(uint32_t frame_count, uint32_t file_rate, uint32_t file_divisor);
// Output rate of a track: its file rate, scaled by a forced playback rate against the file's
// (when both forced values are nonzero), at most 256 000.
uint32_t TrackOutputRate(uint32_t file_rate, uint32_t forced_rate, uint32_t forced_divisor,
                         uint32_t file_frame_rate, uint32_t file_divisor);

// --- the ring -------------------------------------------------------------------------------
uint32_t RingBuffered(const VexoSoundTrack* track);
// Makes the buffered amount exactly the start-up fill: the amount is first rounded down to 64
// bytes; a shortfall is made up with silence before the buffered audio, an excess is dropped
// from the oldest audio.
void RingSetToStartupFill(VexoSoundTrack* track);
// Drops everything buffered (read and write position back to the ring start).
void RingEmpty(VexoSoundTrack* track);

// --- the sound service --------------------------------------------------------------------
// Hands each track's buffered audio to its driver while the driver is ready: in chunks of more
// than ChunkSize bytes (masked with ByteMask) up to the last streaming frame, then everything.
// The caller holds the lock the threading mode asks for.
void PumpTracks(VexoSoundTrack* tracks, uint32_t count, uint32_t current_frame);

// --- levels -------------------------------------------------------------------------------
// The level matrix of VexoSetSpeakerVolumes for a track of `channels` channels: speakers (a list
// of `count` speaker indices 0-7, or null) and volumes (0x8000 = 1.0, or null). Entry for
// speaker p and channel h: levels[(p << stereo) + h].
void BuildSpeakerLevels(const uint32_t* speakers, const uint32_t* volumes, uint32_t count, uint32_t channels,
                        float levels[kSoundLevelCount]);

}  // namespace vexo
