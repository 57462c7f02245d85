// Block decisions of the first-generation encoder: for every 8x8 block (and every 16x16 area that
// a scaled block could cover) the candidate block types are built, priced in bits and measured
// against the source, and the cheapest by error + lambda * bits is kept. The chosen blocks are
// reconstructed exactly as the decoder will rebuild them and handed to the plane writer as bundle
// entries and stream fields.
#pragma once

#include <cstdint>
#include <vector>

#include "encoder/video1_plane_stream.h"

namespace vexo::enc::gen1 {

// Block types.
enum : uint32_t {
  kSkipBlock = 0,
  kScaledBlock = 1,
  kMotionBlock = 2,
  kRunBlock = 3,
  kResidueBlock = 4,
  kIntraBlock = 5,
  kFillBlock = 6,
  kInterBlock = 7,
  kPatternBlock = 8,
  kRawBlock = 9,
};
inline constexpr uint32_t kAllBlockTypes = 0x3FF;
inline constexpr uint32_t kAllSubTypes = (1u << kRunBlock) | (1u << kIntraBlock) | (1u << kFillBlock) |
                                         (1u << kPatternBlock) | (1u << kRawBlock);

// Bits each value is expected to cost, from the previous frame's codes of the same plane.
struct CostModel {
  double type[16], subType[16], offset[16], run[16];
  double colour = 7, patternByte = 7;
  CostModel();
  void Update(const PlaneStreamStats& s);
};

struct PlaneJob {
  const uint8_t* src = nullptr;  // width x height, pitch = width
  const uint8_t* ref = nullptr;  // previous reconstruction (pitch = width), null for a key frame
  uint8_t* recon = nullptr;      // output reconstruction (pitch = width)
  uint32_t width = 0, height = 0;  // multiples of 8
  bool oldColours = false;
  uint32_t q = 4;                  // quantiser of DCT blocks
  double lambda = 10;
  uint32_t allowedTypes = kAllBlockTypes;   // bit t: block type t may be used (bit 1: scaled)
  uint32_t allowedSubTypes = kAllSubTypes;  // bit t: scaled blocks of sub-type t may be used
  const CostModel* costs = nullptr;
};

struct BlockCounts {
  uint64_t types[16] = {};
  uint64_t subTypes[16] = {};
};

// Decides and reconstructs every block of the plane; rows receives one RowEntries per block row.
void EncodePlaneBlocks(const PlaneJob& job, std::vector<RowEntries>& rows, BlockCounts* counts);

// Quantiser (0..15) and lambda of a quality setting (0..100).
uint32_t QuantiserForQuality(int quality);
double LambdaForQuantiser(uint32_t q);

}  // namespace vexo::enc::gen1
