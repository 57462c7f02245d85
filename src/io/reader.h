// The buffered reader: each movie reads its file through its I/O record, a table of operations
// plus a ring buffer that is filled ahead of playback in 128 KiB blocks, either by the one
// library-wide background thread "Vexo IO" or, without it, on the game's thread.
//
// Ring bookkeeping (fields of VexoIO): S ring size, Z end of the movie data, P file position of
// the next fill read, L file position of the next byte the consumer takes, O its ring offset,
// B bytes buffered and not yet consumed, F ring bytes free for filling, A the fill target,
// W the ring block the next fill writes. When S < Z the ring streams; when S >= Z it holds the
// whole movie and O is the distance from the ring start.
//
// The reader works on its I/O record alone. Of the movie that owns the record it reads only the
// public OpenFlagWord (through the record's back-pointer) for the loop warm-up; the movie's
// side of reading (its locks, pending frame reads, the reader thread) is the player core's.
#pragma once

#include <cstdint>

#include "vexo.h"

namespace vexo {

inline constexpr uint64_t kIoBlock = 0x20000;          // one fill step reads at most one block
inline constexpr uint64_t kNoDataEnd = ~0ull;          // data end before any short read
inline constexpr uint64_t kCurrentPosition = ~0ull;    // header read at the current position
inline constexpr uint64_t kFillBusy = ~0ull;           // fill step could not get the lock
inline constexpr uint64_t kUnknownSize = ~0ull;        // the file's real size is not known

// Operations that every I/O record gets before the I/O open function runs: the clock, the
// atomic add and the piecewise copy.
void InstallIoBasics(VexoIO* io);
// The default I/O open function: opens `name` (a UTF-8 path, or the OS handle itself with
// VEXO_OPEN_FILE_HANDLE) and installs the default operations. 1 on success, 0 on failure.
uint32_t DefaultReaderOpen(VexoIO* io, const char* name, uint32_t flags);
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

// Tells the default reader where the movie's frame data starts (the loop warm-up reads the 32
// bytes before it). Only for a record that DefaultReaderOpen opened.
void ReaderSetDataStart(VexoIO* io, uint64_t data_start);
// The bytes the file really holds from the movie's start (its offset in the file), as the OS
// reported them when DefaultReaderOpen opened it; kUnknownSize for an OS file handle the game
// passed in. Only for a record that DefaultReaderOpen opened.
uint64_t ReaderFileBytes(const VexoIO* io);

}  // namespace vexo
