// The movie's sound tracks: the open and close steps that wire them to the installed sound
// driver, the sound service that pumps their rings into the driver, and the library-wide sound
// thread "Vexo Snd". The ring, chunk and level arithmetic itself lives in sound/.
#pragma once

#include <cstdint>

#include "core/movie.h"

namespace vexo {

// Open: sets up a sound track for each requested track ID (the first file track with that ID;
// repeated IDs once) through the installed driver, with its sample ring and audio decoder in
// one sound-memory allocation. The k-th track that survives uses record k. Tracks the driver or
// decoder refuses are dropped; without a sound system, or when the memory cannot be had, the
// movie opens without sound.
void OpenSoundTracks(Movie* movie, const uint32_t* ids, uint32_t id_count);
// Open: with tracks open, counts them, switches the sound on and arranges who pumps them by the
// driver's threading mode (starting or joining the sound thread for mode 0 and below, falling
// back to the game's thread when it cannot start). Returns whether the sound thread serves the
// movie.
bool ConnectSoundTracks(Movie* movie);
// Close: calls every track's close operation (under the sound global lock) and frees the sound
// memory.
void CloseSoundTracks(Movie* movie);
// Close: one user less of the sound thread (mode 0 and below); the last one stops it, or with
// VEXO_OPEN_KEEP_THREADS leaves it idle.
void ReleaseSoundThread(Movie* movie, bool keep_threads);

// Pumps every ring of the movie into its driver once (nothing before the first frame was
// played; modes 0, 2 and negative skip a pass while the movie sound lock is busy).
void ServiceMovieSound(Movie* movie);

// Sound thread control, under the sound global lock.
bool SoundThreadAddUser();
void SoundThreadStop();
void SoundThreadSignal();

}  // namespace vexo
