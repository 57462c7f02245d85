// The movie's side of track pull (VexoOpenTrack, VexoGetTrackData, VexoCloseTrack).
#pragma once

#include "core/movie.h"

namespace vexo {

// Cuts the movie's open track handles off from it: they decode nothing from now on, and closing
// them later only frees them. Called by VexoClose.
void DetachPulledTracks(Movie* movie);

}  // namespace vexo
