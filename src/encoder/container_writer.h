// Writes a complete movie container of either generation to memory or to a file: the header,
// the optional extra header block with its colour block, the track table, the frame index with
// key-frame bits and spare capacity, and the frame packets (per-track audio, then video).
//
//     ContainerWriter w;
//     w.SetVideo(640, 480, 30, 1, Magic('V', 'X', '2', 'n'));
//     uint32_t t = w.AddTrack(/*id*/ 0, 48000 | kTrackPlayable31 | kTrackStereo);
//     w.AddFrame(video_bytes, /*key*/ true, {audio_bytes});
//     std::vector<uint8_t> movie = w.Finish();
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vexo {

// Where the parts of a written movie lie (byte offsets from its start).
struct ContainerLayout {
  uint32_t ExtraOffset;      // 44
  uint32_t ExtraSize;        // E
  uint32_t TrackTableOffset; // 44 + E
  uint32_t IndexOffset;      // 44 + E + 12T
  uint32_t FirstFrameOffset; // IndexOffset + 4 * (capacity + 1)
};

class ContainerWriter {
 public:
  // Frame size and rate, revision marker (Magic(...)) and header flags. Width and height are
  // stored as given (a test may store a negative width as its two's complement). Bits 24-31 of
  // the flags are replaced by the extra-word count for revisions with an extra header block.
  ContainerWriter& SetVideo(uint32_t width, uint32_t height, uint32_t rate, uint32_t divisor,
                            uint32_t revision, uint32_t header_flags = 0);
  // A 6-value colour block (header flag 0x4, which also announces the fifth plane).
  ContainerWriter& SetColourBlock6(const std::array<int16_t, 6>& values);
  // A 12-value colour block (header flag 0x10000; used only while flag 0x4 is clear).
  ContainerWriter& SetColourBlock12(const std::array<int16_t, 12>& values);
  // The 4N + 4 bytes of the extra header block after the colour block (at least one word is
  // always written; the default is a single zero word).
  ContainerWriter& SetExtraWords(std::vector<uint32_t> words);
  // Index slots to reserve; the stored capacity is max(capacity, frame count).
  ContainerWriter& SetIndexCapacity(uint32_t capacity);

  // Adds an audio track; returns its index in the track table.
  uint32_t AddTrack(uint32_t id, uint32_t format);

  // Adds a frame: for each track in table order a u32 size and its payload (tracks beyond
  // `audio` get size 0), then the video bytes. Packets are padded with zeros to a multiple of 4
  // (the low two bits of index entries hold flags). A track's max size in the table is the
  // largest decoded-bytes word (the first u32 of a payload) it was given.
  void AddFrame(std::span<const uint8_t> video, bool key,
                const std::vector<std::vector<uint8_t>>& audio = {});
  // Adds a packet exactly as given (padded to 4), for damaged or hand-made packets.
  void AddPacket(std::span<const uint8_t> packet, bool key);

  uint32_t FrameCount() const { return uint32_t(packets_.size()); }
  ContainerLayout Layout() const;

  // The whole movie; empty if it would not fit the 32-bit offsets of the index.
  std::vector<uint8_t> Finish() const;
  // Writes Finish() to a file; false on failure.
  bool WriteFile(const std::string& path) const;

 private:
  struct Track {
    uint32_t Id;
    uint32_t Format;
    uint32_t MaxSize;
  };
  struct Packet {
    std::vector<uint8_t> Bytes;
    bool Key;
  };
  uint32_t ExtraBlockSize() const;
  uint32_t StoredFlags() const;

  uint32_t width_ = 0, height_ = 0, rate_ = 30, divisor_ = 1;
  uint32_t revision_ = 0;
  uint32_t flags_ = 0;
  uint32_t capacity_ = 0;
  bool colour6_set_ = false, colour12_set_ = false;
  std::array<int16_t, 6> colour6_{};
  std::array<int16_t, 12> colour12_{};
  std::vector<uint32_t> extra_words_{0};
  std::vector<Track> tracks_;
  std::vector<Packet> packets_;
};

// Little-endian store into a byte vector (for tests that damage a written movie).
void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);
uint32_t GetU32(const std::vector<uint8_t>& bytes, size_t offset);

}  // namespace vexo
