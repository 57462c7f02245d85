// A hook that sees every finished frame: tools and tests use it to follow which frames the
// driver decoded and whether video was on for each.
#pragma once

#include <cstdint>

#include "core/movie.h"

namespace vexo {

using DecodeObserver = void (*)(Movie* movie, uint32_t frame, uint32_t video_enabled);
// Installs the observer (null removes it); library-wide, not synchronised with decoding.
void SetDecodeObserver(DecodeObserver observer);

}  // namespace vexo
