// Writes one first-generation plane: the stream descriptions, then per block row the chunks of
// the bundles that are due and the bits the row's blocks read.
//
// The caller gives, per block row, the entries each bundle must deliver to that row's blocks and
// the blocks' own fields. The writer chooses the codes from the symbol counts and where chunks
// start: a chunk may serve several rows (it is read when the previous one is used up), a bundle
// with nothing left to deliver is closed with a count of 0, and each chunk takes the cheaper of
// the repeat form and the symbol form.
#pragma once

#include <cstdint>
#include <vector>

#include "encoder/video1_coding.h"

namespace vexo::enc::gen1 {

struct RowEntries {
  std::vector<uint8_t> types, subTypes, colours, patterns, runs;
  std::vector<int8_t> dx, dy;
  std::vector<int16_t> intraDc, interDc;
  FieldList fields;
};

struct PlaneStreamOptions {
  uint32_t width = 0;       // plane width (sets chunk count widths and capacities)
  bool oldColours = false;  // whole-frame revisions' colour coding
  bool revisionK = false;   // a leading 0 bit, combined type counts
};

// What the written stream cost, for pricing the next frame's decisions.
struct PlaneStreamStats {
  uint8_t typeLength[16] = {}, subTypeLength[16] = {}, offsetLength[16] = {}, runLength[16] = {};
  double colourBits = 8, patternBits = 8;  // average per entry
  uint64_t bits = 0;
};

// The plane's bytes: every word the decoder will load.
std::vector<uint8_t> WritePlaneStream(const std::vector<RowEntries>& rows, const PlaneStreamOptions& options,
                                      PlaneStreamStats* stats = nullptr);

// The (high, low) nibbles that code a colour; with the older coding the value 0 cannot be coded
// (CodableColour gives the nearest that can).
void ColourNibbles(uint8_t colour, bool oldColours, uint32_t& high, uint32_t& low);
inline uint8_t CodableColour(uint8_t colour, bool oldColours) { return oldColours && colour == 0 ? 1 : colour; }

}  // namespace vexo::enc::gen1
