// The library's built-in logo movie: a text-free emblem drawn here and encoded with the
// first-generation encoder into a movie of a fixed form (224 x 252, revision i, one key frame,
// 10 frames per second, no audio tracks, 14 848 bytes). data/logo.vxo is made with MakeLogoMovie.
#pragma once

#include <cstdint>
#include <vector>

#include "encoder/video_encoder.h"

namespace vexo::enc {

inline constexpr uint32_t kLogoWidth = 224, kLogoHeight = 252;
inline constexpr uint32_t kLogoMovieSize = 14848;

// The emblem at any size: a ring around a cube seen from above (a hexagon of three shaded rhombi),
// over a dark gradient, anti-aliased.
Picture DrawLogoEmblem(uint32_t width, uint32_t height);

// The logo movie: the emblem at the best quality whose frame fits the movie's size, the frame
// packet padded with zeros to the size. Empty if no quality fits.
std::vector<uint8_t> MakeLogoMovie();

}  // namespace vexo::enc
