// `vexo encode`: Y4M input or the built-in test card to a second-generation movie, or with --gen1
// to a first-generation one.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "core/container.h"
#include "encoder/audio_track_io.h"
#include "encoder/container_writer.h"
#include "encoder/test_card.h"
#include "encoder/video1_encoder.h"
#include "encoder/video_encoder.h"
#include "encoder/y4m.h"

namespace vexo_tool {
namespace {

// The second %c catches trailing text: "640x480" converts exactly three items and passes, while
// "640x480p" converts four and is refused. w and h are written only on success.
bool ParseSize(const std::string& s, uint32_t& w, uint32_t& h) {
  unsigned long a = 0, b = 0;
  char x = 0, extra = 0;
  if (std::sscanf(s.c_str(), "%lu%c%lu%c", &a, &x, &b, &extra) != 3 || (x != 'x' && x != 'X')) return false;
  // The upper bound is 32767, the same limit that Run names in its error message.
  if (a == 0 || b == 0 || a > 0x7FFF || b > 0x7FFF) return false;
  w = uint32_t(a), h = uint32_t(b);
  return true;
}

// "30000/1001" gives 30000 over 1001, and a bare "25" keeps the preset denominator and gives 25
// over 1. On failure num and den keep the values the caller put there.
bool ParseRate(const std::string& s, uint32_t& num, uint32_t& den) {
  unsigned long a = 0, b = 1;
  char slash = 0, extra = 0;
  const int n = std::sscanf(s.c_str(), "%lu%c%lu%c", &a, &slash, &b, &extra);
  // Two converted items mean an unfinished rate such as "25/", so only one or three are accepted.
  if (!((n == 1) || (n == 3 && slash == '/'))) return false;
  if (a == 0 || b == 0 || a > 0xFFFFFFFFul || b > 0xFFFFFFFFul) return false;
  num = uint32_t(a), den = uint32_t(b);
  return true;
}

// Bits per second with an optional k or M suffix.
bool ParseBitrate(const std::string& s, uint64_t& out) {
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // strtod leaves end at the start of the string when it finds no number.
  if (end == s.c_str() || v <= 0) return false;
  double mult = 1;
  if (*end == 'k' || *end == 'K') mult = 1e3, ++end;
  else if (*end == 'm' || *end == 'M') mult = 1e6, ++end;
  // After the number and one optional suffix nothing may follow: "1.5M" gives 1500000, "1.5Mb" is
  // refused.
  if (*end != 0) return false;
  out = uint64_t(v * mult);
  // The conversion drops the fraction, so a value such as 0.5 passes the sign test above but
  // becomes 0 and is refused here.
  return out > 0;
}

// Redraws one line of stderr in place through the carriage return. A total of 0 means the frame
// count is not known; the bar then stays all dots and only the count and speed change.
void Progress(uint32_t done, uint32_t total, double seconds) {
  const int width = 30;
  const double frac = total ? double(done) / total : 0;
  // Rounds down: 30 of 120 frames give 0.25 * 30 = 7 filled cells, then the '>' and 22 dots. At 30
  // filled cells no place is left for the '>'.
  const int filled = int(frac * width);
  std::fprintf(stderr, "\r[");
  for (int i = 0; i < width; ++i) std::fputc(i < filled ? '#' : (i == filled && total ? '>' : '.'), stderr);
  if (total)
    std::fprintf(stderr, "] %u/%u frames, %.1f fps ", done, total, seconds > 0 ? done / seconds : 0.0);
  else
    std::fprintf(stderr, "] %u frames, %.1f fps ", done, seconds > 0 ? done / seconds : 0.0);
  std::fflush(stderr);
}

// Sizes, rates and bitrates are kept as text here and parsed in Run, which can then report a bad
// value with the user's own wording.
struct EncodeOptions {
  std::string input, output, testCard, bitrateText, fpsText, alphaInput;
  // Empty when the option is not given, so that each encoder keeps its own default quality.
  std::optional<int> quality;
  // A frames value of 0 means no limit for a Y4M input; Run refuses it for the test card.
  uint32_t keyint = 120, frames = 0;
  // -1 means not given, which lets Run tell an explicit code 0 from no option at all.
  int slices = -1;
  bool cardAlpha = false;
  std::vector<std::string> audio;  // WAV files, muxed as tracks with IDs 0, 1, ...
  bool gen1 = false;               // first-generation video
  std::string revision = "i";      // its revision letter
  bool psnr = false;               // report the luma PSNR of the reconstruction
};

// Squared error of one reconstructed plane (pitch `pitch`) against a source plane of w x h.
uint64_t PlaneSse(const uint8_t* source, uint32_t w, uint32_t h, const uint8_t* recon, size_t pitch) {
  // The sum needs 64 bits: a 320x240 plane with the largest difference everywhere gives 76800 *
  // 65025 = 4993920000, more than 32 bits hold.
  uint64_t sse = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Source rows are packed, w bytes apart, while reconstructed rows are pitch bytes apart;
      // anything past column w in them is not compared.
      const int d = int(source[size_t(y) * w + x]) - int(recon[y * pitch + x]);
      sse += uint64_t(d * d);
    }
  return sse;
}

// PSNR of a squared error over n samples, capped at 99 dB for equal planes (as bench/peers does).
double Psnr(uint64_t sse, double n) { return sse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * n / double(sse)); }

// The option parser holds references to these fields and fills them after the registering lambda
// below has returned, so the object has to live at namespace scope.
EncodeOptions o;

// Works in three stages: settle the settings and create one encoder, encode every picture into
// memory, then fit the audio to the final frame count and write the movie. Errors leave through
// Fail, and the output path is first used at WriteFile.
void Run() {
  const std::string& input = o.input;
  const std::string& output = o.output;
  const std::string& testCard = o.testCard;
  const std::string& alphaInput = o.alphaInput;
  const uint32_t frames = o.frames;
  const bool cardAlpha = o.cardAlpha;
  vexo::enc::VideoEncoderSettings s;
  vexo::enc::Y4mReader reader, alphaReader;
  uint32_t rateNum = 30, rateDen = 1;
  const bool useCard = !testCard.empty();
  // The two sides are equal when both sources are given or neither is, so this one test refuses
  // both mistakes.
  if (useCard == !input.empty()) Fail("encode: give either an input file or --test-card WxH", kExitUsage);
  if (useCard) {
    if (!ParseSize(testCard, s.width, s.height))
      Fail("encode: --test-card wants WxH with sizes 1..32767, got '" + testCard + "'", kExitUsage);
    // The test card has no end of its own; the frame limit is what stops the encoding loop.
    if (frames == 0) Fail("encode: --test-card needs --frames N (N >= 1)", kExitUsage);
    s.alpha = cardAlpha;
  } else {
    if (!reader.Open(input)) Fail("encode: " + reader.Error());
    s.width = reader.Width();
    s.height = reader.Height();
    rateNum = reader.RateNumerator();
    rateDen = reader.RateDenominator();
    s.alpha = reader.HasAlpha();
    if (!alphaInput.empty()) {
      if (!alphaReader.Open(alphaInput)) Fail("encode: " + alphaReader.Error());
      if (alphaReader.Width() != s.width || alphaReader.Height() != s.height)
        Fail("encode: " + alphaInput + " is " + std::to_string(alphaReader.Width()) + "x" +
             std::to_string(alphaReader.Height()) + ", the input is " + std::to_string(s.width) + "x" +
             std::to_string(s.height));
      // Set even if the input has no alpha of its own; the luma of the second file becomes the
      // alpha of each picture in the loop.
      s.alpha = true;
    }
  }
  // This changes only the stated rate: pictures are neither dropped nor repeated, so another rate
  // makes the movie longer or shorter. Without the option the input's rate, or 30/1 for the test
  // card, stays.
  if (!o.fpsText.empty() && !ParseRate(o.fpsText, rateNum, rateDen))
    Fail("encode: --fps wants N or N/D with N, D >= 1, got '" + o.fpsText + "'", kExitUsage);
  if (!o.bitrateText.empty() && !ParseBitrate(o.bitrateText, s.bitrate))
    Fail("encode: --bitrate wants a positive number of bits per second, got '" + o.bitrateText + "'", kExitUsage);
  if (o.quality) s.quality = *o.quality;
  s.keyInterval = o.keyint;
  s.sliceCode = o.slices;
  s.rateNumerator = rateNum;
  s.rateDenominator = rateDen;
  if (o.gen1 && s.bitrate) Fail("encode: --bitrate is not available with --gen1 (use --quality)", kExitUsage);
  if (o.gen1 && o.slices >= 0) Fail("encode: --slices is not available with --gen1", kExitUsage);

  // One of the two encoders; `encode` gives a picture's packet and whether it is a key frame.
  std::optional<vexo::enc::VideoEncoder> encoder2;
  // Exactly one of the two is filled below, and the later code tests encoder1 to know which.
  std::optional<vexo::enc::Gen1Encoder> encoder1;
  uint32_t revision = vexo::Magic('V', 'X', '2', 'n'), headerFlags = 0;
  if (o.gen1) {
    vexo::enc::Gen1EncoderSettings g;
    g.width = s.width;
    g.height = s.height;
    if (o.quality) g.quality = *o.quality;
    // The option check admits only one-letter strings, so the first character is the whole
    // revision.
    g.revision = o.revision[0];
    g.alpha = s.alpha;
    g.keyInterval = s.keyInterval;
    encoder1.emplace(g);
    revision = encoder1->Revision();
    headerFlags = encoder1->HeaderFlags();
  } else {
    encoder2.emplace(s);
    headerFlags = encoder2->HeaderFlags();
  }
  auto encode = [&](const vexo::enc::Picture& pic, std::vector<uint8_t>& packet) {
    if (encoder1) {
      vexo::enc::Gen1Frame f = encoder1->Encode(pic);
      packet = std::move(f.packet);
      return f.key;
    }
    vexo::enc::EncodedFrame f = encoder2->Encode(pic);
    packet = std::move(f.packet);
    return f.key;
  };
  // PSNR of the frame just encoded, per plane Y, cR, cB (the reconstruction is what the decoder
  // shows), summed over the frames.
  double psnrSum[3] = {};
  // Reads the encoder's current reconstruction, so it has to run after encode for the same picture
  // and before the next one.
  auto addPsnr = [&](const vexo::enc::Picture& pic) {
    const uint8_t* source[3] = {pic.y.data(), pic.cr.data(), pic.cb.data()};
    for (int p = 0; p < 3; ++p) {
      const uint32_t w = p ? pic.ChromaWidth() : pic.width, h = p ? pic.ChromaHeight() : pic.height;
      const uint8_t* recon = encoder1 ? encoder1->Reconstruction().planes[p].data()
                                      : encoder2->Reconstruction().planes[p].data();
      const size_t pitch = encoder1 ? encoder1->Reconstruction().width[p] : encoder2->Reconstruction().Pitch(p);
      // Adds up decibel values, not squared errors, so the final figure is the mean of the frames'
      // PSNRs: frames of 99 dB and 41 dB report 70 dB.
      psnrSum[p] += Psnr(PlaneSse(source[p], w, h, recon, pitch), double(w) * h);
    }
  };
  vexo::ContainerWriter writer;
  writer.SetVideo(s.width, s.height, rateNum, rateDen, revision, headerFlags);
  // The progress bar is drawn only on a terminal, which keeps carriage returns out of redirected
  // logs.
  const bool tty = isatty(fileno(stderr)) != 0;
  const auto start = std::chrono::steady_clock::now();
  uint32_t count = 0;
  uint64_t bytes = 0;
  // Packets wait here until the frame count is known, so the audio tracks can be cut to it.
  std::vector<std::vector<uint8_t>> videoPackets;
  std::vector<bool> keyFrames;
  vexo::enc::TestCardOptions cardOptions;
  cardOptions.alpha = cardAlpha;
  for (;;) {
    // Tested before reading, so no picture beyond the limit is taken from the input.
    if (frames && count >= frames) break;
    vexo::enc::Picture pic;
    if (useCard) {
      pic = vexo::enc::MakeTestCard(s.width, s.height, count, cardOptions);
    } else {
      if (!reader.Read(pic)) {
        // Read returns false both at the end and on a failure; only a failure leaves an error
        // text.
        if (!reader.Error().empty()) {
          if (tty) std::fputc('\n', stderr);
          Fail("encode: " + reader.Error());
        }
        break;
      }
      if (!alphaInput.empty()) {
        vexo::enc::Picture a;
        // The alpha file is read in step with the input. It may be longer, but running out first
        // is an error.
        if (!alphaReader.Read(a)) {
          if (tty) std::fputc('\n', stderr);
          Fail("encode: " + (alphaReader.Error().empty() ? std::string("the alpha file has fewer frames than the input")
                                                         : alphaReader.Error()));
        }
        pic.alpha = std::move(a.y);
      }
    }
    std::vector<uint8_t> packet;
    const bool key = encode(pic, packet);
    // The size has to be taken before the packet is moved into the list below.
    bytes += packet.size();
    if (o.psnr) addPsnr(pic);
    videoPackets.push_back(std::move(packet));
    keyFrames.push_back(key);
    ++count;
    if (tty) {
      const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      Progress(count, frames, secs);
    }
  }
  if (tty) std::fputc('\n', stderr);
  // Also protects the divisions by count in the report.
  if (count == 0) Fail("encode: " + input + " holds no frames");
  std::vector<vexo::AudioTrackPackets> tracks(o.audio.size());
  for (size_t t = 0; t < o.audio.size(); ++t) {
    std::string error;
    // The frame count is passed in because the muxing loop below takes one payload per track for
    // every video frame.
    if (!vexo::EncodeWavTrack(o.audio[t], count, rateNum, rateDen, vexo::AudioEncoderOptions{}, &tracks[t], &error))
      Fail("encode: " + o.audio[t] + ": " + error);
    // The track's position on the command line becomes its ID.
    writer.AddTrack(uint32_t(t), tracks[t].Format);
  }
  for (uint32_t f = 0; f < count; ++f) {
    std::vector<std::vector<uint8_t>> payloads;
    // Moves each payload out, so a track can be walked only once; the payloads keep the order in
    // which the tracks were added.
    for (auto& track : tracks) payloads.push_back(std::move(track.Payloads[f]));
    writer.AddFrame(videoPackets[f], keyFrames[f], payloads);
  }
  if (!writer.WriteFile(output)) Fail("encode: cannot write " + output);
  // This time also covers audio encoding and writing the file, so the reported speed is lower than
  // that of the video encoder alone.
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const uint64_t keys = uint64_t(std::count(keyFrames.begin(), keyFrames.end(), true));
  // The bit figures count video packets only. For example, 1000000 bytes in 300 frames at 30/1 are
  // 8000 kbit over 10 seconds, or 800 kbit/s.
  std::fprintf(stderr, "%s: %u frames %ux%u, %llu key, %.3f bits per pixel, %.1f kbit/s, %.1f fps encoding\n",
               output.c_str(), count, s.width, s.height, (unsigned long long)keys,
               double(bytes) * 8 / (double(s.width) * s.height * count),
               double(bytes) * 8 / 1000.0 * rateNum / rateDen / count, secs > 0 ? count / secs : 0.0);
  // Goes to standard output, apart from the summary on stderr, so a script can capture it alone.
  if (o.psnr)
    std::printf("PSNR Y %.3f dB, cR %.3f dB, cB %.3f dB; %llu bytes of video\n", psnrSum[0] / count,
                psnrSum[1] / count, psnrSum[2] / count, (unsigned long long)bytes);
}

const Command kEncode(0, [](CLI::App& app) {
  auto* cmd = app.add_subcommand("encode", "Encode a Y4M file or the built-in test card into a movie");
  // Not marked as required, because --test-card can take its place; Run checks that exactly one is
  // given.
  cmd->add_option("input", o.input, "Y4M input (8-bit 4:2:0, or 4:4:4 which is downsampled; C444alpha adds alpha)");
  cmd->add_option("-o,--output", o.output, "movie to write")->required();
  auto* q = cmd->add_option("-q,--quality", o.quality, "quality 0 (smallest) to 100 (best), default 50 (60 with --gen1)")
                ->check(CLI::Range(0, 100));
  auto* b = cmd->add_option("--bitrate", o.bitrateText, "target bitrate in bits per second (k and M suffixes)");
  // A fixed quality and a target bitrate cannot be combined; the parser refuses the pair before
  // Run starts.
  q->excludes(b);
  cmd->add_option("--keyint", o.keyint, "largest distance between key frames")->check(CLI::Range(1u, 100000u));
  cmd->add_option("--slices", o.slices, "slice-count code 0-3 for 2, 3, 4, 8 slices (default 2 from 720 rows)")
      ->check(CLI::Range(0, 3));
  cmd->add_option("--fps", o.fpsText, "frame rate N or N/D (default: the input's, or 30)");
  cmd->add_option("--test-card", o.testCard, "encode the built-in test card of this size (WxH) instead of a file");
  cmd->add_option("--frames", o.frames, "number of frames (test card: required; Y4M: at most this many)");
  cmd->add_option("--alpha", o.alphaInput, "Y4M file whose luma is the alpha plane (same size)");
  cmd->add_option("--audio", o.audio, "WAV file (16-bit PCM, mono or stereo, 11025-48000 Hz) to add as an audio "
                  "track; repeat for more tracks (IDs 0, 1, ...)")->check(CLI::ExistingFile);
  cmd->add_flag("--test-card-alpha", o.cardAlpha, "give the test card an alpha plane");
  auto* gen1 = cmd->add_flag("--gen1", o.gen1, "write first-generation video (8x8 blocks of ten kinds)");
  cmd->add_option("--revision", o.revision, "first-generation revision letter (with --gen1): f, g, h, i (default) or k")
      ->check(CLI::IsMember({"f", "g", "h", "i", "k"}))
      ->needs(gen1);
  cmd->add_flag("--psnr", o.psnr,
                "print the PSNR of the decoded frames against the input (per plane, average over frames) and the video size");
  cmd->callback([] { Run(); });
});

}  // namespace
}  // namespace vexo_tool
