/*
 * vexo.h - the whole public interface of the Vexo movie-playback library.
 *
 * A game links libvexo, opens a movie (a path, an OS file handle or a memory image), and once per
 * frame decodes it, shows or copies the picture and steps on:
 *
 *     HVEXO movie = VexoOpen("intro.vx2", 0);
 *     if (!movie) { puts(VexoGetError()); return; }
 *     for (;;) {
 *         while (VexoWait(movie)) { do_other_work(); }
 *         VexoDoFrame(movie);                                    // decode into the frame buffers
 *         VexoCopyToBuffer(movie, pixels, pitch, height, 0, 0, VEXO_COPY_RGBA32);
 *         if (movie->CurrentFrame == movie->FrameCount) break;
 *         VexoNextFrame(movie);
 *     }
 *     VexoClose(movie);
 *
 * Conventions of every call:
 *   - Calls that take a movie handle accept null and then do nothing; a result, where there is
 *     one, is 0 (a few calls say otherwise on their line).
 *   - Results are 0 or null on failure and 1, a count or a pointer on success.
 *   - VexoOpen reports why it failed through VexoGetError(); after the open, failures are flags
 *     in the movie record (ReadFailed) or dropped features (no sound), not texts.
 *   - Threads: several threads may open and close movies at once. The error text and the
 *     pre-open settings (VexoSet... before VexoOpen) are kept per thread. A movie's calls are
 *     made from one thread at a time, except the shares of split decoding (VexoDoFramePlane).
 *     ReadFailed and FrameReadPending change only inside the movie's calls (decode, step, wait
 *     and close; the background reader keeps flags of its own), so the game may read them
 *     directly.
 *   - All integers in files and records are little-endian; times are milliseconds of
 *     KelTimerRead(), compared as wrapping 32-bit values.
 *   - No call throws; the library allocates only through its allocator (VexoSetMemory).
 *
 * This header compiles as C99 and as C++; record layouts marked "fixed" are part of the binary
 * interface and never change within a major version.
 */
#ifndef VEXO_H
#define VEXO_H

#include <stddef.h>
#include <stdint.h>

#define VEXO_VERSION_MAJOR 0
#define VEXO_VERSION_MINOR 1
#define VEXO_VERSION_PATCH 0
#define VEXO_VERSION_STRING "0.1.0"

#if defined(VEXO_BUILDING_LIBRARY)
#define VEXO_API __attribute__((visibility("default")))
#else
#define VEXO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* =============================================================================================
 * Open flags: the argument of VexoOpen, kept with run-time additions in OpenFlagWord.
 * ============================================================================================= */
#define VEXO_OPEN_SLICE_CODE_MASK   0x00000003u /* from the file: slice-count code (2, 3, 4, 8) */
#define VEXO_OPEN_FIFTH_PLANE       0x00000004u /* from the file: a fifth full-size plane exists */
#define VEXO_OPEN_THREE_BUFFERS     0x00000008u /* VexoGetFrameBuffersInfo asks for 3 buffers */
#define VEXO_OPEN_FULL_RANGE        0x00000010u /* from the file: full-range colour matrix */
#define VEXO_OPEN_FILE_OFFSET       0x00000020u /* use VexoOpenOptions.StartOffset */
#define VEXO_OPEN_KEEP_THREADS      0x00000040u /* the last close leaves background threads running */
#define VEXO_OPEN_WILL_LOOP         0x00000080u /* playback will loop (reader warms up the start) */
#define VEXO_GPU_DATA_REGISTERED    0x00000100u /* in OpenFlagWord: GPU data buffers registered */
#define VEXO_OPEN_NO_FRAME_BUFFERS  0x00000400u /* the game registers its own frame buffers */
#define VEXO_OPEN_FRAME_RATE        0x00001000u /* use RateOverride / RateOverrideDivisor */
#define VEXO_OPEN_PRELOAD           0x00002000u /* read all frame data into memory at open */
#define VEXO_OPEN_TRACK_LIST        0x00004000u /* use TrackListCount / TrackList */
#define VEXO_OPEN_WHOLE_FRAMES      0x00008000u /* VexoDoFramePlane always takes every slice */
/* 0x00020000: from the file, VEXO_COPY_GREYSCALE (the movie has no colour; every copy ignores
 * chroma). The copy flags VEXO_COPY_LUMA_ALPHA_EXCHANGE (0x800) and VEXO_COPY_NEVER_SKIP
 * (0x80000) given to the open apply to every copy of the movie. */
#define VEXO_OPEN_AUDIO_OPTION      0x00040000u /* every audio decoder uses option value 4 */
#define VEXO_OPEN_ALPHA             0x00100000u /* decode the alpha plane (cleared if the file has none) */
#define VEXO_OPEN_NO_IO_FILL        0x00200000u /* without a background reader, no fill at open */
#define VEXO_OPEN_SIMULATE          0x00400000u /* use SimulatedRate */
#define VEXO_OPEN_FILE_HANDLE       0x00800000u /* the name is an already open OS file handle */
#define VEXO_OPEN_IO_SIZE           0x01000000u /* use ReadBufferSize */
#define VEXO_OPEN_IO_FUNCTION       0x02000000u /* use ReaderOpen */
#define VEXO_OPEN_FROM_MEMORY       0x04000000u /* the name points to a complete file image */
#define VEXO_OPEN_NO_THREAD_IO      0x08000000u /* no background reader: reads on the caller's thread */
#define VEXO_OPEN_LOAD_ONLY         0x10000000u /* only load the file into memory, no playback */

/* =============================================================================================
 * Records shared with the game.
 * ============================================================================================= */

/* Public leading fields of the movie record (fixed). The record continues with private fields
 * (1768 bytes in all); a game only reads these through the handle. */
#define VEXO_MOVIE_PUBLIC_FIELDS                                                                     \
  uint32_t FrameWidth;       /* frame width in pixels */                                          \
  uint32_t FrameHeight;      /* frame height in pixels */                                         \
  uint32_t FrameCount;       /* frames in the file */                                             \
  uint32_t CurrentFrame;     /* 1-based number of the frame the next decode call decodes */       \
  uint32_t PreviousFrame;    /* frame before the last move; after a decode, the frame decoded */  \
  uint32_t RateNumerator;    /* playback frame rate = RateNumerator / RateDenominator */          \
  uint32_t RateDenominator;                                                                       \
  uint32_t ReadFailed;       /* sticky: a read failed and decoding has stopped */                 \
  uint32_t OpenFlagWord;     /* effective VEXO_OPEN_* flags */                                    \
  uint32_t HeaderFlags;      /* the file header's flag word */                                    \
  uint32_t MaxPacketSize;    /* largest frame packet in bytes */                                  \
  uint32_t Reserved0[2];                                                                          \
  uint32_t LastDecodeResult; /* largest video decoder result of the last frame */                \
  uint32_t TrackCount;       /* audio tracks in the file */                                       \
  uint32_t ChangedRectCount; /* valid entries of ChangedRects (VexoGetRects) */                   \
  uint32_t SoundEnabled;     /* 1 while at least one sound track is open and on */               \
  uint32_t VideoEnabled;     /* 1 = decode video (VexoSetVideoOnOff) */                           \
  uint32_t FrameReadPending; /* 1 = the current packet was still being read at the last call */   \
  uint32_t CloseRequested;   /* 1 once VexoClose has begun */                                     \
  uint32_t ChangedRects[4];  /* x, y, width, height of the last frame's changed area */

typedef struct VexoMovie {
  VEXO_MOVIE_PUBLIC_FIELDS
} VexoMovie;

/* Handle of an open movie: a pointer to its record. */
typedef VexoMovie* HVEXO;

/* One plane of a frame buffer (16 bytes, fixed). */
typedef struct VexoPlane {
  uint8_t* Data;   /* first byte of the plane, one byte per sample */
  uint32_t Wanted; /* nonzero: the plane is wanted (VexoAllocateFrameBuffers provides it) */
  uint32_t Pitch;  /* bytes from one row to the next */
} VexoPlane;

/* Plane indices within a frame buffer. */
#define VEXO_PLANE_Y 0
#define VEXO_PLANE_CR 1
#define VEXO_PLANE_CB 2
#define VEXO_PLANE_ALPHA 3
#define VEXO_PLANE_FIFTH 4

/* A set of up to three frame buffers of five planes (264 bytes, fixed). */
typedef struct VexoFrameBufferSet {
  uint32_t BufferCount;  /* 1 to 3 */
  uint32_t LumaWidth;    /* width of Y, alpha and fifth planes */
  uint32_t LumaHeight;
  uint32_t ChromaWidth;  /* width of cR and cB planes */
  uint32_t ChromaHeight;
  uint32_t CurrentBuffer; /* buffer holding the last decoded frame */
  VexoPlane Buffers[3][5]; /* [buffer][VEXO_PLANE_*] */
} VexoFrameBufferSet;

/* Reader operations and state of one movie (400 bytes, fixed). A replacement reader installed
 * with VexoSetIO or VexoOpenOptions.ReaderOpen fills the seven operations. */
typedef struct VexoIO VexoIO;
typedef uint64_t VexoIOHeaderReadFunction(VexoIO* io, uint64_t offset, void* dest, uint64_t bytes);
typedef uint64_t VexoIOFrameReadFunction(VexoIO* io, uint32_t frame, uint64_t offset, void* dest, uint64_t bytes);
typedef uint64_t VexoIOBufferSizeFunction(VexoIO* io, uint64_t requested);
typedef void VexoIOSetupFunction(VexoIO* io, void* memory, uint64_t bytes, uint64_t file_size, uint32_t speed);
typedef uint64_t VexoIOIdleFunction(VexoIO* io);
typedef uint32_t VexoIOCloseFunction(VexoIO* io);
typedef uint32_t VexoIOBackgroundControlFunction(VexoIO* io, uint32_t control);
typedef void VexoIOLockHook(VexoIO* io);
typedef uint32_t VexoIOTryLockHook(VexoIO* io);
typedef void VexoIOSimulateHook(VexoIO* io, uint64_t bytes, uint32_t time_before);
typedef uint64_t VexoIOTimerFunction(void);
typedef void VexoIOAfterReadHook(void* dest, uint64_t bytes);
typedef void VexoIOAtomicAddFunction(volatile uint64_t* value, int64_t delta);
typedef void VexoIOCopyFunction(void* dest, const void* source, uint64_t bytes);
/* The I/O open function: fills the operations for `name`; returns 1/0. */
typedef uint32_t VexoIOOpenFunction(VexoIO* io, const char* name, uint32_t flags);

struct VexoIO {
  VexoIOHeaderReadFunction* HeaderRead;
  VexoIOFrameReadFunction* FrameRead;
  VexoIOBufferSizeFunction* BufferSize;
  VexoIOSetupFunction* Setup;
  VexoIOIdleFunction* Idle;
  VexoIOCloseFunction* Close;
  VexoIOBackgroundControlFunction* BackgroundControl;
  HVEXO Movie;                 /* back-pointer to the movie record */
  VexoIOLockHook* Lock;        /* takes the movie I/O lock (nothing without a background reader) */
  VexoIOTryLockHook* TryLock;  /* nonzero if the lock was taken without waiting */
  VexoIOLockHook* Unlock;
  VexoIOLockHook* WaitForReader; /* waits up to 1 ms for the lock and releases it */
  VexoIOSimulateHook* Simulate;
  VexoIOTimerFunction* Timer;
  VexoIOAfterReadHook* AfterRead;
  VexoIOAtomicAddFunction* AtomicAdd;
  VexoIOCopyFunction* Copy;
  uint8_t Reserved0[24];
  uint64_t BytesRead;      /* total bytes read from the file */
  uint64_t RingSize;       /* S */
  uint64_t HighWater;      /* largest buffered amount seen */
  uint64_t FillTarget;     /* A */
  uint64_t Buffered;       /* B */
  uint32_t ReadError;      /* sticky, the reader's own flag; the movie's decode and step calls copy it to ReadFailed */
  uint32_t Reading;        /* 1 while an OS read is in progress */
  uint32_t Foreground;     /* 1 while a game thread decodes, skips or moves this movie */
  uint32_t ReadTime;       /* ms spent in fill reads */
  uint32_t ReservedCounter;
  uint32_t IdleReadTime;
  uint32_t ForegroundReadTime;
  uint32_t Suspended;      /* 1 while background reading is suspended */
  uint8_t Reserved1[8];
  uint64_t FileOffset;     /* added to every seek */
  uint64_t FileSize;       /* Z */
  uint64_t ConsumerPosition; /* L */
  uint64_t DataEnd;        /* where the file turned out to end early */
  uint64_t FileSlot[2];    /* for the OS file callbacks */
  uint64_t ConsumerOffset; /* O */
  uint64_t FilePosition;   /* P */
  uint64_t Free;           /* F */
  uint8_t* WritePointer;   /* W */
  uint8_t* RingStart;
  uint8_t* RingEnd;
  uint32_t LoopPrimed;
  uint32_t KeepFileOpen;
  uint8_t Reserved2[56];
};

/* Options of VexoOpenWithOptions; each field is used only when its open flag is set. */
typedef struct VexoOpenOptions {
  uint64_t StartOffset;          /* VEXO_OPEN_FILE_OFFSET: movie offset inside the OS file */
  uint64_t ReadBufferSize;       /* VEXO_OPEN_IO_SIZE: 0 or all ones = default */
  uint32_t RateOverride;         /* VEXO_OPEN_FRAME_RATE: numerator, 0xFFFFFFFF = none */
  uint32_t RateOverrideDivisor;
  uint32_t SimulatedRate;        /* VEXO_OPEN_SIMULATE: bytes per second, 0 or all ones = off */
  uint32_t TrackListCount;       /* VEXO_OPEN_TRACK_LIST */
  const uint32_t* TrackList;
  VexoIOOpenFunction* ReaderOpen; /* VEXO_OPEN_IO_FUNCTION: null = default reader */
} VexoOpenOptions;

/* Playback summary (144 bytes, fixed), filled by VexoGetSummary. */
typedef struct VexoSummary {
  uint64_t ReadSpeed;        /* bytes per second read from the file */
  uint64_t MemoryTotal;      /* bytes the library allocated for this movie */
  uint64_t RingSize;         /* I/O ring size */
  uint64_t RingHighWater;    /* largest buffered amount */
  uint64_t PeakSecondSize;   /* largest file bytes in one second of frames */
  uint32_t Width, Height;
  uint32_t PlayingTime;      /* ms since the first frame finished */
  uint32_t FileFrameRate, FileFrameRateDivisor;
  uint32_t FrameRate, FrameRateDivisor;
  uint32_t OpenTime;         /* ms VexoOpen took */
  uint32_t Frames;
  uint32_t FramesPlayed;
  uint32_t Reserved0;
  uint32_t SkippedFrames;
  uint32_t SoundRestarts;
  uint32_t CopyTime;
  uint32_t ReservedReadCounter;
  uint32_t VideoTime, AudioTime;
  uint32_t IdleReadTime, ForegroundReadTime;
  uint32_t SlowestFrameTime, SecondSlowestFrameTime;
  uint32_t SlowestFrame, SecondSlowestFrame;
  uint32_t AverageDataRate;  /* bytes per second */
  uint32_t AverageFrameSize;
  uint32_t PeakSecondStartFrame;
} VexoSummary;

/* Real-time statistics over a window of recent frames (68 bytes, fixed, packed). */
#pragma pack(push, 4)
typedef struct VexoRealtime {
  uint64_t FillTarget;
  uint64_t Buffered;
  uint64_t WindowDataRate;   /* bytes per second over the window */
  uint32_t LastFrame;
  uint32_t FrameRate, FrameRateDivisor;
  uint32_t WindowFrames;
  uint32_t WindowTime;
  uint32_t VideoTime, AudioTime, ReservedReadCounter, IdleReadTime, ForegroundReadTime, CopyTime;
} VexoRealtime;
#pragma pack(pop)

/* One played sound track (448 bytes, fixed). Core fields are set by the library, driver fields
 * by the sound driver's track-open function. The nine operations, each given the record first:
 *   Ready(track)                      nonzero if the driver can take data now
 *   GetBuffer(track, &buffer, &bytes) nonzero if it provided a buffer of `bytes` bytes
 *   Commit(track, bytes)              `bytes` were written into that buffer; called with a null
 *                                     track and 0 as the periodic service call of a negative
 *                                     threading mode
 *   SetVolume(track, value, opened track count, position in the opened list)   (VexoSetVolume)
 *   SetPan(track, value, opened track count, position)                          (VexoSetPan)
 *   Pause(track, on)                  (VexoPause)
 *   OnOff(track, on)                  nonzero if the track is on afterwards (VexoSetSoundOnOff)
 *   Close(track)                      (VexoClose, or the open when the track cannot be set up)
 *   SpeakerLevels(track, levels, speakers, stereo): levels[(speaker << stereo) + channel] for
 *                                     8 speakers (VexoSetSpeakerVolumes)
 * Threading modes: 0 = the sound thread pumps the track (under the movie's sound lock); 2 = the
 * same when the thread runs for other movies; 1 = the game's calls pump it (VexoWait,
 * VexoNextFrame, VexoPause, VexoService, frame ends); -n = the sound thread calls Commit(NULL, 0)
 * at least every n ms and the driver takes the audio itself. Only the first track's mode
 * counts. */
typedef struct VexoSoundTrack VexoSoundTrack;
typedef uint32_t VexoSoundReadyFunction(VexoSoundTrack* track);
typedef uint32_t VexoSoundGetBufferFunction(VexoSoundTrack* track, void** buffer, uint32_t* bytes);
typedef uint32_t VexoSoundCommitFunction(VexoSoundTrack* track, uint32_t bytes);
typedef void VexoSoundVolumeFunction(VexoSoundTrack* track, int32_t value, uint32_t track_count, uint32_t position);
typedef uint32_t VexoSoundPauseFunction(VexoSoundTrack* track, uint32_t on);
typedef uint32_t VexoSoundOnOffFunction(VexoSoundTrack* track, uint32_t on);
typedef void VexoSoundCloseFunction(VexoSoundTrack* track);
typedef void VexoSoundSpeakersFunction(VexoSoundTrack* track, const float* levels, uint32_t speakers, uint32_t stereo);

struct VexoSoundTrack {
  uint8_t* WritePosition;   /* core: where the decode driver writes the next sample byte */
  uint32_t Reserved0;
  uint32_t RingSize;        /* core */
  uint8_t* RingStart;       /* core */
  uint8_t* RingEnd;         /* core */
  void* Decoder;            /* core: the track's audio decoder */
  uint8_t* ReadPosition;    /* core: next byte handed to the driver */
  uint32_t FileRate;        /* core: sample rate from the file */
  uint32_t OutputRate;      /* driver */
  uint32_t Channels;        /* driver: 1 or 2 */
  uint32_t ChunkSize;       /* driver: hand over only when more is buffered (except near the end) */
  uint32_t ByteMask;        /* driver: ANDed into hand-over sizes (0 becomes all ones) */
  uint32_t VoiceOn;         /* driver: 1 while its voice exists and plays */
  uint32_t Latency;         /* driver: output latency in ms */
  uint32_t Speed;           /* driver: time-scale factor of the playback clock, 16.16: frame due
                               offsets are multiplied by it (0x10000 = 1.0, 0 becomes 0x10000); the
                               first opened track's counts */
  uint32_t LastStreamingFrame; /* core: from the frame after it, everything buffered is flushed */
  uint32_t Reserved1;
  uint32_t StartupFill;     /* core: bytes buffered when the sound is switched on */
  int32_t ThreadingMode;    /* driver: 0, 1, 2 or -n */
  uint32_t Underrun;        /* driver: set when it ran dry (VexoNextFrame clears it and restarts
                               the sound) */
  uint8_t Reserved2[12];
  uint8_t DriverArea[256];  /* private to the driver */
  VexoSoundReadyFunction* Ready;
  VexoSoundGetBufferFunction* GetBuffer;
  VexoSoundCommitFunction* Commit;
  VexoSoundVolumeFunction* SetVolume;
  VexoSoundVolumeFunction* SetPan;
  VexoSoundPauseFunction* Pause;
  VexoSoundOnOffFunction* OnOff;
  VexoSoundCloseFunction* Close;
  VexoSoundSpeakersFunction* SpeakerLevels;
  uint8_t Reserved3[8];
};

/* GPU data buffers of a second-generation movie (240 bytes, fixed): the game allocates the arrays
 * with the sizes VexoGetGPUDataBuffersInfo reports and fills the pointers; each decoded frame
 * writes, instead of pixels, the data its shaders need (the reference shaders in the source
 * tree's shaders/ folder show how to turn it into pixels). X = (GpuWidth / 32) *
 * ((GpuHeight + 31) / 32) macroblocks, numbered in raster order; all values little-endian.
 * GPU data mode reproduces pixel decoding exactly for streams whose intra DC deltas lie within
 * -4096..4095 and whose motion vectors fit in 16 bits (every stream the library's encoder
 * writes); other streams decode, but their info words and vectors keep only the low bits. */
typedef struct VexoGpuData {
  const uint8_t* ScanTable;   /* info call: 64-entry 8x8 zig-zag order, entry p = 8 x row + column
                                 of the coefficient at scan position p */
  uint16_t* InfoWords[5];     /* per plane (Y, cR, cB, alpha, fifth): a word per 8x8 block, 16 (Y,
                                 alpha, fifth) or 4 (chroma) per macroblock; bits 0-12 DC (intra:
                                 the delta, inter: the final DC), 13-14 AC class, 15 intra; 0 = no
                                 residual. Null: the plane is not stored (its data is skipped). */
  uint8_t* CoeffData[5];      /* per plane, DataSize bytes: a u32 offset table (record offset / 4
                                 per macroblock, 0 = none), then per macroblock a record: u32
                                 pattern, a u64 scan-position mask per coded block, the i16
                                 dequantised coefficients of the set mask bits, padded to 4 bytes */
  int32_t* SliceRanges[5];    /* per plane: {start, size} in bytes of each slice's part of
                                 CoeffData (slice 0's includes the offset table) */
  int16_t* MotionVectors;     /* 8 x i16 per macroblock: x, y of each 16x16 quadrant in luma half
                                 samples, before the clamp; 0 for intra and skipped ones. Required. */
  uint8_t* SliceStarts;       /* (GpuHeight + 31) / 32 + 1 bits: bit r = a slice starts at row r */
  uint8_t* ColumnFlags;       /* GpuWidth / 8 - 1 bits: bit i = the edge at column 8 (i + 1) is not
                                 filtered */
  uint8_t* RowFlags;          /* GpuHeight / 8 - 1 bits: likewise for rows */
  uint32_t DataSize[5];       /* info call: bytes of each CoeffData buffer (0: plane absent) */
  uint32_t GpuWidth;          /* info call: frame width rounded up to 32 */
  uint32_t GpuHeight;         /* info call: frame height rounded up to 16 */
  uint32_t FilterStrength;    /* flat-block threshold (8 x the frame's strength) */
  uint32_t GpuFlags;          /* 1 vertical and 2 horizontal edges filtered, 4 alternative motion
                                 clamp, 8 wide inter DC range, 16 constant alpha */
  uint32_t ConstantAlpha;     /* the alpha value when GpuFlags has 16 */
  int32_t MotionLimits[8];    /* motion clamp in half samples: x even low, high, odd low, high;
                                 the same for y */
  uint32_t FrameDone;         /* set to 1 by every decode call that finishes */
  uint32_t Reserved0;
} VexoGpuData;

/* Opaque 128-byte lock record for VexoUtilMutex*. */
typedef struct VexoMutex {
  uint64_t Opaque[16];
} VexoMutex;

/* =============================================================================================
 * Errors and pre-open settings. Both are kept per thread: VexoGetError() returns the calling
 * thread's text, and each setting applies to the next VexoOpen on the same thread only.
 * ============================================================================================= */

/* The calling thread's last error text (empty when none); valid until the thread ends. */
VEXO_API const char* VexoGetError(void);
/* Stores `text` (at most 254 characters) as the calling thread's error text; null stores
 * "Vexo Error". */
VEXO_API void VexoSetError(const char* text);
VEXO_API void VexoSetFileOffset(uint64_t offset);
VEXO_API void VexoSetIOSize(uint64_t bytes);
VEXO_API void VexoSetFrameRate(uint32_t rate, uint32_t divisor);
VEXO_API void VexoSetSimulate(uint32_t bytes_per_second);
VEXO_API void VexoSetIO(VexoIOOpenFunction* open);
/* Audio track IDs to play (at most 32 kept); default one track, ID 0. */
VEXO_API void VexoSetSoundTrack(uint32_t count, const uint32_t* ids);
/* Address of the built-in logo movie: a complete 14 848-byte first-generation movie image (224 x 252
 * pixels, one key frame, 10 frames per second, no audio) in the library's read-only data. Open it
 * with VexoOpen(address, VEXO_OPEN_FROM_MEMORY); never null. */
VEXO_API void* VexoLogoAddress(void);

/* =============================================================================================
 * Open and close.
 * ============================================================================================= */

/* Opens a movie: `name` is a UTF-8 path, an OS file handle cast to a pointer
 * (VEXO_OPEN_FILE_HANDLE) or a file image (VEXO_OPEN_FROM_MEMORY). Null on failure, with the
 * reason in VexoGetError(). Consumes the pre-open settings. */
VEXO_API HVEXO VexoOpen(const char* name, uint32_t flags);
/* As VexoOpen with an explicit options record and nothing from the pre-open settings. */
VEXO_API HVEXO VexoOpenWithOptions(const char* name, const VexoOpenOptions* options, uint32_t flags);
/* Closes a movie and frees everything it owns; null is ignored. */
VEXO_API void VexoClose(HVEXO movie);
/* Stops idle background threads and frees library-wide state. */
VEXO_API void VexoFreeGlobals(void);

/* =============================================================================================
 * Container queries.
 * ============================================================================================= */

#define VEXO_KEY_PREVIOUS   0x00u /* the key frame at or before `frame` */
#define VEXO_KEY_NEXT       0x01u /* the key frame at or after `frame` */
#define VEXO_KEY_NEAREST    0x02u /* the closer of the two (the earlier on a tie) */
#define VEXO_KEY_SEARCH_MASK 0x7Fu
#define VEXO_KEY_NOT_THIS   0x80u /* with any of the above: `frame` itself does not count */

/* Key-frame search from `frame`: flags & VEXO_KEY_SEARCH_MASK is VEXO_KEY_PREVIOUS, _NEXT or
 * _NEAREST; VEXO_KEY_NOT_THIS skips the test of `frame` itself. Returns the frame number, or 0. */
VEXO_API uint32_t VexoGetKeyFrame(HVEXO movie, uint32_t frame, uint32_t flags);
/* Track table entries; index must be below TrackCount. */
VEXO_API uint32_t VexoGetTrackType(HVEXO movie, uint32_t index);
VEXO_API uint32_t VexoGetTrackID(HVEXO movie, uint32_t index);
/* The track's largest per-frame audio size plus 512. */
VEXO_API uint32_t VexoGetTrackMaxSize(HVEXO movie, uint32_t index);

/* =============================================================================================
 * Decoding and playback.
 * ============================================================================================= */

/* Decodes the current frame's audio and video. Always returns 0; success shows as
 * PreviousFrame == CurrentFrame. Needs a valid handle. */
VEXO_API int32_t VexoDoFrame(HVEXO movie);
#define VEXO_FRAME_BEGIN          0x100u /* begin the frame (once, before any share) */
#define VEXO_FRAME_END            0x200u /* end the frame (once, after every share) */
#define VEXO_FRAME_SHARE_ALL      1u     /* claim every slice left */
#define VEXO_FRAME_SHARE_HALF     2u     /* claim half of the slices */
#define VEXO_FRAME_SHARE_THIRD    3u
#define VEXO_FRAME_SHARE_QUARTER  4u
#define VEXO_FRAME_SHARE_EIGHTH   5u
#define VEXO_FRAME_SHARE_ONE      6u     /* claim one slice (7 does the same) */
#define VEXO_FRAME_SHARE_MASK     0xFFu

/* Split decoding: VEXO_FRAME_BEGIN begins the frame, a share (VEXO_FRAME_SHARE_*, the low
 * byte) claims that part of the slices left and decodes it, VEXO_FRAME_END ends the frame. A
 * game calls it with VEXO_FRAME_BEGIN once, then from one or more threads with a share until it
 * returns 0, then with VEXO_FRAME_END once. Repeating the steps on a frame already decoded
 * changes nothing. Returns 1 if it did anything. Needs a valid handle. */
VEXO_API int32_t VexoDoFramePlane(HVEXO movie, uint32_t flags);
/* 1 while the next frame is not yet due, 0 when the game should decode it. */
VEXO_API uint32_t VexoWait(HVEXO movie);
/* Moves to the next frame (frame 1 after the last). */
VEXO_API void VexoNextFrame(HVEXO movie);
/* 1 when the current frame should be skipped to catch up (movies with sound only). */
VEXO_API uint32_t VexoShouldSkip(HVEXO movie);
#define VEXO_GOTO_EXACT       0x1u /* go to `frame` without decoding from the key frame before it */
#define VEXO_GOTO_NO_PREROLL  0x2u /* no audio pre-roll */

/* Moves to `frame` (0 = 1), decoding from the key frame before it; flags VEXO_GOTO_*. */
VEXO_API void VexoGoto(HVEXO movie, uint32_t frame, uint32_t flags);
/* Pauses (on = 1) or resumes; returns the pause state in force. */
VEXO_API uint32_t VexoPause(HVEXO movie, uint32_t on);
VEXO_API void VexoSetWillLoop(HVEXO movie, uint32_t on);
/* Services reading and sound for movies without background threads. */
VEXO_API void VexoService(HVEXO movie);
VEXO_API void VexoGetSummary(HVEXO movie, VexoSummary* summary);
/* Statistics over the last `frames` frames (0 = as many as the rings hold). */
VEXO_API void VexoGetRealtime(HVEXO movie, VexoRealtime* record, uint32_t frames);

/* =============================================================================================
 * Frame buffers.
 * ============================================================================================= */

VEXO_API void VexoGetFrameBuffersInfo(HVEXO movie, VexoFrameBufferSet* set);
/* Allocates the wanted planes of `set` (pitch aligned to max(64, alignment) for second-generation
 * files). 1/0. Works once per movie. Needs a valid handle. */
VEXO_API uint32_t VexoAllocateFrameBuffers(HVEXO movie, VexoFrameBufferSet* set, uint32_t alignment);
/* Makes `set` (used in place, kept by the game) the movie's frame buffers; ends GPU data mode
 * (VexoRegisterGPUDataBuffers). Ignored when movie or set is null. */
VEXO_API void VexoRegisterFrameBuffers(HVEXO movie, VexoFrameBufferSet* set);
/* Fills ScanTable, DataSize, GpuWidth and GpuHeight of `info` (nothing else) for GPU data mode;
 * returns 1. Returns 0 for a null movie or info, and, with an error text, for a movie that has
 * frame buffers or whose file does not support GPU data (first generation, revision f). */
VEXO_API uint32_t VexoGetGPUDataBuffersInfo(HVEXO movie, VexoGpuData* info);
/* Makes `buffers` (used in place, kept by the game) the movie's GPU data buffers: from then on
 * frames decode into them instead of frame buffers. Ignored for a null movie, a movie with frame
 * buffers, or a file without GPU data support. */
VEXO_API void VexoRegisterGPUDataBuffers(HVEXO movie, VexoGpuData* buffers);
/* Sets ChangedRects to the whole frame; returns 1. */
VEXO_API uint32_t VexoGetRects(HVEXO movie);
/* Switches video decoding on or off; returns `on`. */
VEXO_API uint32_t VexoSetVideoOnOff(HVEXO movie, uint32_t on);

/* =============================================================================================
 * Runtime utilities.
 * ============================================================================================= */

/* The game's allocator: called with a byte count; null falls back to the library's own
 * allocator, the all-ones pointer value fails the request. */
typedef void* VexoMemAllocFunction(uint64_t bytes);
typedef void VexoMemFreeFunction(void* address);

/* Milliseconds of the library clock; never goes backwards. */
VEXO_API uint64_t KelTimerRead(void);
VEXO_API void VexoSetMemory(VexoMemAllocFunction* allocate, VexoMemFreeFunction* free_function);
/* A 32-byte aligned block of `bytes` rounded up to 32; 0 bytes gives null. */
VEXO_API void* VexoUtilMalloc(uint64_t bytes);
VEXO_API void VexoUtilFree(void* address);
/* Recursive lock in a caller-owned 128-byte record. */
VEXO_API uint32_t VexoUtilMutexCreate(VexoMutex* mutex, uint32_t flag);
VEXO_API void VexoUtilMutexDestroy(VexoMutex* mutex);
VEXO_API void VexoUtilMutexLock(VexoMutex* mutex);
/* Locks within `ms` milliseconds (0 = only try, 0xFFFFFFFF = wait for ever); 1/0. */
VEXO_API uint32_t VexoUtilMutexLockTimeOut(VexoMutex* mutex, uint32_t ms);
VEXO_API void VexoUtilMutexUnlock(VexoMutex* mutex);
VEXO_API void VexoUtilSoundGlobalLock(void);
VEXO_API void VexoUtilSoundGlobalUnlock(void);
/* Always 7. */
VEXO_API uint32_t VexoUtilCPUs(void);
/* kind 1: sound thread, 2: background reader, 1024 + n: asynchronous decode thread n (0..6);
 * stores the OS thread ID in *out and returns 1 if that thread runs (is started), else 0. */
VEXO_API uint32_t VexoGetPlatformInfo(uint32_t kind, uint32_t* out);

/* =============================================================================================
 * OS file callbacks (used by the default reader and the subtitle loader).
 * ============================================================================================= */

/* A 16-byte file slot owned by the caller; the default callbacks keep the OS handle in
 * slot[0]. */
typedef uint32_t VexoFileOpenFunction(uint64_t* slot, const char* name, uint64_t* size);
typedef uint64_t VexoFileReadFunction(uint64_t* slot, void* dest, uint64_t bytes);
typedef uint32_t VexoFileSeekFunction(uint64_t* slot, uint64_t position);
typedef uint32_t VexoFileCloseFunction(uint64_t* slot);
/* Installs all four callbacks; if any is null the defaults are installed. */
VEXO_API void VexoSetOSFileCallbacks(VexoFileOpenFunction* open, VexoFileReadFunction* read,
                                     VexoFileSeekFunction* seek, VexoFileCloseFunction* close);
#define VEXO_IO_SUSPEND     0x00000001u /* suspend background reading of the movie */
#define VEXO_IO_RESUME      0x00000002u /* resume it */
#define VEXO_IO_QUERY_IDLE  0x40000000u /* return 1 if no read of the movie is in progress, else 0 */
#define VEXO_IO_NOW         0x80000000u /* with SUSPEND: wait for a read in progress to end;
                                           with RESUME: do one fill step now */

/* Background reading control (VEXO_IO_* bits; 0 only asks). Returns the suspended state (1/0),
 * or with VEXO_IO_QUERY_IDLE whether the movie's reading is idle. 0xFFFFFFFF for a null handle
 * or a reader without background control. */
VEXO_API uint32_t VexoControlBackgroundIO(HVEXO movie, uint32_t control);

/* =============================================================================================
 * Pulling audio tracks directly.
 * ============================================================================================= */

/* A track handle belongs to the movie it was opened on: its memory counts in the movie's
 * MemoryTotal until VexoCloseTrack. Once the movie is closed the handle decodes nothing
 * (VexoGetTrackData returns 0), but the game still closes it with VexoCloseTrack, before or
 * after the movie. VexoClose must not run while another thread is inside a call on one of the
 * movie's track handles. */
typedef struct VexoTrackHandle* HVEXOTRACK;
/* Opens file track `index` for direct decoding; null for a null movie, an index at or past
 * TrackCount, a track whose format this library does not decode, or no memory. */
VEXO_API HVEXOTRACK VexoOpenTrack(HVEXO movie, uint32_t index);
/* Decodes the current frame's data of the track into `dest` (at most `size` bytes); returns
 * the bytes written: 0 for a null track or destination, a closed movie, a failed read or a
 * frame without data for the track. */
VEXO_API uint32_t VexoGetTrackData(HVEXOTRACK track, void* dest, uint32_t size);
/* Frees the track handle (null is ignored). */
VEXO_API void VexoCloseTrack(HVEXOTRACK track);

/* =============================================================================================
 * Sound output.
 *
 * Decoded audio of each played track waits in a sample ring in the track's VexoSoundTrack
 * record; a sound driver moves it to the audio device. Install a sound system before opening
 * movies with sound (without one, movies play silently):
 *
 *     VexoSetSoundSystem(VexoOpenXAudio2, NULL);              // the library's own driver
 *
 * Each open then calls the driver's track-open function for every requested track. The
 * library-wide sound thread "Vexo Snd" wakes every 13 ms and hands buffered audio to the drivers
 * (threading mode 0); a driver may ask to be pumped from the game's calls instead (mode 1).
 * ============================================================================================= */

/* A driver's track-open function: fills every driver field and the nine operations of `track`
 * (the record is not cleared first) for a track played at `rate` Hz with `channels` (1 or 2),
 * the movie's effective open flags and the movie. Nonzero on success; 0 drops the track. */
typedef uint32_t VexoSoundTrackOpenFunction(VexoSoundTrack* track, uint32_t rate, uint32_t channels,
                                            uint32_t flags, HVEXO movie);
/* A sound system's open function: returns the track-open function, or null when the system
 * cannot be used. Called with the setter's parameters (VexoSetSoundSystem passes NULL as the
 * second). */
typedef VexoSoundTrackOpenFunction* VexoSoundSystemOpenFunction(void* parameter1, void* parameter2);

/* Installs a sound system: calls open(parameter, NULL) and keeps the track-open function it
 * returns for the next opens. Returns 1 if a track-open function was obtained, else 0 (also for
 * a null `open`). Switching to an open function other than the one this setter installed before
 * is refused (0, the old driver stays) while any movie has sound tracks open. When `open`
 * returns NULL (it refused or failed), the call returns 0 and changes nothing: the driver
 * installed before stays for the next opens. */
VEXO_API uint32_t VexoSetSoundSystem(VexoSoundSystemOpenFunction* open, void* parameter);
/* The same with two parameters: open(parameter1, parameter2); it remembers its own open
 * function. */
VEXO_API uint32_t VexoSetSoundSystem2(VexoSoundSystemOpenFunction* open, void* parameter1, void* parameter2);
/* Switches every sound track of the movie on (on != 0) or off. Switching on makes exactly the
 * start-up fill (750 ms less the driver's latency) buffered: the buffered amount, rounded down
 * to 64 bytes, is topped up with silence or its oldest audio dropped; the playback clock then
 * restarts with the sound. Switching off empties the rings. Returns 1 when at least one track's
 * driver reports itself on afterwards (also when it was on already), else 0; 0 for a null
 * handle or a movie without open tracks. While tracks are open and the sound is off, VexoWait
 * keeps returning 1: the movie waits for its sound. */
VEXO_API uint32_t VexoSetSoundOnOff(HVEXO movie, uint32_t on);
/* Volume of the first opened track whose file track ID is `track_id`: 0x8000 = unity, up to
 * 0x10000. Unknown IDs, movies without open tracks and null handles are ignored. */
VEXO_API void VexoSetVolume(HVEXO movie, uint32_t track_id, int32_t volume);
/* Pan of that track: 0 = left, 0x8000 = centre, 0x10000 = right. Ignored as VexoSetVolume. */
VEXO_API void VexoSetPan(HVEXO movie, uint32_t track_id, int32_t pan);
/* Speaker levels of that track: `speakers` lists up to 8 speaker indices 0-7 (null = the
 * standard layout for `count` speakers: front left/right, centre, low-frequency, back and side
 * pairs), `volumes` one level per entry (0x8000 = 1.0, 0x10000 and above = 2.0; null = 1.0 each);
 * `count` entries are used (at most 8; 0 = front left only). A stereo track's channels alternate
 * by list position. Ignored as VexoSetVolume, and for drivers without speaker levels. */
VEXO_API void VexoSetSpeakerVolumes(HVEXO movie, uint32_t track_id, const uint32_t* speakers,
                                    const uint32_t* volumes, uint32_t count);

/* The library's own sound driver, over the platform's audio engine. As a sound system's open
 * function:
 *   - engine NULL: creates an engine and a mastering voice on the default output device;
 *   - engine (void*)-2: the same on the device whose path (UTF-16, from
 *     VexoFindXAudio2WinDevice) is `second`;
 *   - engine (void*)-1: only lets the current engine go (releasing it when the library
 *     created it; an adopted engine may be released by the game afterwards); returns NULL;
 *   - any other engine: adopts the game's engine and its mastering voice `second`.
 * The current engine is let go first in every case. While a track of an open movie still has a
 * voice in it, the engine stays: the call changes nothing and returns NULL (close the movies
 * first). Returns the driver's track-open function, or NULL when the engine or mastering voice
 * cannot be created. Each track
 * gets one source voice fed from 16 buffers of 1/16 s; it starts playing once half a second
 * (or the whole movie, when shorter) is queued. */
VEXO_API VexoSoundTrackOpenFunction* VexoOpenXAudio2(void* engine, void* second);
/* UTF-16 units that VexoFindXAudio2WinDevice may write, terminator included. */
#define VEXO_DEVICE_PATH_CAPACITY 256
/* Finds the first active output device whose friendly name contains `name` (bytes compared with
 * UTF-16 units, case-sensitive; "" matches any named device) and writes its zero-terminated
 * device path to `out`, which must hold VEXO_DEVICE_PATH_CAPACITY units (never more are
 * written). Returns 1 when found; 0 (with out[0] = 0) when no device matches, the devices
 * cannot be listed, or `name` is null; 0 for a null `out`. */
VEXO_API uint32_t VexoFindXAudio2WinDevice(uint16_t* out, const char* name);

/* =============================================================================================
 * Copy to buffer: converts the current frame into packed RGB pixels.
 * ============================================================================================= */

#define VEXO_COPY_BGRA32 3u   /* bytes B, G, R, A */
#define VEXO_COPY_RGBA32 4u   /* bytes R, G, B, A */
#define VEXO_COPY_BGRA32B 5u  /* same as 3 */
#define VEXO_COPY_RGBA32B 6u  /* same as 4 */
#define VEXO_COPY_A1R5G5B5 8u /* 16-bit word: A bit 15, R 10-14, G 5-9, B 0-4 */
#define VEXO_COPY_A1R5G5B5B 9u
#define VEXO_COPY_R5G6B5 10u  /* 16-bit word: R 11-15, G 5-10, B 0-4 */
#define VEXO_COPY_ARGB32 12u  /* bytes A, R, G, B */
#define VEXO_COPY_FORMAT_MASK 0x0000000Fu
/* Flags added to a format code. The movie's open flags add the same bits to every copy (the
 * file itself may set VEXO_COPY_GREYSCALE). */
#define VEXO_COPY_LUMA_ALPHA_EXCHANGE 0x00000800u /* alpha plane as luma, luma as alpha (frames with alpha) */
#define VEXO_COPY_GREYSCALE           0x00020000u /* ignore chroma, as if every chroma sample were 128 */
#define VEXO_COPY_NEVER_SKIP          0x00080000u /* never skip this copy for catch-up */

/* Returns 1 when the frame is being skipped for catch-up (usually nothing was copied). */
VEXO_API uint32_t VexoCopyToBuffer(HVEXO movie, void* dest, int32_t dest_pitch, uint32_t dest_height,
                                   uint32_t dest_x, uint32_t dest_y, uint32_t flags);
VEXO_API uint32_t VexoCopyToBufferRect(HVEXO movie, void* dest, int32_t dest_pitch, uint32_t dest_height,
                                       uint32_t dest_x, uint32_t dest_y, uint32_t src_x, uint32_t src_y,
                                       uint32_t src_width, uint32_t src_height, uint32_t flags);

/* =============================================================================================
 * Subtitles: a numbered-cue subtitle file (an index line, a time line such as
 * "00:00:01,500 --> 00:00:03,000", text lines, a blank line) attached to a movie.
 *
 *     VexoLoadSubtitles(movie, "intro.srt", 0, 0);
 *     int32_t n = 0;                       // each frame: every cue due now
 *     const char* text;
 *     while ((text = VexoCurrentSubtitle(movie, &n, NULL, NULL)) != NULL) draw_text(text);
 *
 * Texts are zero-terminated bytes exactly as the file holds them (line breaks kept, no decoding
 * of the encoding); they stay valid until the next load, an unload or VexoClose.
 * ============================================================================================= */

/* Reads the subtitle file `name` (UTF-8 path, through the OS file callbacks) and keeps its cues
 * with the movie, replacing any loaded before (a big enough earlier buffer is reused). Returns 1
 * when loaded; a file without any cue loads as an empty set. On failure returns 0, leaves no
 * subtitles loaded and sets VexoGetError() to one of "Error opening file.", "Out of memory." (a
 * file of 1 MiB or more, or no memory), "Error reading file.", "Error: UTF16 subtitles not
 * supported." or "Error: couldn't parse subtitles file." (23 bytes or less, or no cues found in
 * nine paragraphs in a row). A null name unloads: frees the subtitle memory and returns 0.
 * `reserved0` and `reserved1` are not used (pass 0). A null movie returns 0 and changes nothing. */
VEXO_API uint32_t VexoLoadSubtitles(HVEXO movie, const char* name, uint32_t reserved0, uint32_t reserved1);
/* The text of a cue covering the current frame's time, CurrentFrame * RateDenominator * 1000 /
 * RateNumerator milliseconds scaled by the sound output's playback speed. A cue covers the
 * milliseconds from its start to its end, both included. *skip covering cues are passed over
 * first; on success *skip is incremented, so calls with a count starting at 0 return each
 * covering cue in turn and then null. Stores the cue's start and end times (milliseconds) in
 * *start and *end. Any pointer may be null (a null skip counts as 0). Null when no cue covers
 * the time, when no subtitles are loaded, for a movie whose RateNumerator is 0, and for a null
 * movie. */
VEXO_API const char* VexoCurrentSubtitle(HVEXO movie, int32_t* skip, uint32_t* start, uint32_t* end);
/* Cue number `index` (0-based, in order of start time, then duration, then place in the file):
 * stores its start and end times (milliseconds) in *start and *end (either may be null) and
 * returns its text. Null when no subtitles are loaded, when `index` is not below the number of
 * cues, and for a null movie. */
VEXO_API const char* VexoGetSubtitleByIndex(HVEXO movie, uint32_t index, int32_t* start, int32_t* end);

/* =============================================================================================
 * Asynchronous decoding on up to seven numbered decode threads ("VexoAsy0".."VexoAsy6").
 *
 * Start the threads once, then per frame hand the movie to one or more of them and collect the
 * result before showing, copying or moving on:
 *
 *     VexoStartAsyncThread(0); VexoStartAsyncThread(1);
 *     ...
 *     VexoDoFrameAsync(movie, 0, 1);          // the frame's slices are spread over threads 0, 1
 *     do_other_work();
 *     VexoDoFrameAsyncWait(movie, -1);        // 1: the frame is decoded and finished
 *     ...
 *     VexoRequestStopAsyncThread(0); VexoRequestStopAsyncThread(1);
 *     VexoWaitStopAsyncThread(0); VexoWaitStopAsyncThread(1);
 *
 * Thread numbers are 0..6; any other number is out of range. Start and stop threads from one
 * thread, never while a frame is being decoded on them. The start and stop calls report failure
 * only through their result; the frame calls also put the reason in VexoGetError().
 * ============================================================================================= */

/* Starts decode thread `thread`. 1 on success; 0 when the number is out of range, the thread is
 * already started (or its stop was requested and not yet waited for), or it cannot be made. */
VEXO_API uint32_t VexoStartAsyncThread(int32_t thread);
/* Queues decoding of the current frame on thread `thread_a` and, if different, `thread_b`: the
 * same as VexoDoFrameAsyncMulti with the one or two numbers. */
VEXO_API uint32_t VexoDoFrameAsync(HVEXO movie, int32_t thread_a, int32_t thread_b);
/* Spreads the current frame's slices over the listed threads (at most 8 are used; a number may
 * repeat) and returns at once: 1 when the frame was queued, 0 when nothing was (null movie or
 * list, count <= 0, frame already decoded, read failed, a number out of range or not started:
 * "Out of range thread number." / "Thread number not started.", or an asynchronous decode of
 * this movie still outstanding: "There is already an async decompression in progress on this
 * HVEXO."). After 0 the frame can still be decoded whole with VexoDoFrame. Until
 * VexoDoFrameAsyncWait returns 1 the game must not decode, copy or move this movie. */
VEXO_API uint32_t VexoDoFrameAsyncMulti(HVEXO movie, const int32_t* threads, int32_t count);
/* Collects an asynchronous decode and finishes the frame: 1 when the movie has nothing
 * outstanding (any more; also for null or a movie never queued), 0 when `timeout_us`
 * microseconds ran out first. 0 tries once, a negative time-out waits as long as it takes. */
VEXO_API uint32_t VexoDoFrameAsyncWait(HVEXO movie, int32_t timeout_us);
/* Asks thread `thread` to stop once it has done the requests queued before; from then on it
 * takes no new requests. 1 on success; 0 when the number is out of range, the thread is not
 * started or its request queue is full. */
VEXO_API uint32_t VexoRequestStopAsyncThread(int32_t thread);
/* VexoRequestStopAsyncThread for each listed thread; the OR of the results (0 for a null list). */
VEXO_API uint32_t VexoRequestStopAsyncThreadsMulti(const int32_t* threads, int32_t count);
/* Waits for a thread whose stop was requested to end and frees it; the number can then be started
 * again. 1 on success; 0 when the number is out of range or no stop was requested. */
VEXO_API uint32_t VexoWaitStopAsyncThread(int32_t thread);
/* VexoWaitStopAsyncThread for each listed thread; the OR of the results (0 for a null list). */
VEXO_API uint32_t VexoWaitStopAsyncThreadsMulti(const int32_t* threads, int32_t count);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VEXO_H */
