// What the first-generation decoder keeps for a movie, set up once by the open: the bundle
// buffer sizes for the movie's widest plane, and scratch for the bundle buffers of two decode
// calls at once (the call that decodes luma and the call that decodes only chroma may run on two
// threads).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexo::video1 {

inline constexpr uint32_t kBundleKinds = 9;

struct FirstGenState {
  uint32_t BundleSizes[kBundleKinds];
  uint32_t Width;    // widest plane served (the luma width rounded up to 16)
  uint8_t* Scratch;  // FirstGenStateScratchSize(Width) bytes
};

// Bytes of scratch a movie of this luma width needs.
size_t FirstGenStateScratchSize(uint32_t lumaWidth);
// Fills the state for a movie of this luma width; scratch holds FirstGenStateScratchSize bytes.
void SetUpFirstGenState(FirstGenState& state, uint32_t lumaWidth, uint8_t* scratch);

}  // namespace vexo::video1
