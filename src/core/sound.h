// The movie's sound tracks: the close steps that release them (the open step is OpenSoundTracks,
// core/open_context.h), the sound service that pumps their rings into the driver, and the
// library-wide sound thread "Vexo Snd". The ring, chunk and level arithmetic lives in sound/.
#pragma once

#include <cstdint>

#include "core/movie.h"

namespace vexo {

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
