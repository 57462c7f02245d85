// Audio encoder paired with the runtime's audio decoder: blocks of N samples per channel that
// overlap by N/16 and are joined by the decoder's linear crossfade, coded as band-scaled
// transform coefficients in runs (variant A, or variant B with packed signs), and cut into
// per-frame track packets whose decoded byte counts keep the audio aligned with the frames.
//
//     AudioEncoderOptions opt;                        // default quality, variant A
//     AudioTrackPackets t;
//     std::string error;
//     if (!EncodeAudioTrack(pcm, sample_frames, 44100, 2, frames, 30, 1, opt, &t, &error)) ...
//     uint32_t track = writer.AddTrack(id, t.Format);  // then each frame's t.Payloads[f]
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexo {

// Quality 1..100: the signal-to-noise ratio each band is coded for grows with it.
inline constexpr uint32_t kAudioQualityDefault = 50;
// Header flag that makes the player decode every track with packed signs (variant B).
inline constexpr uint32_t kAudioPackedSignsHeaderFlag = 0x40000u;
// Lowest and highest sample rates the encoder accepts.
inline constexpr uint32_t kAudioMinRate = 11025;
inline constexpr uint32_t kAudioMaxRate = 48000;
// How far a track's audio runs ahead of the video in the frame packets.
inline constexpr uint32_t kAudioLeadMs = 750;

struct AudioEncoderOptions {
  uint32_t Quality = kAudioQualityDefault;
  bool PackedSigns = false;  // variant B; the movie then needs kAudioPackedSignsHeaderFlag
};

// Writes bits least significant first, as the decoder reads them.
class AudioBitWriter {
 public:
  void Put(uint32_t value, uint32_t bits);
  uint64_t BitCount() const { return bits_; }
  // Appends the bytes written so far, zero-padded to a multiple of 4, and starts over.
  void FlushTo(std::vector<uint8_t>& out);

 private:
  std::vector<uint8_t> bytes_;
  uint64_t acc_ = 0;
  uint32_t count_ = 0;
  uint64_t bits_ = 0;
};

// The 29-bit coded number closest to v (exponent 0..23, 23-bit mantissa, sign).
uint32_t AudioCodeNumber(float v);

class AudioEncoder {
 public:
  // False for a rate outside 11025..48000 or channels other than 1 and 2.
  bool Init(uint32_t rate, uint32_t channels, const AudioEncoderOptions& options);

  uint32_t Channels() const { return channels_; }
  uint32_t BlockSamples() const { return n_; }                 // N per channel
  uint32_t OverlapSamples() const { return n_ / 16; }          // held back per channel
  uint32_t DeliveredSamples() const { return n_ - n_ / 16; }   // yielded per block per channel
  uint32_t DecoderMode() const { return options_.PackedSigns ? 5u : 1u; }

  // Codes one block whose output should be `target` (N samples per channel, interleaved) and
  // appends it (a multiple of 4 bytes).
  void EncodeBlock(const float* target, std::vector<uint8_t>& out);

  // Zero bytes to append after `size` bytes of coded blocks (`blocks` of them) so that none of
  // the decoder's conservative reading-limit checks rejects a block.
  uint32_t PaddingFor(const std::vector<uint8_t>& payload_blocks, uint32_t blocks) const;

 private:
  void Analyse(const float* target, uint32_t channel, double* x);
  void CodeSet(const double* x, AudioBitWriter& w);
  void Fft(double* re, double* im);

  AudioEncoderOptions options_;
  uint32_t rate_ = 0, channels_ = 0, n_ = 0, bands_ = 0;
  float scale_ = 0;
  uint32_t edges_[26] = {};
  std::vector<double> fft_cos_, fft_sin_, pre_cos_, pre_sin_;
  std::vector<double> re_, im_;
};

// Format word of a track coded by this encoder (rate, one set per channel, stereo bit).
uint32_t AudioFormatWord(uint32_t rate, uint32_t channels);

// First sample (per channel) of frame f (0-based) at fps_num / fps_div frames per second,
// rounded down to whole 16-byte units of interleaved samples (the decode driver keeps byte
// counts in multiples of 16).
uint64_t AudioFrameBoundary(uint64_t frame, uint32_t rate, uint32_t channels, uint32_t fps_num,
                            uint32_t fps_div);

// First sample (per channel) after the audio of frame f's packet (0-based) in a movie of
// frame_count frames: frame 1's packet holds [0, boundary(1) + lead), packet f
// [end of packet f - 1, boundary(f + 1) + lead), all cut at boundary(frame_count); the lead is
// kAudioLeadMs of samples in whole 16-byte units.
uint64_t AudioPacketEnd(uint64_t frame, uint32_t frame_count, uint32_t rate, uint32_t channels, uint32_t fps_num,
                        uint32_t fps_div);

// A whole track cut into per-frame payloads (what follows the u32 payload size in a frame
// packet): u32 decoded byte count, coded blocks, zero padding. An empty payload means the frame
// has no data for the track (after the end of the audio).
struct AudioTrackPackets {
  uint32_t Format = 0;
  std::vector<std::vector<uint8_t>> Payloads;
  uint64_t DecodedSamples = 0;  // per channel, over all payloads
  uint32_t Blocks = 0;
  uint32_t PaddedPayloads = 0;  // payloads that needed zero bytes for the reading-limit checks
};

// Encodes `sample_frames` interleaved sample frames for a movie of `frame_count` frames. Audio
// beyond the last frame is cut off; a last partial frame's packet is completed with silence.
// The first packet carries the first kAudioLeadMs of audio on top of frame 1's share, each later
// packet the share of the frame kAudioLeadMs ahead of it; the last packets of the movie are
// empty once the whole track has been carried.
bool EncodeAudioTrack(const int16_t* samples, uint64_t sample_frames, uint32_t rate,
                      uint32_t channels, uint32_t frame_count, uint32_t fps_num, uint32_t fps_div,
                      const AudioEncoderOptions& options, AudioTrackPackets* out,
                      std::string* error);

}  // namespace vexo
