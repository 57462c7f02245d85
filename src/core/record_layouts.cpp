// Compile-time checks of the record layouts shared with games, drivers and shaders.
#include <cstddef>

#include "core/movie.h"
#include "vexo.h"

namespace vexo {

// Pins the size of each shared record and the offsets of chosen fields, so a layout that drifts
// stops the build instead of making two sides read different bytes. The checks produce no run-time
// code. Size alone would miss two equally large fields changing places, and an offset alone would
// miss growth behind the field, so most records get both kinds of check.
static_assert(sizeof(VexoPlane) == 16);
static_assert(offsetof(VexoPlane, Wanted) == 8 && offsetof(VexoPlane, Pitch) == 12);
static_assert(sizeof(VexoFrameBufferSet) == 264);
static_assert(offsetof(VexoFrameBufferSet, CurrentBuffer) == 20);
static_assert(offsetof(VexoFrameBufferSet, Buffers) == 24);

static_assert(sizeof(VexoSummary) == 144);
static_assert(offsetof(VexoSummary, Width) == 40);
static_assert(offsetof(VexoSummary, PeakSecondStartFrame) == 140);
// 68 leaves just four bytes from CopyTime at 64 to the end, so a field appended after it fails
// here even though both offsets below still hold.
static_assert(sizeof(VexoRealtime) == 68);
static_assert(offsetof(VexoRealtime, LastFrame) == 24);
static_assert(offsetof(VexoRealtime, CopyTime) == 64);

static_assert(sizeof(VexoIO) == 400);
static_assert(offsetof(VexoIO, Movie) == 56);
static_assert(offsetof(VexoIO, Copy) == 128);
static_assert(offsetof(VexoIO, BytesRead) == 160);
static_assert(offsetof(VexoIO, ReadError) == 200);
static_assert(offsetof(VexoIO, Suspended) == 228);
static_assert(offsetof(VexoIO, FileOffset) == 240);
static_assert(offsetof(VexoIO, FileSlot) == 272);
static_assert(offsetof(VexoIO, ConsumerOffset) == 288);
static_assert(offsetof(VexoIO, WritePointer) == 312);
static_assert(offsetof(VexoIO, LoopPrimed) == 336);
static_assert(offsetof(VexoIO, KeepFileOpen) == 340);

static_assert(sizeof(VexoSoundTrack) == 448);
static_assert(offsetof(VexoSoundTrack, RingSize) == 12);
static_assert(offsetof(VexoSoundTrack, FileRate) == 48);
static_assert(offsetof(VexoSoundTrack, ThreadingMode) == 92);
static_assert(offsetof(VexoSoundTrack, Underrun) == 96);
// With Ready at 368, DriverArea has at most 368 - 112 = 256 bytes; enlarging it would move Ready
// and the fields behind it.
static_assert(offsetof(VexoSoundTrack, DriverArea) == 112);
static_assert(offsetof(VexoSoundTrack, Ready) == 368);
static_assert(offsetof(VexoSoundTrack, SpeakerLevels) == 432);

static_assert(sizeof(VexoGpuData) == 240);
static_assert(offsetof(VexoGpuData, InfoWords) == 8);
static_assert(offsetof(VexoGpuData, CoeffData) == 48);
static_assert(offsetof(VexoGpuData, SliceRanges) == 88);
static_assert(offsetof(VexoGpuData, MotionVectors) == 128);
static_assert(offsetof(VexoGpuData, DataSize) == 160);
static_assert(offsetof(VexoGpuData, GpuWidth) == 180);
static_assert(offsetof(VexoGpuData, FilterStrength) == 188);
static_assert(offsetof(VexoGpuData, MotionLimits) == 200);
static_assert(offsetof(VexoGpuData, FrameDone) == 232);

static_assert(sizeof(VexoMutex) == 128);
static_assert(sizeof(MovieStorage) == kMovieRecordSize);
// VexoIO holds pointers, so its place inside the movie must keep eight-byte alignment.
static_assert(offsetof(Movie, Io) % 8 == 0);

}  // namespace vexo
