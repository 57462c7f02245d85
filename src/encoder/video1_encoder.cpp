// Frame level of the first-generation encoder: plane geometry, source padding, key frames and the
// layout of the video packet.
#include "encoder/video1_encoder.h"

#include <algorithm>
#include <cstring>

#include "video1/decoder.h"

namespace vexo::enc {

namespace {

// Adding 7 before clearing the low three bits leaves multiples of 8 alone: 16 stays 16, 17 becomes
// 24.
uint32_t RoundUp8(uint32_t v) { return (v + 7) & ~7u; }

// Lowest byte first on any host: 0x0102 is appended as 02 01 00 00.
void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// The source plane (w x h) padded to the plane size by repeating its last column and row.
std::vector<uint8_t> Pad(const uint8_t* src, uint32_t w, uint32_t h, uint32_t width, uint32_t height) {
  std::vector<uint8_t> out(size_t(width) * height);
  for (uint32_t y = 0; y < height; ++y) {
    // Rows from h on reuse row h - 1, so w and h must be at least 1; Encode turns zero sizes away
    // before it pads.
    const uint8_t* row = src + size_t(std::min(y, h - 1)) * w;
    uint8_t* o = out.data() + size_t(y) * width;
    std::memcpy(o, row, w);
    std::memset(o + w, row[w - 1], width - w);
  }
  return out;
}

}  // namespace

Gen1Encoder::Gen1Encoder(const Gen1EncoderSettings& settings) : settings_(settings) {
  const uint32_t w = settings.width, h = settings.height;
  recon_.width[0] = recon_.width[3] = RoundUp8(w);
  recon_.height[0] = recon_.height[3] = RoundUp8(h);
  // Chroma is halved rounding up before it is padded: a 17 wide picture has 9 chroma samples per
  // row in a 16 wide plane, next to a 24 wide luma plane.
  recon_.width[1] = recon_.width[2] = RoundUp8((w + 1) / 2);
  recon_.height[1] = recon_.height[2] = RoundUp8((h + 1) / 2);
  // Without alpha the fourth plane stays empty, although its width and height are set.
  for (int p = 0; p < (settings.alpha ? 4 : 3); ++p)
    recon_.planes[p].assign(size_t(recon_.width[p]) * recon_.height[p], 0);
}

uint32_t Gen1Encoder::Revision() const { return video1::FirstGenMarker(settings_.revision); }

// Codes one padded plane and leaves its reconstruction in recon_. An inter frame predicts from
// previous_, so Encode must have saved the old reconstruction before the first call.
std::vector<uint8_t> Gen1Encoder::EncodePlane(int plane, const std::vector<uint8_t>& source, bool key) {
  const char rev = settings_.revision;
  const bool revisionK = rev == 'k';
  const bool old = rev == 'f' || rev == 'g' || rev == 'h';
  const uint32_t width = recon_.width[plane], height = recon_.height[plane];
  // Revision k codes an alpha plane of one value in 9 bits.
  if (plane == 3 && revisionK &&
      std::all_of(source.begin(), source.end(), [&](uint8_t v) { return v == source[0]; })) {
    // The leading 1 marks the one-value form; an ordinary revision k plane starts with a 0 bit.
    // Block coding is bypassed, so the reconstruction has to be filled here, and the costs and
    // block counts stay as they were.
    PlaneBitWriter w;
    w.Bit(1);
    w.Field(source[0], 8);
    std::fill(recon_.planes[plane].begin(), recon_.planes[plane].end(), source[0]);
    return w.Bytes();
  }
  // Both chroma planes use one model, so plane 2 is priced after the statistics of plane 1 of the
  // same frame have gone into it.
  gen1::CostModel& costs = costs_[plane == 0 ? 0 : plane == 3 ? 2 : 1];
  gen1::PlaneJob job;
  job.src = source.data();
  job.ref = key ? nullptr : previous_[plane].data();
  job.recon = recon_.planes[plane].data();
  job.width = width;
  job.height = height;
  job.oldColours = old;
  job.q = gen1::QuantiserForQuality(settings_.quality);
  job.lambda = gen1::LambdaForQuantiser(job.q);
  job.allowedTypes = settings_.allowedTypes;
  job.allowedSubTypes = settings_.allowedSubTypes;
  job.costs = &costs;
  std::vector<gen1::RowEntries> rows;
  gen1::EncodePlaneBlocks(job, rows, &counts_);
  gen1::PlaneStreamOptions o;
  o.width = width;
  o.oldColours = old;
  o.revisionK = revisionK;
  gen1::PlaneStreamStats stats;
  std::vector<uint8_t> bytes = gen1::WritePlaneStream(rows, o, &stats);
  // Has to follow the writing of the stream, since the statistics come from the codes chosen
  // there; they serve the next plane that uses this model.
  costs.Update(stats);
  return bytes;
}

Gen1Frame Gen1Encoder::Encode(const Picture& picture, bool forceKey) {
  Gen1Frame out;
  const uint32_t w = settings_.width, h = settings_.height;
  const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  if (picture.width != w || picture.height != h || w == 0 || h == 0 || picture.y.size() < size_t(w) * h ||
      picture.cr.size() < size_t(cw) * ch || picture.cb.size() < size_t(cw) * ch)
    return out;
  // sinceKey_ is the number of frames since the last key frame. With an interval of 3, frames 0, 3
  // and 6 are keys; an interval of 0 or 1 makes every frame a key.
  const bool key = forceKey || frames_ == 0 || sinceKey_ + 1 >= settings_.keyInterval;
  // The copy must come before any EncodePlane call, which overwrites recon_ while the old picture
  // is still being read as the reference. The size check above returns earlier, so a rejected
  // picture leaves the state alone.
  for (int p = 0; p < 4; ++p) previous_[p] = recon_.planes[p];

  // Revisions f and g carry cB in the first chroma plane.
  const bool swap = settings_.revision == 'f' || settings_.revision == 'g';
  const std::vector<uint8_t>& first = swap ? picture.cb : picture.cr;
  const std::vector<uint8_t>& second = swap ? picture.cr : picture.cb;
  std::vector<uint8_t> planes[4];
  planes[0] = EncodePlane(0, Pad(picture.y.data(), w, h, recon_.width[0], recon_.height[0]), key);
  planes[1] = EncodePlane(1, Pad(first.data(), cw, ch, recon_.width[1], recon_.height[1]), key);
  planes[2] = EncodePlane(2, Pad(second.data(), cw, ch, recon_.width[2], recon_.height[2]), key);
  if (settings_.alpha) {
    std::vector<uint8_t> alpha(size_t(w) * h, 255);
    // An alpha plane that is too short is ignored as a whole, leaving the opaque 255 fill.
    if (picture.alpha.size() >= alpha.size()) std::copy_n(picture.alpha.begin(), alpha.size(), alpha.begin());
    planes[3] = EncodePlane(3, Pad(alpha.data(), w, h, recon_.width[3], recon_.height[3]), key);
  }

  std::vector<uint8_t>& packet = out.packet;
  if (settings_.alpha) {
    AppendU32(packet, uint32_t(4 + planes[3].size()));  // the size counts its own field
    packet.insert(packet.end(), planes[3].begin(), planes[3].end());
  }
  // Whole-frame revisions find the chroma planes by decoding Y; the others point at them.
  if (settings_.revision == 'i' || settings_.revision == 'k') AppendU32(packet, uint32_t(4 + planes[0].size()));
  for (int p = 0; p < 3; ++p) packet.insert(packet.end(), planes[p].begin(), planes[p].end());
  out.key = key;
  sinceKey_ = key ? 0 : sinceKey_ + 1;
  ++frames_;
  return out;
}

}  // namespace vexo::enc
