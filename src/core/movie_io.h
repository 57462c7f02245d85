// The movie's side of reading: the hooks it installs into its I/O record (its I/O lock and its
// simulated read speed), the pending frame read that brings the current packet into memory, and
// the library-wide reader thread "Vexo IO" that serves every movie with a background reader.
// The I/O record's own operations (the ring, fill steps, frame reads) are the reader's, in io/.
#pragma once

#include <cstdint>

#include "core/movie.h"

namespace vexo {

// Installs the lock, try-lock, unlock, wait-for-reader and simulate hooks of the movie.
void InstallIoHooks(Movie* movie);

// Whether the reader thread serves this movie.
bool HasBackgroundReader(const Movie* movie);

// Game thread: reads the current frame's packet into place if its read is still pending.
void PerformPendingRead(Movie* movie);
// Game thread: copies the reader's state to the fields the game reads directly (FrameReadPending,
// and ReadFailed once a read has failed). Only the game's calls write those fields.
void PublishReadState(Movie* movie);
// Reader thread, holding the frame lock and the movie I/O lock: the same read; returns the bytes
// read (0 when nothing was pending or the movie is closing or failed).
uint64_t BackgroundPendingRead(Movie* movie);
// Reader thread, holding the movie I/O lock: one fill step unless the movie failed, is closing,
// is suspended or keeps its data in memory.
uint64_t BackgroundFill(Movie* movie);

// The reader thread. Start/stop run under the I/O global lock (the callers take it).
// Counts one more user of the reader thread, starting it if it does not run; false on failure.
bool ReaderThreadAddUser();
// Counts one user less; stops the thread when none is left unless `keep` is set.
void ReaderThreadRemoveUser(bool keep);
// Stops the thread if it runs (used by the last close and by VexoFreeGlobals).
void ReaderThreadStop();
// Wakes the reader thread once if it runs.
void ReaderThreadSignal();

}  // namespace vexo
