// The buffered reader: each movie reads its file through its I/O record, a table of operations
// plus a ring buffer that is filled ahead of playback in 128 KiB blocks, either by the one
// library-wide background thread "Vexo IO" or, without it, on the game's thread.
//
// Ring bookkeeping (fields of VexoIO): S ring size, Z end of the movie data, P file position of
// the next fill read, L file position of the next byte the consumer takes, O its ring offset,
// B bytes buffered and not yet consumed, F ring bytes free for filling, A the fill target,
// W the ring block the next fill writes. When S < Z the ring streams; when S >= Z it holds the
// whole movie and O is the distance from the ring start.
#pragma once

#include <cstdint>

#include "core/movie.h"
#include "vexo.h"

namespace vexo {

inline constexpr uint64_t kIoBlock = 0x20000;          // one fill step reads at most one block
inline constexpr uint64_t kNoDataEnd = ~0ull;          // data end before any short read
inline constexpr uint64_t kCurrentPosition = ~0ull;    // header read at the current position
inline constexpr uint64_t kFillBusy = ~0ull;           // fill step could not get the lock

// Operations that every I/O record gets before the I/O open function runs: the clock, the
// atomic add and the piecewise copy.
void InstallIoBasics(VexoIO* io);
// The default I/O open function: opens `name` (a UTF-8 path, or the OS handle itself with
// VEXO_OPEN_FILE_HANDLE) and installs the default operations. 1 on success, 0 on failure.
uint32_t DefaultReaderOpen(VexoIO* io, const char* name, uint32_t flags);
// Installs the lock, try-lock, unlock, wait-for-reader and simulate hooks of the movie.
void InstallIoHooks(Movie* movie);

// The default operations (exposed for tests and for replacement readers that reuse them).
uint64_t ReaderHeaderRead(VexoIO* io, uint64_t offset, void* dest, uint64_t bytes);
uint64_t ReaderFrameRead(VexoIO* io, uint32_t frame, uint64_t offset, void* dest, uint64_t bytes);
uint64_t ReaderBufferSize(VexoIO* io, uint64_t requested);
void ReaderSetup(VexoIO* io, void* memory, uint64_t bytes, uint64_t file_size, uint32_t speed);
uint64_t ReaderIdle(VexoIO* io);
uint32_t ReaderClose(VexoIO* io);
uint32_t ReaderBackgroundControl(VexoIO* io, uint32_t control);
// One fill step: reads at most one file block into the ring. Returns the bytes read, 0 when
// there is nothing to do, kFillBusy when the movie's I/O lock is busy (the caller retries).
uint64_t FillStep(VexoIO* io, bool forced);

// Game thread: reads the current frame's packet into place if its read is still pending.
void PerformPendingRead(Movie* movie);
// Reader thread, holding the frame lock and the movie I/O lock: the same read; returns the bytes
// read (0 when nothing was pending or the movie is closing or failed).
uint64_t BackgroundPendingRead(Movie* movie);
// Reader thread, holding the movie I/O lock: one fill step unless the movie failed, is closing,
// is suspended or keeps its data in memory.
uint64_t BackgroundFill(Movie* movie);
// Whether the reader thread serves this movie.
bool HasBackgroundReader(const Movie* movie);

// The reader thread. Start/stop run under the I/O global lock (the callers take it).
// Counts one more user of the reader thread, starting it if it does not run; false on failure.
bool ReaderThreadAddUser();
// Counts one user less; stops the thread when none is left unless `keep` is set.
void ReaderThreadRemoveUser(bool keep);
// Stops the thread if it runs (used by the last close and by VexoFreeGlobals).
void ReaderThreadStop();
// Wakes the reader thread once if it runs.
void ReaderThreadSignal();

// Atomic helpers for the flag words that the reader thread and the game thread share.
void SetOpenFlags(Movie* movie, uint32_t bits);
void ClearOpenFlags(Movie* movie, uint32_t bits);
uint32_t OpenFlags(const Movie* movie);

}  // namespace vexo
