// Audio encoder: forward analysis (the transpose of the decoder's inverse cosine transform),
// band scales, run widths chosen by dynamic programming, both coefficient layouts, the
// reading-limit padding and per-frame packetising.
#include "encoder/audio_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "audio/audio_decoder.h"
#include "audio/audio_internal.h"

namespace vexo {
namespace {

// Turns 16-bit PCM into per-frame packets of transform-coded blocks. EncodeAudioTrack cuts the
// track at the packet ends, builds each block's target signal and hands it to EncodeBlock, which
// runs Analyse and then CodeSet per channel into one bit writer. PaddingFor then runs the packet's
// blocks through the runtime decoder to see how many trailing zeros it needs. Init must succeed
// before encoding, because it takes sizes, band edges and scale from the decoder. Analyse works in
// the members re_ and im_, so one encoder cannot serve two threads at once.
constexpr uint32_t kMaxMagnitude = 32767;  // 15-bit run widths
constexpr uint32_t kNoRunIndex = 16;       // "run of 8" (flag 0) in the run option list

uint32_t BitLength(uint32_t v) { return v ? 32u - uint32_t(__builtin_clz(v)) : 0u; }

}  // namespace

// ---- bit writer ------------------------------------------------------------------------------

void AudioBitWriter::Put(uint32_t value, uint32_t bits) {
  if (bits == 0) return;
  // Shifting a 32-bit value by 32 is undefined, so a full-width value skips the mask. At most 7
  // bits are pending on entry, so the 39 possible bits fit in the 64-bit accumulator.
  if (bits < 32) value &= (1u << bits) - 1;
  acc_ |= uint64_t(value) << count_;
  count_ += bits;
  bits_ += bits;
  while (count_ >= 8) {
    bytes_.push_back(uint8_t(acc_));
    acc_ >>= 8;
    count_ -= 8;
  }
}

void AudioBitWriter::FlushTo(std::vector<uint8_t>& out) {
  if (count_) bytes_.push_back(uint8_t(acc_));
  while (bytes_.size() % 4) bytes_.push_back(0);
  out.insert(out.end(), bytes_.begin(), bytes_.end());
  bytes_.clear();
  acc_ = 0;
  count_ = 0;
  bits_ = 0;
}

// Tries exponents upwards until mag * 2^(23 - e) rounds to less than 2^23; the smallest that fits
// keeps the most precision. The exponent sits in bits 0 to 4, the mantissa in 5 to 27, the sign in
// 28. For 1.0, e = 0 gives 2^23, which is too large, and e = 1 gives 2^22, so the code is
// 0x8000001. NaN and infinities are coded as 0.
uint32_t AudioCodeNumber(float v) {
  if (!std::isfinite(v)) v = 0.0f;
  const uint32_t sign = std::signbit(v) ? 1u : 0u;
  const double mag = std::fabs(double(v));
  uint32_t e = 0;
  uint64_t m = 0;
  for (e = 0; e <= 23; ++e) {
    m = uint64_t(std::nearbyint(std::ldexp(mag, 23 - int(e))));
    if (m < (1u << 23)) break;
  }
  if (e > 23) {
    e = 23;
    m = (1u << 23) - 1;
  }
  return (sign << 28) | (uint32_t(m) << 5) | e;
}

// ---- encoder ---------------------------------------------------------------------------------

bool AudioEncoder::Init(uint32_t rate, uint32_t channels, const AudioEncoderOptions& options) {
  if (rate < kAudioMinRate || rate > kAudioMaxRate || channels < 1 || channels > 2) return false;
  options_ = options;
  options_.Quality = std::clamp<uint32_t>(options.Quality, 1, 100);
  rate_ = rate;
  channels_ = channels;
  // Band edges, scale and sizes come from the decoder's own set-up.
  alignas(16) uint8_t state[4096];
  // options_ must be stored by now, as DecoderMode reads PackedSigns from it. state lives only
  // during this call, so the values needed later are copied into members.
  const AudioDecoder* d = AudioDecoderInit(state, rate, channels, DecoderMode());
  if (!d) return false;
  n_ = d->TransformSize;
  bands_ = d->BandCount;
  scale_ = d->OutputScale;
  std::copy(d->BandEdges, d->BandEdges + 26, edges_);

  fft_cos_.resize(n_ / 2);
  fft_sin_.resize(n_ / 2);
  for (uint32_t k = 0; k < n_ / 2; ++k) {
    fft_cos_[k] = std::cos(2 * std::numbers::pi * k / n_);
    fft_sin_[k] = -std::sin(2 * std::numbers::pi * k / n_);
  }
  pre_cos_.resize(n_);
  pre_sin_.resize(n_);
  for (uint32_t k = 0; k < n_; ++k) {
    pre_cos_[k] = std::cos(std::numbers::pi * k / (2.0 * n_));
    pre_sin_[k] = std::sin(std::numbers::pi * k / (2.0 * n_));
  }
  re_.resize(n_);
  im_.resize(n_);
  return true;
}

// In-place forward complex FFT of n_ points (radix 2).
void AudioEncoder::Fft(double* re, double* im) {
  // Radix 2 needs n to be a power of two. j counts in bit-reversed order beside i, and the test i
  // < j swaps each pair just once; for n = 8, i = 1 pairs with j = 4.
  const uint32_t n = n_;
  for (uint32_t i = 1, j = 0; i < n; ++i) {
    uint32_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  for (uint32_t len = 2; len <= n; len <<= 1) {
    const uint32_t step = n / len;
    for (uint32_t i = 0; i < n; i += len) {
      for (uint32_t k = 0; k < len / 2; ++k) {
        const double wr = fft_cos_[k * step], wi = fft_sin_[k * step];
        const uint32_t a = i + k, b = i + k + len / 2;
        const double tr = re[b] * wr - im[b] * wi, ti = re[b] * wi + im[b] * wr;
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
}

// Coefficients whose inverse transform (at the decoder's scale) gives the target channel:
// u = target / scale; X = DCT-II(u); x[0] = X[0] / n, x[k] = 2 X[k] / n.
void AudioEncoder::Analyse(const float* target, uint32_t channel, double* x) {
  const uint32_t n = n_, c = channels_;
  const double inv = 1.0 / scale_;
  // Even samples go in forwards and odd ones backwards (0 2 4 6 7 5 3 1 for n = 8), which lets one
  // n-point FFT yield the DCT-II after the rotation by pi*k/(2n) below.
  for (uint32_t j = 0; j < n / 2; ++j) {
    re_[j] = target[(2 * j) * c + channel] * inv;
    re_[n - 1 - j] = target[(2 * j + 1) * c + channel] * inv;
  }
  std::fill(im_.begin(), im_.end(), 0.0);
  Fft(re_.data(), im_.data());
  for (uint32_t k = 0; k < n; ++k) {
    const double xk = pre_cos_[k] * re_[k] + pre_sin_[k] * im_[k];
    x[k] = (k == 0 ? 1.0 : 2.0) * xk / n;
  }
}

void AudioEncoder::CodeSet(const double* x, AudioBitWriter& w) {
  const uint32_t h = n_;
  const bool packed = options_.PackedSigns;
  w.Put(AudioCodeNumber(float(x[0])), 29);
  w.Put(AudioCodeNumber(float(x[1])), 29);

  // Band of every coefficient, the decoder's way.
  std::vector<uint8_t> band_of(h, 0);
  double band_energy[kAudioMaxBands + 1] = {};
  uint32_t band_count[kAudioMaxBands + 1] = {};
  double total = 0;
  // Band b takes k from 2 * edges_[b - 1] up to 2 * edges_[b] - 1. The last edge must reach h / 2
  // or the search would run past the table, and k = 2 must fall in band 1 or later because band 0
  // gets no scale.
  for (uint32_t k = 2, b = 0; k < h; ++k) {
    while (k >= 2 * edges_[b]) ++b;
    band_of[k] = uint8_t(b);
    band_energy[b] += x[k] * x[k];
    band_count[b] += 1;
    total += x[k] * x[k];
  }
  const double rms_all = std::sqrt(total / (h - 2));
  // Step per band: the uniform step that meets the quality's signal-to-noise ratio, finer for
  // bands quieter than the block average (so quiet high bands keep some detail).
  const double snr_db = 10.0 + 0.5 * options_.Quality;
  // Uniform rounding with step s leaves noise of s / sqrt(12) rms, so this is the step relative to
  // the signal's rms. Quality 50 asks for 35 dB, giving about 0.0616.
  const double alpha = std::sqrt(12.0) * std::pow(10.0, -snr_db / 20.0);
  float band_scale[kAudioMaxBands + 1] = {};
  for (uint32_t b = 1; b <= bands_; ++b) {
    const double rms_b = band_count[b] ? std::sqrt(band_energy[b] / band_count[b]) : 0.0;
    // The step follows the geometric mean of band and block rms: a band at a quarter of the
    // block's level gets half the step. The 1% floor stops near-silent bands at a tenth, and the
    // cap below keeps louder bands from a coarser step than the average.
    double step = alpha * std::sqrt(std::max(rms_b, 0.01 * rms_all) * rms_all);
    step = std::min(step, alpha * rms_all);
    // Steps of 1 or less, including the 0 of a silent block, take index 0 and avoid the logarithm.
    // A step of 100 gives floor(2 / 0.0664) = 30.
    int index = step > 1.0 ? int(std::floor(std::log10(step) / 0.0664)) : 0;
    index = std::clamp(index, 0, 95);
    // The scale is raised until the band's largest coefficient rounds to at most 15 bits, the most
    // the 4-bit width field can state; the min on each magnitude below catches what index 95 still
    // leaves too large.
    double peak = 0;
    for (uint32_t k = 2; k < h; ++k)
      if (band_of[k] == b) peak = std::max(peak, std::fabs(x[k]));
    while (index < 95 && peak / AudioBandScale(uint32_t(index)) + 0.5 > kMaxMagnitude) ++index;
    band_scale[b] = AudioBandScale(uint32_t(index));
    w.Put(uint32_t(index), packed ? 7 : 8);
  }

  // Magnitudes and signs.
  std::vector<uint32_t> mag(h, 0);
  std::vector<uint8_t> neg(h, 0);
  for (uint32_t k = 2; k < h; ++k) {
    const double a = std::nearbyint(std::fabs(x[k]) / band_scale[band_of[k]]);
    mag[k] = uint32_t(std::min<double>(a, kMaxMagnitude));
    neg[k] = x[k] < 0;
  }

  // Runs: groups of 8 coefficients from k = 2 (the last group is cut at h); choose the run
  // lengths that give the fewest bits.
  const uint32_t groups = (h - 2 + 7) / 8;
  std::vector<uint32_t> gmax(groups, 0), gnz(groups, 0);
  for (uint32_t g = 0; g < groups; ++g)
    for (uint32_t k = 2 + 8 * g; k < std::min(h, 2 + 8 * g + 8); ++k) {
      gmax[g] = std::max(gmax[g], mag[k]);
      gnz[g] += mag[k] != 0;
    }
  std::vector<uint64_t> best(groups + 1, 0);
  std::vector<uint8_t> choice(groups, 0);
  // Works backwards because best[g], the fewest bits for groups g to the end, builds on best[end]
  // of the groups after the run. best[groups] stays 0 as the end of the chain, and on a tie the
  // first option tried wins.
  for (int g = int(groups) - 1; g >= 0; --g) {
    uint64_t best_cost = ~0ull;
    uint8_t best_choice = 0;
    for (uint32_t option = 0; option <= kNoRunIndex; ++option) {
      const uint32_t len = option == kNoRunIndex ? 1 : kAudioRunUnits[option];
      const uint32_t end = std::min<uint32_t>(uint32_t(g) + len, groups);
      uint32_t m = 0, nz = 0;
      for (uint32_t i = uint32_t(g); i < end; ++i) {
        m = std::max(m, gmax[i]);
        nz += gnz[i];
      }
      const uint32_t count = std::min(h, 2 + 8 * end) - (2 + 8 * uint32_t(g));
      const uint32_t width = BitLength(m);
      // Flag and width take 5 bits, or 9 with the 4-bit run index; each non-zero magnitude adds a
      // sign bit. A lone group of 8 with largest value 5 and three non-zeros costs 5 + 8 * 3 + 3 =
      // 32.
      const uint64_t cost = (option == kNoRunIndex ? 5 : 9) + uint64_t(count) * width +
                            (width ? nz : 0) + best[end];
      if (cost < best_cost) {
        best_cost = cost;
        best_choice = uint8_t(option);
      }
    }
    best[g] = best_cost;
    choice[g] = best_choice;
  }
  for (uint32_t g = 0; g < groups;) {
    const uint32_t option = choice[g];
    const uint32_t len = option == kNoRunIndex ? 1 : kAudioRunUnits[option];
    const uint32_t end = std::min(g + len, groups);
    const uint32_t k0 = 2 + 8 * g, k1 = std::min(h, 2 + 8 * end);
    uint32_t m = 0;
    for (uint32_t k = k0; k < k1; ++k) m = std::max(m, mag[k]);
    const uint32_t width = BitLength(m);
    if (option == kNoRunIndex) {
      w.Put(0, 1);
    } else {
      w.Put(1, 1);
      w.Put(option, 4);
    }
    w.Put(width, 4);
    if (width) {
      // Packed signs come after all magnitudes of the run; otherwise each sign directly follows
      // its magnitude. Zeros get no sign in either layout.
      if (packed) {
        for (uint32_t k = k0; k < k1; ++k) w.Put(mag[k], width);
        for (uint32_t k = k0; k < k1; ++k)
          if (mag[k]) w.Put(neg[k], 1);
      } else {
        for (uint32_t k = k0; k < k1; ++k) {
          w.Put(mag[k], width);
          if (mag[k]) w.Put(neg[k], 1);
        }
      }
    }
    g = end;
  }
}

// The channels share one bit stream without alignment between them; the flush pads the block to 4
// bytes, so the next block starts a multiple of 4 bytes later.
void AudioEncoder::EncodeBlock(const float* target, std::vector<uint8_t>& out) {
  AudioBitWriter w;
  w.Put(0, 2);  // reserved bits of the split coding
  std::vector<double> x(n_);
  for (uint32_t c = 0; c < channels_; ++c) {
    Analyse(target, c, x.data());
    CodeSet(x.data(), w);
  }
  w.FlushTo(out);
}

uint32_t AudioEncoder::PaddingFor(const std::vector<uint8_t>& payload_blocks,
                                  uint32_t blocks) const {
  alignas(16) uint8_t state[4096];
  std::vector<uint8_t> buffer(payload_blocks);
  uint32_t padding = 0;
  for (;;) {
    buffer.resize(payload_blocks.size() + padding + kAudioReadSlack, 0);
    AudioDecoder* d = AudioDecoderInit(state, rate_, channels_, DecoderMode());
    AudioCheckStats stats{INT64_MAX, 0};
    AudioInCursor in{buffer.data(), buffer.data() + payload_blocks.size() + padding};
    alignas(16) uint8_t sink[16];
    for (uint32_t b = 0; b < blocks; ++b) {
      AudioOutCursor out{sink, sink, sink + sizeof(sink), 0, 0};
      AudioDecodeBlockChecked(d, &out, &in, &stats);
    }
    if (stats.Failures == 0) return padding;
    // The first failing check is still exact; pad by what it lacked and check again (later
    // checks may need a little more).
    const int64_t lack = std::max<int64_t>(-stats.WorstMargin, 1);
    // Rounded up to whole 4 bytes: a lack of 5 adds 8. Since lack is at least 1, each failing
    // round adds 4 or more, so the limit below ends the loop if the checks keep failing.
    padding += uint32_t((lack + 3) & ~int64_t(3));
    if (padding > 4096) return padding;  // cannot happen for blocks this encoder writes
  }
}

uint32_t AudioFormatWord(uint32_t rate, uint32_t channels) {
  return (rate & kAudioTrackRateMask) | kAudioTrackSplit | (channels == 2 ? kAudioTrackStereo : 0);
}

uint64_t AudioFrameBoundary(uint64_t frame, uint32_t rate, uint32_t channels, uint32_t fps_num,
                            uint32_t fps_div) {
  const uint64_t unit = 8 / channels;  // sample frames in 16 bytes
  // Computed from the frame number rather than summed per frame, so rounding does not accumulate.
  // At 44100 Hz stereo and 30 fps, frame 1 gives 1470, cut to 1468.
  const uint64_t exact = frame * fps_div * rate / fps_num;
  return exact / unit * unit;
}

uint64_t AudioPacketEnd(uint64_t frame, uint32_t frame_count, uint32_t rate, uint32_t channels, uint32_t fps_num,
                        uint32_t fps_div) {
  const uint64_t unit = 8 / channels;
  const uint64_t lead = uint64_t(rate) * kAudioLeadMs / 1000 / unit * unit;
  const uint64_t end = AudioFrameBoundary(frame + 1, rate, channels, fps_num, fps_div) + lead;
  return std::min(end, AudioFrameBoundary(frame_count, rate, channels, fps_num, fps_div));
}

bool EncodeAudioTrack(const int16_t* samples, uint64_t sample_frames, uint32_t rate,
                      uint32_t channels, uint32_t frame_count, uint32_t fps_num, uint32_t fps_div,
                      const AudioEncoderOptions& options, AudioTrackPackets* out,
                      std::string* error) {
  auto fail = [&](const char* text) {
    if (error) *error = text;
    return false;
  };
  if (!out) return fail("no output given");
  if (fps_num == 0 || fps_div == 0) return fail("frame rate must not be 0");
  if (channels < 1 || channels > 2) return fail("audio must have 1 or 2 channels");
  if (rate < kAudioMinRate || rate > kAudioMaxRate)
    return fail("audio sample rate must be 11025 to 48000 Hz");
  AudioEncoder enc;
  if (!enc.Init(rate, channels, options)) return fail("audio encoder set-up failed");

  *out = AudioTrackPackets{};
  out->Format = AudioFormatWord(rate, channels);
  out->Payloads.resize(frame_count);
  const uint64_t n = enc.BlockSamples(), delivered = enc.DeliveredSamples();
  const uint64_t unit = 8 / channels;
  // Rounded up so that the last partial unit is still carried: 1001 stereo sample frames become
  // 1004, and sample() supplies silence for the missing 3.
  const uint64_t audio_end = (sample_frames + unit - 1) / unit * unit;
  auto sample = [&](int64_t pos, uint32_t c) -> float {
    if (pos < 0 || uint64_t(pos) >= sample_frames) return 0.0f;
    return samples[uint64_t(pos) * channels + c];
  };
  // Audio leads the video in the file (see AudioPacketEnd) so that a player's ring holds its
  // start-up fill when the sound starts.
  std::vector<float> target(n * channels);
  for (uint32_t f = 0; f < frame_count; ++f) {
    const uint64_t start = f == 0 ? 0 : AudioPacketEnd(f - 1, frame_count, rate, channels, fps_num, fps_div);
    const uint64_t end = AudioPacketEnd(f, frame_count, rate, channels, fps_num, fps_div);
    if (start >= audio_end || end <= start) continue;
    const uint64_t length = end - start;
    const uint64_t decoded_bytes = length * 2 * channels;
    if (decoded_bytes > 0xFFFFFFF0u) return fail("a frame holds too much audio");
    std::vector<uint8_t> blocks;
    const uint32_t block_count = uint32_t((length + delivered - 1) / delivered);
    for (uint32_t j = 0; j < block_count; ++j) {
      // Block j yields samples from p on. The packet keeps only `kept` of its delivered ones;
      // its tail must continue where the kept samples end (shift), so the dropped stretch is
      // bridged from the continuing signal to the shifted one.
      const int64_t p = int64_t(start + j * delivered);
      // If N were 2048, a block would deliver 1920: a packet of 34540 samples would need 18
      // blocks, and the last would keep 34540 - 17 * 1920 = 1900, with a shift of 20.
      const uint64_t kept = std::min<uint64_t>(delivered, length - j * delivered);
      const int64_t shift = int64_t(delivered - kept);
      for (uint64_t i = 0; i < n; ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
          float v;
          if (i < kept) {
            v = sample(p + int64_t(i), c);
          } else if (i < delivered) {
            const float lambda = float(i - kept) / float(delivered - kept);
            v = (1 - lambda) * sample(p + int64_t(i), c) + lambda * sample(p + int64_t(i) - shift, c);
          } else {
            // At i = delivered this reads p + kept, the position where the next block's samples
            // begin, even across a packet boundary, so the held-back tail matches the signal it is
            // crossfaded with.
            v = sample(p + int64_t(i) - shift, c);
          }
          target[i * channels + c] = v;
        }
      }
      enc.EncodeBlock(target.data(), blocks);
    }
    const uint32_t padding = enc.PaddingFor(blocks, block_count);
    if (padding) ++out->PaddedPayloads;
    std::vector<uint8_t>& payload = out->Payloads[f];
    payload.resize(4);
    for (uint32_t i = 0; i < 4; ++i) payload[i] = uint8_t(decoded_bytes >> (8 * i));
    payload.insert(payload.end(), blocks.begin(), blocks.end());
    payload.resize(payload.size() + padding, 0);
    out->DecodedSamples += length;
    out->Blocks += block_count;
  }
  return true;
}

}  // namespace vexo
