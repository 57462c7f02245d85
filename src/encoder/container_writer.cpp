// Container writer: lays out header, extra header block, track table, frame index and packets.
#include "encoder/container_writer.h"

#include <algorithm>
#include <cstdio>

#include "core/container.h"

namespace vexo {

// Setters and the Add calls only collect state, and the const Finish turns it into bytes, so the
// setters can be called in any order and Finish can be repeated. Tracks are the exception:
// AddFrame walks the track list as it stands, so they must be added before the first frame. Finish
// takes all offsets from Layout, fills a zeroed prefix up to the first frame, then appends the
// packets. The little-endian helpers serve both stages; PutU32 grows the vector when the word
// would pass its end, which lets AppendU32 write at the current size.
void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  if (bytes.size() < offset + 4) bytes.resize(offset + 4);
  bytes[offset] = uint8_t(value);
  bytes[offset + 1] = uint8_t(value >> 8);
  bytes[offset + 2] = uint8_t(value >> 16);
  bytes[offset + 3] = uint8_t(value >> 24);
}

// Does not check bounds: offset + 4 must not exceed the vector's size.
uint32_t GetU32(const std::vector<uint8_t>& bytes, size_t offset) {
  return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
         uint32_t(bytes[offset + 3]) << 24;
}

namespace {

// Unlike PutU32 this never grows the vector, so both bytes must already exist.
void PutI16(std::vector<uint8_t>& bytes, size_t offset, int16_t value) {
  bytes[offset] = uint8_t(uint16_t(value));
  bytes[offset + 1] = uint8_t(uint16_t(value) >> 8);
}

void AppendU32(std::vector<uint8_t>& bytes, uint32_t value) { PutU32(bytes, bytes.size(), value); }

}  // namespace

ContainerWriter& ContainerWriter::SetVideo(uint32_t width, uint32_t height, uint32_t rate, uint32_t divisor,
                                           uint32_t revision, uint32_t header_flags) {
  width_ = width;
  height_ = height;
  rate_ = rate;
  divisor_ = divisor;
  revision_ = revision;
  flags_ = header_flags;
  return *this;
}

ContainerWriter& ContainerWriter::SetColourBlock6(const std::array<int16_t, 6>& values) {
  colour6_ = values;
  colour6_set_ = true;
  return *this;
}

ContainerWriter& ContainerWriter::SetColourBlock12(const std::array<int16_t, 12>& values) {
  colour12_ = values;
  colour12_set_ = true;
  return *this;
}

ContainerWriter& ContainerWriter::SetExtraWords(std::vector<uint32_t> words) {
  // The flags store the word count minus one, so zero words could not be expressed.
  if (words.empty()) words.push_back(0);
  if (words.size() > 256) words.resize(256);  // the count lives in 8 bits
  extra_words_ = std::move(words);
  return *this;
}

ContainerWriter& ContainerWriter::SetIndexCapacity(uint32_t capacity) {
  capacity_ = capacity;
  return *this;
}

uint32_t ContainerWriter::AddTrack(uint32_t id, uint32_t format) {
  tracks_.push_back(Track{id, format, 0});
  return uint32_t(tracks_.size() - 1);
}

void ContainerWriter::AddFrame(std::span<const uint8_t> video, bool key,
                               const std::vector<std::vector<uint8_t>>& audio) {
  std::vector<uint8_t> packet;
  for (size_t t = 0; t < tracks_.size(); ++t) {
    // Tracks without an audio entry still get a zero size word; entries beyond the track list are
    // dropped.
    const size_t n = t < audio.size() ? audio[t].size() : 0;
    AppendU32(packet, uint32_t(n));
    if (n != 0) packet.insert(packet.end(), audio[t].begin(), audio[t].end());
    // The table's max size is the most decoded bytes of the track in one packet (the payload's
    // first word): players size their sample rings from it.
    const uint32_t decoded = n >= 4 ? uint32_t(audio[t][0] | audio[t][1] << 8 | audio[t][2] << 16 |
                                               uint32_t(audio[t][3]) << 24)
                                    : 0;
    tracks_[t].MaxSize = std::max(tracks_[t].MaxSize, decoded);
  }
  packet.insert(packet.end(), video.begin(), video.end());
  AddPacket(packet, key);
}

void ContainerWriter::AddPacket(std::span<const uint8_t> packet, bool key) {
  Packet p{std::vector<uint8_t>(packet.begin(), packet.end()), key};
  // Rounds up to a multiple of 4: 5 bytes become 8, and 8 stay 8.
  p.Bytes.resize((p.Bytes.size() + 3) & ~size_t(3), 0);
  packets_.push_back(std::move(p));
}

uint32_t ContainerWriter::StoredFlags() const {
  uint32_t flags = flags_;
  if (colour6_set_) flags |= kHeaderFifthPlane;
  if (colour12_set_) flags |= kHeaderColour12;
  if (RevisionHasExtraBlock(revision_)) {
    // The top byte holds count - 1, replacing whatever the caller put there: 3 words store 2, 256
    // store 255.
    flags = (flags & 0x00FFFFFFu) | uint32_t(extra_words_.size() - 1) << 24;
  }
  return flags;
}

uint32_t ContainerWriter::ExtraBlockSize() const { return ExtraHeaderBlockSize(revision_, StoredFlags()); }

ContainerLayout ContainerWriter::Layout() const {
  ContainerLayout l;
  const uint32_t capacity = std::max<uint32_t>(capacity_, FrameCount());
  l.ExtraOffset = kHeaderSize;
  l.ExtraSize = ExtraBlockSize();
  l.TrackTableOffset = l.ExtraOffset + l.ExtraSize;
  l.IndexOffset = l.TrackTableOffset + 12 * uint32_t(tracks_.size());
  // One slot more than the capacity, for the entry that marks the end of the last packet.
  l.FirstFrameOffset = l.IndexOffset + 4 * (capacity + 1);
  return l;
}

std::vector<uint8_t> ContainerWriter::Finish() const {
  const ContainerLayout l = Layout();
  const uint32_t flags = StoredFlags();
  // Must match the capacity used in Layout, or the header would disagree with the position of the
  // first frame.
  const uint32_t capacity = std::max<uint32_t>(capacity_, FrameCount());

  // Summed in 64 bits so that the limit check below sees the true size instead of a wrapped one.
  uint64_t total = l.FirstFrameOffset;
  uint32_t max_packet = 0;
  for (const Packet& p : packets_) {
    total += p.Bytes.size();
    max_packet = std::max(max_packet, uint32_t(p.Bytes.size()));
  }
  if (total > 0xFFFFFFFFull) return {};

  std::vector<uint8_t> out(l.FirstFrameOffset, 0);
  out.reserve(size_t(total));
  ContainerHeader h{};
  h.Magic = revision_;
  h.FileSize = uint32_t(total - 8);
  h.FrameCount = FrameCount();
  h.MaxPacketSize = max_packet;
  h.IndexCapacity = capacity;
  h.Width = width_;
  h.Height = height_;
  h.FrameRate = rate_;
  h.FrameRateDivisor = divisor_;
  h.HeaderFlags = flags;
  h.TrackCount = uint32_t(tracks_.size());
  StoreHeader(h, out.data());

  if (l.ExtraSize != 0) {
    size_t at = l.ExtraOffset;
    if (flags & kHeaderFifthPlane) {
      // The expression yields the old position while moving on by 2.
      for (int16_t v : colour6_) PutI16(out, (at += 2) - 2, v);
    } else if (flags & kHeaderColour12) {
      for (int16_t v : colour12_) PutI16(out, (at += 2) - 2, v);
    }
    for (uint32_t w : extra_words_) PutU32(out, (at += 4) - 4, w);
  }

  const size_t t_count = tracks_.size();
  for (size_t t = 0; t < t_count; ++t) {
    // The table is stored by column, not by track: with 2 tracks the sizes lie at 0 and 4, the
    // formats at 8 and 12, the ids at 16 and 20.
    PutU32(out, l.TrackTableOffset + 4 * t, tracks_[t].MaxSize);
    PutU32(out, l.TrackTableOffset + 4 * (t_count + t), tracks_[t].Format);
    PutU32(out, l.TrackTableOffset + 4 * (2 * t_count + t), tracks_[t].Id);
  }

  uint32_t offset = l.FirstFrameOffset;
  for (size_t f = 0; f < packets_.size(); ++f) {
    PutU32(out, l.IndexOffset + 4 * f, offset | (packets_[f].Key ? 1u : 0u));
    offset += uint32_t(packets_[f].Bytes.size());
  }
  // The end entry follows the last frame directly, and spare slots stay zero: with capacity 5 and
  // 3 frames, slot 3 holds the end and slots 4 and 5 are zero.
  PutU32(out, l.IndexOffset + 4 * packets_.size(), offset);

  for (const Packet& p : packets_) out.insert(out.end(), p.Bytes.begin(), p.Bytes.end());
  return out;
}

bool ContainerWriter::WriteFile(const std::string& path) const {
  const std::vector<uint8_t> bytes = Finish();
  if (bytes.empty()) return false;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first so that the file is closed even after a short write; it can also report a
  // failed flush of buffered data.
  return std::fclose(file) == 0 && ok;
}

}  // namespace vexo
