// Reconstruction of frames from GPU data on the CPU: what a game's shaders do with the buffers of
// GPU data mode, written from the pixel decoder's rules and using its kernel tables. It proves the
// data complete (the frames equal pixel-mode decoding byte for byte) and is the reference the GLSL
// shaders in shaders/ are checked against.
//
// Per frame, in this order:
//  1. Macroblocks in raster order. Inter and skipped macroblocks: motion compensation from the
//     previous frame at the stored vectors clamped with MotionLimits, plus the residual of their
//     records (inverse transform, residual edge smoothing). Intra macroblocks: DC prediction from
//     the raw deltas of the info words, with neighbours from the final DCs of intra neighbours and
//     from the pixels of other neighbours (which at that point hold their reconstruction, not yet
//     filtered), then the inverse transform. Rows that start a slice have no row above.
//  2. Constant alpha fills the alpha plane.
//  3. The in-loop filter over the whole frame: every flat intra block repainted (FilterStrength),
//     then every vertical block edge, then every horizontal one (GpuFlags, the flag arrays).
// Planes keep the rows of a last macroblock row that lies half outside the picture: the pixel
// decoder reconstructs that hidden half too, and its DC values reach the visible half.
#pragma once

#include <cstdint>
#include <vector>

#include "video2/dsp.h"
#include "vexo.h"

namespace vexo::gpuref {

class GpuReconstructor {
 public:
  // Frames of gpuWidth x gpuHeight (GpuWidth, GpuHeight); alpha and fifth: the movie has these
  // planes. The first reference frame is all zero.
  GpuReconstructor(uint32_t gpuWidth, uint32_t gpuHeight, bool alpha, bool fifth);

  // Reconstructs the frame whose GPU data `gpu` holds (every slice written); the frame
  // reconstructed before is its reference. Returns false (and keeps the previous frame) when the
  // record lacks an array the reconstruction needs.
  bool Reconstruct(const VexoGpuData& gpu);

  // The last reconstructed frame: plane p (Y, cR, cB, alpha, fifth), Pitch(p) bytes per row,
  // Rows(p) picture rows; null for a plane the movie does not have.
  const uint8_t* Plane(uint32_t p) const;
  uint32_t Pitch(uint32_t p) const;
  uint32_t Rows(uint32_t p) const;

 private:
  struct Work;
  uint32_t width_, height_, rows32_, columns_, mbRows_;
  bool has_[5];
  uint32_t last_ = 0;                  // frame index of the last reconstruction
  std::vector<uint8_t> frames_[2][5];  // width x rows32 (chroma half), zero at first
  std::vector<uint16_t> words_[5];     // filter words per block (intra: final DC), row-major
  std::vector<int32_t> dc_[5];         // final DC per block of intra macroblocks, row-major
  std::vector<int32_t> vectors_;       // 8 per macroblock (x0, y0 .. x3, y3)
  Video2Dsp dsp_;
};

}  // namespace vexo::gpuref
