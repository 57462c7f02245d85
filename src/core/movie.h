// The movie record: the public leading fields the game reads through HVEXO, followed by the
// library's private state. One record per open movie, 256-byte aligned inside the movie block;
// the u32 just before it holds the distance back to the block start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexo.h"
#include "runtime/atomic.h"
#include "runtime/records.h"
#include "subtitles/subtitle_load.h"
#include "video1/state.h"
#include "video2/slice_table.h"

namespace vexo {

inline constexpr uint32_t kStatRingCount = 7;
enum StatRing : uint32_t {
  kRingFrameEnd = 0,
  kRingAudioTime,
  kRingVideoTime,
  kRingCopyTime,
  kRingReservedRead,
  kRingIdleRead,
  kRingForegroundRead,
};

struct Movie {
  VEXO_MOVIE_PUBLIC_FIELDS
  float ColourMatrix[16];     // cR (R,G,B,A), cB (R,G,B,A), constants (R,G,B,A), Y (R,G,B,A)
  uint64_t StartOffset;       // movie offset inside the OS file
  uint64_t PeakSecondSize;    // largest file bytes in one second of frames
  VexoFrameBufferSet* FrameBufferSet;
  Movie* Next;                // handle list link
  uint8_t* FrameData;         // current frame's packet in memory
  uint32_t* OpenedTracks;     // file track index of each opened sound track
  uint64_t FileEnd;           // header file size (size - 8) plus 4 GiB carries
  uint64_t ReadBufferSize;
  uint64_t MemoryTotal;
  uint64_t FrameOffset;       // file offset of the current frame's packet
  uint32_t AsyncBusy[8];
  uint64_t ReadEnd;           // file offset just past the last packet read
  uint32_t RevisionMarker;    // header magic with revision letter
  uint32_t PauseState;
  uint32_t FrameDone;
  uint32_t FrameSize;
  uint32_t KeyFrame;
  uint32_t OpenedTrackCount;
  SliceTable Slices;
  video1::FirstGenState FirstGen;  // first-generation files: bundle sizes and their scratch
  VexoSoundTrack* SoundTracks;
  VexoGpuData* GpuDataSet;
  uint64_t* FrameOffsets;     // FrameCount + 1 entries, key-frame flag in bit 0
  uint32_t Serial;
  uint32_t InHandleList;
  uint32_t* TrackMaxSizes;
  uint32_t* TrackFormats;
  uint32_t* TrackIds;
  uint8_t* ResidentData;      // frame data in memory (preload, memory image, load-only)
  uint32_t SimulatedRate;
  int32_t SimulateDebt;
  uint32_t PeakSecondStart;
  uint32_t PendingReadFrame;
  VexoIO Io;
  LockRecord FrameLock;
  uint8_t ReservedLock0[16];
  LockRecord MovieIoLock;
  uint8_t ReservedLock1[16];
  LockRecord MovieSoundLock;
  uint8_t* ReadBufferBlock;
  uint32_t* StatRings[kStatRingCount];
  uint32_t RingSize;
  uint32_t RingPosition;
  uint32_t IndexCapacity;
  uint32_t FramesPlayed;
  uint32_t PlaybackStart;
  uint32_t SpeakerCount;
  uint32_t SoundRestarts;
  uint32_t CopyStart;
  uint32_t ClockBase;
  uint32_t ClockFrame;
  uint32_t TwoFrameTime;
  uint32_t SlowestFrameTime;
  uint32_t SlowestFrame;
  uint32_t SecondSlowestTime;
  uint32_t SecondSlowestFrame;
  uint32_t VideoTime;
  uint32_t AudioTime;
  uint32_t CopyTime;
  uint32_t OpenTime;
  uint32_t FileFrameRate;
  uint32_t FileFrameRateDivisor;
  uint32_t Reserved1;
  uint32_t LastDecodedFrame;
  uint32_t LastFrameEnd;
  uint32_t LoopTime;
  uint32_t ResyncWanted;
  uint32_t SkipDecision;
  uint32_t SoundRestartWanted;
  uint32_t SkippedFrames;
  uint32_t ConsecutiveSkips;
  uint32_t PauseOffset;
  uint8_t* FramePacketBuffer;  // MaxPacketSize + 1280 bytes
  uint8_t* FrameBufferBlock;   // allocation made by VexoAllocateFrameBuffers
  uint8_t* SeamBuffer;         // second generation: (SliceCount - 1) seam records
  uint8_t* SoundMemory;        // decoders and sample rings of all opened tracks
  uint8_t* ExtraHeader;        // optional block after the header
  uint32_t ExtraHeaderSize;
  uint32_t DecodeResultThisFrame;
  SubtitleStore Subtitles;   // subtitle buffer, its capacity and the cue table inside it
  VexoTrackHandle* PulledTracks;  // track handles open on this movie (VexoOpenTrack), linked
  uint32_t PacketReadPending;  // the current packet is still to be read: the flag both threads use;
                               // the game's calls copy it to the public FrameReadPending
};

inline constexpr size_t kMovieRecordSize = 1768;
// The record is padded to its fixed size inside the movie block.
struct MovieStorage {
  Movie Record;
  uint8_t Padding[kMovieRecordSize - sizeof(Movie)];
};

static_assert(sizeof(Movie) <= kMovieRecordSize, "movie record grew past its fixed size");
static_assert(offsetof(Movie, FrameWidth) == 0);
static_assert(offsetof(Movie, MaxPacketSize) == 40);
static_assert(offsetof(Movie, LastDecodeResult) == 52);
static_assert(offsetof(Movie, CloseRequested) == 76);
static_assert(offsetof(Movie, ChangedRects) == 80);
static_assert(offsetof(Movie, ColourMatrix) == 96);
static_assert(offsetof(VexoMovie, ChangedRects) == offsetof(Movie, ChangedRects));
static_assert(sizeof(VexoMovie) == offsetof(Movie, ColourMatrix));

inline Movie* ToMovie(HVEXO handle) { return reinterpret_cast<Movie*>(handle); }
inline HVEXO ToHandle(Movie* movie) { return reinterpret_cast<HVEXO>(movie); }

// The open flag word changes at run time (VexoSetWillLoop, frame-buffer registration, the
// reader's loop warm-up) while other threads read it: every access is atomic.
inline void SetOpenFlags(Movie* movie, uint32_t bits) { AtomicOr(&movie->OpenFlagWord, bits); }
inline void ClearOpenFlags(Movie* movie, uint32_t bits) { AtomicAnd(&movie->OpenFlagWord, ~bits); }
inline uint32_t OpenFlags(const Movie* movie) { return AtomicLoad(&movie->OpenFlagWord); }

// Revision markers: three magic letters and a revision letter, read as one little-endian u32.
constexpr uint32_t Magic(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}

}  // namespace vexo
