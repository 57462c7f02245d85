// First-generation video encoder: turns pictures into first-generation video packets (revisions
// f, g, h, i and k) that the decoder of src/video1 reads, and keeps its own reconstruction of
// every frame, equal to the decoder's output byte for byte.
//
// Every 8x8 block (and every 16x16 area a scaled block could cover) gets the block type with the
// lowest error + lambda * bits among skip, motion, residue, inter and intra DCT, fill, pattern,
// run, raw and scaled blocks; each plane's bundles are then written with codes chosen from the
// plane's own symbol counts.
#pragma once

#include <cstdint>
#include <vector>

#include "encoder/video1_blocks.h"
#include "encoder/video_encoder.h"

namespace vexo::enc {

struct Gen1EncoderSettings {
  uint32_t width = 0, height = 0;
  int quality = 60;            // 0 (smallest) .. 100 (best)
  char revision = 'i';         // f, g, h, i or k
  bool alpha = false;          // code an alpha plane (header flag 0x100000)
  uint32_t keyInterval = 120;  // a key frame (intra blocks only) at least this often
  // For tests: the block types (bit t = type t, bit 1 = scaled) and scaled sub-types that may be
  // used. A block for which no allowed type applies is coded raw.
  uint32_t allowedTypes = gen1::kAllBlockTypes;
  uint32_t allowedSubTypes = gen1::kAllSubTypes;
};

// The reconstruction as the decoder's frame buffer holds it: planes in buffer order (Y, first
// chroma, second chroma, alpha), each with its width and height (multiples of 8), pitch = width.
// With revisions f and g the first chroma plane holds cB and the second cR, matching the chroma
// exchange of those revisions' colour matrix.
struct Gen1Reconstruction {
  uint32_t width[4] = {}, height[4] = {};
  std::vector<uint8_t> planes[4];
};

struct Gen1Frame {
  std::vector<uint8_t> packet;
  bool key = false;
};

class Gen1Encoder {
 public:
  explicit Gen1Encoder(const Gen1EncoderSettings& settings);

  // Encodes the next picture (the settings' size). forceKey makes it a key frame. A picture of
  // another size or with short planes gives an empty packet and changes nothing; a missing alpha
  // plane (when the settings ask for alpha) is opaque.
  Gen1Frame Encode(const Picture& picture, bool forceKey = false);

  const Gen1Reconstruction& Reconstruction() const { return recon_; }
  // The header flags and revision marker the container must carry.
  uint32_t HeaderFlags() const { return settings_.alpha ? 0x100000u : 0u; }
  const Gen1EncoderSettings& Settings() const { return settings_; }
  uint32_t Revision() const;
  const gen1::BlockCounts& Counts() const { return counts_; }
  uint64_t Frames() const { return frames_; }

 private:
  std::vector<uint8_t> EncodePlane(int plane, const std::vector<uint8_t>& source, bool key);

  Gen1EncoderSettings settings_;
  Gen1Reconstruction recon_;
  std::vector<uint8_t> previous_[4];
  gen1::CostModel costs_[3];  // luma, chroma, alpha
  gen1::BlockCounts counts_;
  uint64_t frames_ = 0;
  uint32_t sinceKey_ = 0;
};

}  // namespace vexo::enc
