// The audio decoder: one per played or pulled track. A track's frames carry coded blocks; each
// block becomes N samples per channel of 16-bit PCM through an inverse cosine transform, and
// consecutive blocks overlap by one sixteenth of a block, joined by a linear crossfade.
//
// Use: reserve AudioDecoderMemSize(rate, channels) bytes (16-byte aligned), derive the mode with
// AudioDecoderModeFor(format word, open flags), call AudioDecoderInit, then AudioDecodeBlock once
// per coded block. The decoder may read whole 64-bit words up to kAudioReadSlack bytes past the
// end of the input cursor; it never reads further on any input. A block decode allocates
// nothing; its scratch (about 25 KiB) lives on the calling thread's stack.
#pragma once

#include <cstdint>

namespace vexo {

// Bits of a track's format word (bits 0-15 are the sample rate).
inline constexpr uint32_t kAudioTrackRateMask = 0xFFFFu;
inline constexpr uint32_t kAudioTrackSplit = 1u << 28;   // one coefficient set per channel
inline constexpr uint32_t kAudioTrackStereo = 1u << 29;  // two channels
inline constexpr uint32_t kAudioTrackLegacy = 1u << 31;  // older interleaved coding

// Bits of the decoder mode word.
inline constexpr uint32_t kAudioDecSplit = 1u << 0;        // per-channel sets, 2 reserved bits
inline constexpr uint32_t kAudioDecReserved = 1u << 1;
inline constexpr uint32_t kAudioDecPackedSigns = 1u << 2;  // coefficient variant B

// Readable bytes the decoder may touch after the end of a track packet's data.
inline constexpr uint32_t kAudioReadSlack = 72;
// Largest transform size and largest block output (2048 samples, 16-bit, 2 channels).
inline constexpr uint32_t kAudioMaxTransform = 2048;
inline constexpr uint32_t kAudioMaxBlockBytes = 8192;
inline constexpr uint32_t kAudioMaxBands = 25;

// Per-track decoder state; the overlap buffer (OverlapBytes) follows the fixed fields directly.
struct alignas(16) AudioDecoder {
  int16_t* Overlap;          // last OverlapBytes of the previous block's output (interleaved)
  uint32_t TransformSize;    // H: coefficients per set
  float OutputScale;         // S: 2 / sqrt(transform size of one channel's samples)
  uint32_t BlockBytes;       // P: bytes one block yields before the overlap is held back
  uint32_t OverlapBytes;     // V = P / 16
  uint32_t CrossfadeShift;   // Q = log2(V / 2)
  uint32_t SetsPerBlock;     // L: 1 or 2
  uint32_t FirstBlock;       // 1 until the first block has been decoded
  uint32_t BandCount;        // B
  uint32_t Mode;             // kAudioDec* bits
  uint32_t StateSize;        // bytes of the whole state including the overlap buffer
  uint32_t BandEdges[kAudioMaxBands + 1];  // E[0..B], in coefficient pairs
};

// Reading position in a track packet: the next block and the end of the packet's data.
struct AudioInCursor {
  const uint8_t* Read;
  const uint8_t* End;
};

// Where decoded samples go. A plain buffer is a ring whose start and end are the buffer's.
struct AudioOutCursor {
  uint8_t* Write;      // next sample byte
  uint8_t* RingStart;  // first byte of the destination ring
  uint8_t* RingEnd;    // one past its last byte
  uint32_t Room;       // in: most bytes that may be written; out: bytes written
  uint32_t Produced;   // out: bytes the block yielded before the room limit
};

// True when the format word names audio this decoder handles (bit 31 or bit 28 set).
inline bool AudioTrackDecodable(uint32_t format_word) {
  return (format_word & (kAudioTrackLegacy | kAudioTrackSplit)) != 0;
}
inline uint32_t AudioTrackRate(uint32_t format_word) { return format_word & kAudioTrackRateMask; }
inline uint32_t AudioTrackChannels(uint32_t format_word) {
  return (format_word & kAudioTrackStereo) ? 2u : 1u;
}

// Mode word for a track: 4 with VEXO_OPEN_AUDIO_OPTION in the open flags, else 1 for the split
// coding (bit 28 without bit 31), else 0.
uint32_t AudioDecoderModeFor(uint32_t format_word, uint32_t open_flag_word);

// Bytes of an AudioDecoder for this rate and channel count (0 for a rate of 0 or a channel
// count other than 1 or 2).
uint32_t AudioDecoderMemSize(uint32_t rate, uint32_t channels);

// Zero-fills and configures a decoder in `memory` (AudioDecoderMemSize bytes, 16-byte aligned).
// Null when the configuration is refused (transform size above 2048, rate 0, channels not 1/2).
AudioDecoder* AudioDecoderInit(void* memory, uint32_t rate, uint32_t channels, uint32_t mode);

// P: bytes one block yields before the overlap is held back.
uint32_t AudioDecoderBlockBytes(const AudioDecoder* decoder);

// Decodes exactly one block from `in` into `out` and advances `in` past it. Delivers
// BlockBytes - OverlapBytes bytes (Produced), of which min(Room, that) are written (Room on
// return). Damaged data yields zero coefficients, never a read beyond in->End + kAudioReadSlack.
void AudioDecodeBlock(AudioDecoder* decoder, AudioOutCursor* out, AudioInCursor* in);

// The same for input whose readable bytes end before in->End + kAudioReadSlack (the last packet
// of a memory image): no byte at or past `readable_end` is read (such bytes count as zero),
// while the reading-limit checks still use in->End + kAudioReadSlack, so valid blocks decode
// exactly as with the full margin.
void AudioDecodeBlockWithin(AudioDecoder* decoder, AudioOutCursor* out, AudioInCursor* in,
                            const uint8_t* readable_end);

}  // namespace vexo
