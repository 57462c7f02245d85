// Audio decoder: set-up from rate, channels and mode; coefficient sets of both variants; the
// overlap step; delivery through rings; reading-limit checks on damaged and truncated blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "audio/audio_decoder.h"
#include "audio/audio_internal.h"
#include "encoder/audio_encoder.h"
#include "vexo.h"

using namespace vexo;

namespace {

struct alignas(64) DecoderMemory {
  uint8_t Bytes[1024];
};

TEST(AudioSetup, DerivedParameters) {
  const struct {
    uint32_t rate, channels, mode;
    uint32_t h, sets, bands, block, overlap, shift, mode_out;
    float scale;
  } cases[] = {
      {44100, 2, 1, 2048, 2, 25, 8192, 512, 8, 1, 0.0441941738f},
      {22050, 1, 1, 1024, 1, 23, 2048, 128, 6, 1, 0.0625f},
      {22050, 2, 0, 2048, 1, 25, 4096, 256, 7, 0, 0.0441941738f},
      {11025, 1, 1, 512, 1, 20, 1024, 64, 5, 1, 0.0883883461f},
      {11025, 2, 0, 1024, 1, 23, 2048, 128, 6, 0, 0.0625f},
      {44100, 1, 0, 2048, 1, 25, 4096, 256, 7, 0, 0.0441941738f},
      {32000, 1, 1, 1024, 1, 25, 2048, 128, 6, 1, 0.0625f},
      {48000, 2, 4, 2048, 2, 25, 8192, 512, 8, 5, 0.0441941738f},  // bit 0 follows bit 2
      {16000, 2, 3, 512, 2, 22, 2048, 128, 6, 3, 0.0883883461f},
      {16000, 1, 3, 512, 1, 22, 1024, 64, 5, 1, 0.0883883461f},    // bit 1 cleared for L = 1
  };
  for (const auto& c : cases) {
    DecoderMemory mem;
    const AudioDecoder* d = AudioDecoderInit(mem.Bytes, c.rate, c.channels, c.mode);
    ASSERT_NE(d, nullptr) << c.rate << " " << c.channels << " " << c.mode;
    EXPECT_EQ(d->TransformSize, c.h);
    EXPECT_EQ(d->SetsPerBlock, c.sets);
    EXPECT_EQ(d->BandCount, c.bands) << c.rate;
    EXPECT_EQ(d->BlockBytes, c.block);
    EXPECT_EQ(AudioDecoderBlockBytes(d), c.block);
    EXPECT_EQ(d->OverlapBytes, c.overlap);
    EXPECT_EQ(d->CrossfadeShift, c.shift);
    EXPECT_EQ(d->Mode, c.mode_out);
    EXPECT_FLOAT_EQ(d->OutputScale, c.scale);
    EXPECT_EQ(d->FirstBlock, 1u);
    EXPECT_EQ(d->BandEdges[0], 1u);
    EXPECT_EQ(d->BandEdges[c.bands], c.h / 2);
    EXPECT_EQ(d->StateSize, AudioDecoderMemSize(c.rate, c.channels));
    EXPECT_EQ(reinterpret_cast<uint8_t*>(d->Overlap) + d->OverlapBytes, mem.Bytes + d->StateSize);
  }
  DecoderMemory mem;
  // The interleaved coding of stereo at 44100 Hz would need a 4096-point transform.
  EXPECT_EQ(AudioDecoderInit(mem.Bytes, 44100, 2, 0), nullptr);
  EXPECT_EQ(AudioDecoderInit(mem.Bytes, 0, 1, 1), nullptr);
  EXPECT_EQ(AudioDecoderInit(mem.Bytes, 22050, 3, 1), nullptr);
  EXPECT_EQ(AudioDecoderInit(mem.Bytes + 8, 22050, 1, 1), nullptr);  // not 16-byte aligned
  EXPECT_EQ(AudioDecoderMemSize(44100, 2), (sizeof(AudioDecoder) + 15) / 16 * 16 + 512);

  // Mode from the format word and the open flags.
  EXPECT_EQ(AudioDecoderModeFor(44100 | kAudioTrackSplit, 0), 1u);
  EXPECT_EQ(AudioDecoderModeFor(44100 | kAudioTrackSplit | kAudioTrackLegacy, 0), 0u);
  EXPECT_EQ(AudioDecoderModeFor(44100 | kAudioTrackLegacy, 0), 0u);
  EXPECT_EQ(AudioDecoderModeFor(44100 | kAudioTrackLegacy, VEXO_OPEN_AUDIO_OPTION), 4u);
  EXPECT_FALSE(AudioTrackDecodable(44100 | kAudioTrackStereo));
}

TEST(AudioSetup, BandScalesAndWorkedEdges) {
  EXPECT_FLOAT_EQ(AudioBandScale(0), 1.0f);
  EXPECT_FLOAT_EQ(AudioBandScale(1), 1.1651987f);
  EXPECT_FLOAT_EQ(AudioBandScale(2), 1.3576881f);
  EXPECT_FLOAT_EQ(AudioBandScale(3), 1.5819764f);
  EXPECT_FLOAT_EQ(AudioBandScale(10), 4.6131759f);
  EXPECT_FLOAT_EQ(AudioBandScale(48), 1538.8632f);
  EXPECT_FLOAT_EQ(AudioBandScale(95), 2032357.0f);
  EXPECT_EQ(AudioBandScale(200), AudioBandScale(95));
  DecoderMemory mem;
  const AudioDecoder* d = AudioDecoderInit(mem.Bytes, 11025, 1, 1);
  EXPECT_EQ(d->BandEdges[1], 4u);  // band 1 covers x[2..7]
}

// A bounded reader over `bytes` with the slack the decoder assumes.
struct Bits {
  std::vector<uint8_t> bytes;
  AudioBitReader reader() { return AudioBitReader{bytes.data(), bytes.size(), 0}; }
};

Bits Finish(AudioBitWriter& w, size_t slack = kAudioReadSlack) {
  Bits b;
  w.FlushTo(b.bytes);
  b.bytes.resize(b.bytes.size() + slack, 0);
  return b;
}

TEST(AudioCoefficients, VariantAWorkedExample) {
  DecoderMemory mem;
  const AudioDecoder* d = AudioDecoderInit(mem.Bytes, 11025, 1, 1);
  AudioBitWriter w;
  w.Put(AudioCodeNumber(1000.0f), 29);
  w.Put((1u << 28) | (5u << 5) | 23u, 29);  // -5
  for (uint32_t b = 1; b <= d->BandCount; ++b) w.Put(b == 1 ? 10 : 0, 8);
  // 0 | 1 1 0 0 | 1 0 1 | 1 : run of 8, width 3, magnitude 5, negative.
  for (uint32_t bit : {0, 1, 1, 0, 0, 1, 0, 1, 1}) w.Put(bit, 1);
  w.Put(0, 3 * 7);  // x[3..9] are zero magnitudes (no sign bits)
  const uint64_t runs_start = w.BitCount();
  w.Put(1, 1);  // flag 1, index 15: 512 coefficients, cut at H
  w.Put(15, 4);
  w.Put(0, 4);  // width 0
  const uint64_t total = w.BitCount();
  Bits b = Finish(w);
  AudioBitReader br = b.reader();
  alignas(64) float x[512 + 8];
  std::fill(x, x + 520, 99.0f);
  AudioCheckStats stats{INT64_MAX, 0};
  EXPECT_TRUE(DecodeCoefficientsA(x, 512, d->BandCount, d->BandEdges, br, &stats));
  EXPECT_EQ(br.Pos, total);  // a width-0 run consumes only its header
  EXPECT_EQ(total - runs_start, 9u);
  EXPECT_FLOAT_EQ(x[0], 1000.0f);
  EXPECT_FLOAT_EQ(x[1], -5.0f);
  EXPECT_FLOAT_EQ(x[2], -23.065880f);
  for (int k = 3; k < 512; ++k) ASSERT_EQ(x[k], 0.0f) << k;
  EXPECT_EQ(stats.Failures, 0u);
}

TEST(AudioCoefficients, CodedNumbers) {
  const struct {
    uint32_t bits;
    float value;
  } cases[] = {
      {(5u << 5) | 23u, 5.0f},
      {(1u << 28) | (5u << 5) | 23u, -5.0f},
      {(0u << 5) | 17u, 0.0f},                      // mantissa 0 is 0 whatever the exponent
      {(1u << 28) | (0u << 5) | 31u, 0.0f},
      {(0x400000u << 5) | 0u, 0.5f},                // 2^22 * 2^-23
      {(0x7FFFFFu << 5) | 23u, 8388607.0f},
  };
  for (const auto& c : cases) {
    DecoderMemory mem;
    const AudioDecoder* d = AudioDecoderInit(mem.Bytes, 11025, 1, 1);
    AudioBitWriter w;
    w.Put(c.bits, 29);
    w.Put(c.bits, 29);
    for (uint32_t b = 0; b < d->BandCount; ++b) w.Put(0, 8);
    w.Put(1, 1), w.Put(15, 4), w.Put(0, 4);
    Bits b = Finish(w);
    AudioBitReader br = b.reader();
    alignas(64) float x[520];
    DecodeCoefficientsA(x, 512, d->BandCount, d->BandEdges, br, nullptr);
    EXPECT_EQ(x[0], c.value) << std::hex << c.bits;
    EXPECT_EQ(std::signbit(x[0]) ? 1u : 0u, c.bits >> 28) << std::hex << c.bits;
    EXPECT_EQ(x[1], c.value);
  }
  // The encoder's coded numbers decode to the value within the 23-bit mantissa's precision.
  for (float v : {5.0f, -5.0f, 0.001f, 741000.25f, -8388607.0f, 1.0e-9f, 123.456f}) {
    const uint32_t bits = AudioCodeNumber(v);
    float got = std::ldexp(float((bits >> 5) & 0x7FFFFF), int(bits & 31) - 23);
    if (bits >> 28) got = -got;
    EXPECT_NEAR(got, v, std::max(std::fabs(v) * 1.2e-7f, 6e-8f)) << v;
  }
}

// Variant B: a run's magnitudes first, then one sign bit per non-zero magnitude; a run of zero
// magnitudes takes exactly count * width bits after its header.
TEST(AudioCoefficients, VariantBPackedSigns) {
  DecoderMemory mem;
  const AudioDecoder* d = AudioDecoderInit(mem.Bytes, 11025, 1, 4);
  AudioBitWriter w;
  w.Put(0, 29);
  w.Put(0, 29);
  for (uint32_t b = 1; b <= d->BandCount; ++b) w.Put(b == 1 ? 10 : 0, 7);
  w.Put(0, 1), w.Put(4, 4);  // run of 8, width 4: x[2..9]
  const uint32_t mags[8] = {3, 0, 15, 0, 0, 1, 0, 2};
  for (uint32_t m : mags) w.Put(m, 4);
  for (uint32_t s : {1, 0, 1, 0}) w.Put(s, 1);  // signs of 3, 15, 1, 2
  const uint64_t zero_run = w.BitCount();
  w.Put(0, 1), w.Put(7, 4);  // run of 8 zero magnitudes of width 7: x[10..17]
  w.Put(0, 8 * 7);
  const uint64_t after_zero_run = w.BitCount();
  w.Put(1, 1), w.Put(15, 4), w.Put(0, 4);
  const uint64_t total = w.BitCount();
  Bits b = Finish(w);
  AudioBitReader br = b.reader();
  alignas(64) float x[520];
  EXPECT_TRUE(DecodeCoefficientsB(x, 512, d->BandCount, d->BandEdges, br, nullptr));
  EXPECT_EQ(br.Pos, total);
  EXPECT_EQ(after_zero_run - zero_run, 5u + 8 * 7);
  const float s1 = 4.6131759f, s2 = 1.0f;  // x[2..7] in band 1, x[8..9] in band 2
  const float expect[8] = {-3 * s1, 0, 15 * s1, 0, 0, -1 * s1, 0, 2 * s2};
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(x[2 + i], expect[i]) << i;
  for (int k = 10; k < 512; ++k) ASSERT_EQ(x[k], 0.0f);
}

// ---- whole blocks ----------------------------------------------------------------------------

// Coded blocks of a tone from the encoder, plus the decoder set-up they need.
struct CodedBlocks {
  uint32_t rate, channels;
  std::vector<uint8_t> bytes;
  std::vector<size_t> starts;
};

CodedBlocks MakeBlocks(uint32_t rate, uint32_t channels, uint32_t count, bool packed = false,
                       uint32_t seed = 1) {
  AudioEncoder enc;
  AudioEncoderOptions opt;
  opt.PackedSigns = packed;
  EXPECT_TRUE(enc.Init(rate, channels, opt));
  CodedBlocks out{rate, channels, {}, {}};
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0, 800);
  std::vector<float> target(enc.BlockSamples() * channels);
  for (uint32_t b = 0; b < count; ++b) {
    for (uint32_t i = 0; i < enc.BlockSamples(); ++i)
      for (uint32_t c = 0; c < channels; ++c)
        target[i * channels + c] =
            8000 * std::sin(0.05f * (i + b * 1000) * (c + 1)) + noise(rng);
    out.starts.push_back(out.bytes.size());
    enc.EncodeBlock(target.data(), out.bytes);
  }
  return out;
}

// Decodes all blocks into one linear buffer; returns the samples delivered.
std::vector<int16_t> DecodeLinear(const CodedBlocks& cb, uint32_t mode, size_t end_bytes,
                                  AudioCheckStats* stats = nullptr) {
  DecoderMemory mem;
  AudioDecoder* d = AudioDecoderInit(mem.Bytes, cb.rate, cb.channels, mode);
  std::vector<uint8_t> in_bytes(cb.bytes.begin(), cb.bytes.begin() + end_bytes);
  in_bytes.resize(end_bytes + kAudioReadSlack, 0);
  const uint32_t delivered = d->BlockBytes - d->OverlapBytes;
  alignas(16) static uint8_t out_bytes[16 * 8192];
  AudioInCursor in{in_bytes.data(), in_bytes.data() + end_bytes};
  AudioOutCursor out{out_bytes, out_bytes, out_bytes + sizeof(out_bytes), 0, 0};
  size_t total = 0;
  for (size_t b = 0; b < cb.starts.size(); ++b) {
    out.Room = uint32_t(sizeof(out_bytes) - total);
    AudioDecodeBlockChecked(d, &out, &in, stats);
    EXPECT_EQ(out.Produced, delivered);
    total += out.Room;
  }
  return std::vector<int16_t>(reinterpret_cast<int16_t*>(out_bytes),
                              reinterpret_cast<int16_t*>(out_bytes + total));
}

TEST(AudioBlock, FirstBlockIsNotCrossfadedAndLaterBlocksAre) {
  const CodedBlocks cb = MakeBlocks(22050, 1, 2);
  DecoderMemory mem;
  AudioDecoder* d = AudioDecoderInit(mem.Bytes, 22050, 1, 1);
  std::vector<uint8_t> in_bytes = cb.bytes;
  in_bytes.resize(in_bytes.size() + kAudioReadSlack);
  alignas(16) uint8_t a[2048], b[2048];
  AudioInCursor in{in_bytes.data(), in_bytes.data() + cb.bytes.size()};
  AudioOutCursor out{a, a, a + sizeof(a), sizeof(a), 0};
  AudioDecodeBlock(d, &out, &in);
  EXPECT_EQ(out.Produced, 2048u - 128u);
  EXPECT_EQ(in.Read, in_bytes.data() + cb.starts[1]);
  EXPECT_EQ(d->FirstBlock, 0u);
  std::vector<int16_t> tail(d->Overlap, d->Overlap + 64);

  // The same first block through the raw transform: no crossfade was applied.
  AudioBitReader br{in_bytes.data(), cb.starts[1] + kAudioReadSlack, 2};
  alignas(64) float x[1024 + 8], work[1024 + 8];
  DecodeCoefficientsA(x, 1024, d->BandCount, d->BandEdges, br, nullptr);
  alignas(16) int16_t raw[1024];
  AudioInverseTransform(raw, d->OutputScale, work, x, 1024);
  EXPECT_EQ(0, std::memcmp(raw, a, 1920));
  EXPECT_EQ(0, std::memcmp(raw + 960, tail.data(), 128));  // the tail is kept

  out = AudioOutCursor{b, b, b + sizeof(b), sizeof(b), 0};
  AudioBitReader br2{in_bytes.data() + cb.starts[1], cb.bytes.size() - cb.starts[1] + 72, 2};
  DecodeCoefficientsA(x, 1024, d->BandCount, d->BandEdges, br2, nullptr);
  AudioInverseTransform(raw, d->OutputScale, work, x, 1024);
  AudioDecodeBlock(d, &out, &in);
  const int16_t* y = reinterpret_cast<int16_t*>(b);
  EXPECT_EQ(y[0], tail[0]);  // weight 0 for the new block at j = 0
  for (uint32_t j = 0; j < 64; ++j)
    ASSERT_EQ(y[j], int16_t((int32_t(raw[j]) * int32_t(j) + int32_t(tail[j]) * int32_t(64 - j)) >> 6))
        << j;
  EXPECT_EQ(0, std::memcmp(y + 64, raw + 64, 1920 - 128));
}

TEST(AudioBlock, StereoDeliversChannelZeroFirstAndZeroBlocksFadeTheTail) {
  // A stereo block whose channel 0 holds only x[0] = A and channel 1 only x[0] = B gives pairs
  // (A*S, B*S); then an all-zero block crossfades the tail out.
  DecoderMemory mem;
  AudioDecoder* d = AudioDecoderInit(mem.Bytes, 11025, 2, 1);
  const float s = d->OutputScale;
  std::vector<uint8_t> bytes;
  for (int round = 0; round < 2; ++round) {
    AudioBitWriter w;
    w.Put(0, 2);
    for (float dc : {round ? 0.0f : 1000.0f / s, round ? 0.0f : -300.0f / s}) {
      w.Put(AudioCodeNumber(dc), 29);
      w.Put(0, 29);
      for (uint32_t b = 0; b < d->BandCount; ++b) w.Put(0, 8);
      w.Put(1, 1), w.Put(15, 4), w.Put(0, 4);
    }
    w.FlushTo(bytes);
  }
  std::vector<uint8_t> in_bytes(bytes);
  in_bytes.resize(bytes.size() + kAudioReadSlack);
  alignas(16) uint8_t ring[2048];
  AudioInCursor in{in_bytes.data(), in_bytes.data() + bytes.size()};
  AudioOutCursor out{ring, ring, ring + sizeof(ring), sizeof(ring), 0};
  AudioDecodeBlock(d, &out, &in);
  ASSERT_EQ(out.Room, 2048u - 128u);
  const int16_t* y = reinterpret_cast<int16_t*>(ring);
  for (int j = 0; j < 480; ++j) {
    ASSERT_EQ(y[2 * j], 1000) << j;
    ASSERT_EQ(y[2 * j + 1], -300) << j;
  }
  out = AudioOutCursor{ring, ring, ring + sizeof(ring), sizeof(ring), 0};
  AudioDecodeBlock(d, &out, &in);
  EXPECT_EQ(in.Read, in_bytes.data() + bytes.size());
  for (int j = 0; j < 64; ++j) {  // T = 64 interleaved samples, Q = 6
    ASSERT_EQ(y[j], ((j % 2 ? -300 : 1000) * (64 - j)) >> 6) << j;
  }
  for (int j = 64; j < 960; ++j) ASSERT_EQ(y[j], 0);
}

// Every delivery path (in place at the write position, at the ring start, on the stack) gives
// the same bytes, writes exactly min(room, P - V) bytes and touches nothing outside the room.
TEST(AudioBlock, RingDeliveryMatchesLinearAndStaysInsideTheRoom) {
  const CodedBlocks cb = MakeBlocks(11025, 2, 6);  // P = 2048, V = 128
  const std::vector<int16_t> reference = DecodeLinear(cb, 1, cb.bytes.size());
  ASSERT_EQ(reference.size(), 6u * 960);
  const struct {
    uint32_t ring, start, room;
  } cases[] = {{16384, 0, 16384},  {4096, 2048, 4096}, {4096, 3072, 4000},
               {4096, 4096, 4096}, {3000, 1000, 3000}, {8192, 7168, 1000},
               {4096, 1000, 2500}, {5120, 4096, 5000}, {4096, 16, 0}};
  for (const auto& c : cases) {
    DecoderMemory mem;
    AudioDecoder* d = AudioDecoderInit(mem.Bytes, 11025, 2, 1);
    std::vector<uint8_t> in_bytes(cb.bytes);
    in_bytes.resize(in_bytes.size() + kAudioReadSlack);
    AudioInCursor in{in_bytes.data(), in_bytes.data() + cb.bytes.size()};
    alignas(16) static uint8_t ring[16384 + 64];
    std::vector<int16_t> got;
    uint32_t pos = c.start;
    for (size_t b = 0; b < cb.starts.size(); ++b) {
      std::memset(ring, 0xAB, sizeof(ring));
      AudioOutCursor out{ring + pos, ring, ring + c.ring, c.room, 0};
      AudioDecodeBlock(d, &out, &in);
      const uint32_t written = std::min(c.room, 1920u);
      ASSERT_EQ(out.Room, written);
      ASSERT_EQ(out.Produced, 1920u);
      uint32_t at = pos == c.ring ? 0 : pos;
      for (uint32_t i = 0; i < c.ring + 64; ++i) {  // bytes outside the room are untouched
        const uint32_t rel = (i + c.ring - at) % c.ring;
        if (i >= c.ring || rel >= c.room) {
          ASSERT_EQ(ring[i], 0xAB) << i;
        }
      }
      std::vector<uint8_t> bytes(written);
      for (uint32_t i = 0; i < written; ++i) bytes[i] = ring[(at + i) % c.ring];
      const int16_t* s = reinterpret_cast<const int16_t*>(bytes.data());
      got.insert(got.end(), s, s + written / 2);
      ASSERT_EQ(out.Write, ring + (at + written - 1) % c.ring + 1);
      if (written < 1920) {  // compare only what the room took
        for (uint32_t i = 0; i < written / 2; ++i)
          ASSERT_EQ(s[i], reference[b * 960 + i]) << c.ring << "/" << c.start << " " << b;
        got.clear();
      }
      pos = uint32_t(out.Write - ring);
    }
    if (c.room >= 1920) {
      EXPECT_EQ(got, reference) << c.ring << "/" << c.start;
    }
  }
}

// The legacy interleaved coding has no transform here: its blocks are parsed and yield silence
// (crossfaded with the tail, which is silent too).
TEST(AudioBlock, InterleavedCodingYieldsSilence) {
  DecoderMemory mem;
  AudioDecoder* d = AudioDecoderInit(mem.Bytes, 11025, 2, 0);
  ASSERT_NE(d, nullptr);
  AudioBitWriter w;
  w.Put(AudioCodeNumber(500), 29);
  w.Put(0, 29);
  for (uint32_t b = 0; b < d->BandCount; ++b) w.Put(3, 8);
  w.Put(1, 1), w.Put(15, 4), w.Put(2, 4);
  for (int i = 0; i < 512; ++i) w.Put(1, 3);  // 1 and a sign bit
  w.Put(1, 1), w.Put(15, 4), w.Put(0, 4);
  std::vector<uint8_t> bytes;
  w.FlushTo(bytes);
  const size_t size = bytes.size();
  bytes.resize(size + kAudioReadSlack);
  alignas(16) uint8_t ring[2048];
  std::memset(ring, 0x55, sizeof(ring));
  AudioInCursor in{bytes.data(), bytes.data() + size};
  AudioOutCursor out{ring, ring, ring + sizeof(ring), sizeof(ring), 0};
  AudioDecodeBlock(d, &out, &in);
  EXPECT_EQ(out.Room, 2048u - 128u);
  EXPECT_EQ(in.Read, bytes.data() + size);
  for (uint32_t i = 0; i < out.Room; ++i) ASSERT_EQ(ring[i], 0);
}

// ---- reading limit ----------------------------------------------------------------------------

// Truncated and damaged blocks: every read stays below End + 72 (the buffer ends exactly there,
// so AddressSanitizer would catch a byte more), each block still yields its P - V bytes, and
// the reading position never passes the limit.
TEST(AudioBlock, TruncatedAndDamagedBlocksStayInsideTheLimit) {
  for (bool packed : {false, true}) {
    for (uint32_t channels : {1u, 2u}) {
      const CodedBlocks cb = MakeBlocks(44100, channels, 3, packed);
      const uint32_t mode = packed ? 5 : 1;
      std::mt19937 rng(11);
      for (int trial = 0; trial < 60; ++trial) {
        size_t end = cb.bytes.size();
        std::vector<uint8_t> bytes(cb.bytes);
        if (trial % 3 == 0) end = rng() % cb.bytes.size();  // truncated
        if (trial % 3 != 2)
          for (int f = 0; f < 1 + trial % 5; ++f) bytes[rng() % end] ^= uint8_t(1u << (rng() % 8));
        if (trial % 3 == 2)
          for (size_t i = 0; i < end; ++i) bytes[i] = uint8_t(rng());  // garbage
        bytes.resize(end);
        for (int i = 0; i < int(kAudioReadSlack); ++i) bytes.push_back(uint8_t(rng()));
        std::vector<uint8_t> exact(bytes);  // heap block of exactly End + 72 bytes
        DecoderMemory mem;
        AudioDecoder* d = AudioDecoderInit(mem.Bytes, 44100, channels, mode);
        AudioInCursor in{exact.data(), exact.data() + end};
        alignas(16) static uint8_t ring[8192];
        for (int b = 0; b < 5; ++b) {
          AudioOutCursor out{ring, ring, ring + sizeof(ring), sizeof(ring), 0};
          AudioDecodeBlock(d, &out, &in);
          ASSERT_EQ(out.Produced, d->BlockBytes - d->OverlapBytes);
          ASSERT_EQ(out.Room, out.Produced);
          ASSERT_LE(in.Read, exact.data() + exact.size());
        }
      }
    }
  }
}

// The checks are conservative: a valid block whose last run is long, sparse and wide can fail
// within the 72 bytes of slack. The encoder's padding removes every such failure.
TEST(AudioBlock, PaddingKeepsValidBlocksInsideTheChecks) {
  uint32_t failing = 0;
  for (bool packed : {false, true}) {
    AudioEncoder enc;
    AudioEncoderOptions opt;
    opt.PackedSigns = packed;
    ASSERT_TRUE(enc.Init(44100, 1, opt));
    DecoderMemory mem;
    const AudioDecoder* d = AudioDecoderInit(mem.Bytes, 44100, 1, enc.DecoderMode());
    // Blocks whose last run covers x[1538..2047] with a wide width and almost no non-zero
    // magnitudes; the runs before it vary so that the last run starts at every bit phase.
    for (uint32_t shorts = 0; shorts < 16; ++shorts) {
      for (uint32_t width = 12; width <= 15; ++width) {
        AudioBitWriter w;
        w.Put(0, 2);
        w.Put(0, 29), w.Put(0, 29);
        for (uint32_t b = 0; b < d->BandCount; ++b) w.Put(40, packed ? 7 : 8);
        for (uint32_t i = 0; i < shorts; ++i) w.Put(0, 1), w.Put(0, 4);  // runs of 8, width 0
        uint32_t units = 192 - shorts;  // up to x[1538]
        for (int option = 15; option >= 0 && units; --option) {
          while (units >= kAudioRunUnits[option]) {
            w.Put(1, 1), w.Put(uint32_t(option), 4), w.Put(0, 4);
            units -= kAudioRunUnits[option];
          }
        }
        for (; units; --units) w.Put(0, 1), w.Put(0, 4);
        w.Put(1, 1), w.Put(15, 4), w.Put(width, 4);
        for (int i = 0; i < 510; ++i) {
          const uint32_t m = i == 300 ? 1000u : 0u;
          w.Put(m, width);
          if (!packed && m) w.Put(1, 1);
        }
        if (packed) w.Put(1, 1);
        std::vector<uint8_t> block;
        w.FlushTo(block);
        const uint32_t padding = enc.PaddingFor(block, 1);
        EXPECT_EQ(padding % 4, 0u);
        for (uint32_t pad : {0u, padding}) {
          std::vector<uint8_t> bytes(block);
          bytes.resize(block.size() + pad + kAudioReadSlack, 0);
          AudioDecoder* dd = AudioDecoderInit(mem.Bytes + 512, 44100, 1, enc.DecoderMode());
          AudioCheckStats stats{INT64_MAX, 0};
          AudioInCursor in{bytes.data(), bytes.data() + block.size() + pad};
          alignas(16) uint8_t sink[16];
          AudioOutCursor out{sink, sink, sink + 16, 0, 0};
          AudioDecodeBlockChecked(dd, &out, &in, &stats);
          if (pad == 0) {
            EXPECT_EQ(stats.Failures != 0, padding != 0);
            failing += stats.Failures != 0;
          } else {
            EXPECT_EQ(stats.Failures, 0u) << packed;
          }
          if (stats.Failures == 0) {
            EXPECT_EQ(in.Read, bytes.data() + block.size());
          }
        }
      }
    }
  }
  EXPECT_GT(failing, 0u);  // the case exists (variant A's estimate is the conservative one)
}

}  // namespace
