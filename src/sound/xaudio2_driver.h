// The library's own sound driver over the platform's audio engine (VexoOpenXAudio2): one source
// voice per played track, fed from 16 buffers of 1/16 s in the track's driver area.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexo.h"

namespace vexo {

inline constexpr uint32_t kDriverBuffers = 16;

// The driver's fields in a track record's driver area.
struct XAudio2TrackArea {
  HVEXO Movie;
  uint32_t Volume;             // gain in 1/32768 units (initially 0x7FFF)
  uint32_t Pan;                // 0 (left) .. 0x8000 (centre) .. 0x10000 (right); initially 0x7FFF
  uint32_t Started;            // 1 once the voice has been fed its first batch of buffers
  uint32_t Paused;
  int32_t CurrentBuffer;       // handed out by get buffer, not yet committed; -1 = none
  int32_t LastBuffer;          // last committed; -1 = none
  uint32_t SubmittedBytes;     // committed since the last start
  uint32_t StartThreshold;     // bytes to collect before the voice is fed
  uint32_t MovieLengthBytes;
  uint32_t BufferSize;         // 1/16 s of output, rounded up to 32 bytes
  uint32_t OutputChannels;     // columns of the level matrix (initially 8)
  void* Voice;                 // the source voice, or null
  uint8_t* Buffers;            // kDriverBuffers x BufferSize bytes
  uint32_t LevelsSet;          // 1 after VexoSetSpeakerVolumes gave a matrix
  float Levels[16];
  uint32_t BufferBytes[kDriverBuffers];  // bytes committed into each buffer
};
static_assert(sizeof(XAudio2TrackArea) <= sizeof(VexoSoundTrack::DriverArea));
static_assert(offsetof(XAudio2TrackArea, Volume) == 8 && offsetof(XAudio2TrackArea, OutputChannels) == 48);
static_assert(offsetof(XAudio2TrackArea, Voice) == 56 && offsetof(XAudio2TrackArea, Levels) == 76);

inline XAudio2TrackArea* AreaOf(VexoSoundTrack* track) {
  return reinterpret_cast<XAudio2TrackArea*>(track->DriverArea);
}

// Sizes of the driver's buffers for a rate and channel count.
uint32_t DriverBufferSize(uint32_t rate, uint32_t channels);  // 1/16 s, rounded up to 32
uint32_t DriverHalfSecond(uint32_t rate, uint32_t channels);   // 1/2 s, rounded up to 32
// Output rate x channels x 2 x FrameCount x RateDenominator / RateNumerator, or one second's
// bytes when the frame rate is 0.
uint32_t DriverMovieLengthBytes(uint32_t rate, uint32_t channels, uint32_t frame_count, uint32_t rate_numerator,
                                uint32_t rate_denominator);

// Channel gains of a track from its volume (1/32768 units) and pan: a mono track gets one gain,
// a stereo track left and right (the pan lowers the far side).
void DriverChannelGains(uint32_t volume, uint32_t pan, uint32_t channels, float gains[2]);
// The stored volume for a VexoSetVolume value: (min(value + 1, 0x10000) x 0x7FFF) >> 15.
uint32_t DriverVolume(int32_t value);

// How the driver finds the opened tracks of a movie (the library installs this; the driver
// starts a movie's voices together once its last track has reached the start threshold).
using MovieTracksFunction = VexoSoundTrack* (*)(HVEXO movie, uint32_t* count);
void SetMovieTracksFunction(MovieTracksFunction function);

// The track-open function that VexoOpenXAudio2 returns.
uint32_t XAudio2TrackOpen(VexoSoundTrack* track, uint32_t rate, uint32_t channels, uint32_t flags, HVEXO movie);

}  // namespace vexo
