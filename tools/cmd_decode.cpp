// vexo decode FILE: decoded frames as Y4M (native planes), PNG images or raw RGBA, and audio
// tracks as WAV files.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "encoder/audio_track_io.h"
#include "frame_source.h"
#include "image_files.h"
#include "movie_file.h"
#include "output_file.h"
#include "progress.h"
#include "vexo.h"

namespace vexo_tool {
namespace {

struct Options {
  std::string path;
  std::string output;
  std::string format = "y4m";
  std::string frames;
  int threads = 1;
  std::string wav;
  uint32_t track_id = 0;
  bool track_given = false;  // false: the first track
  bool video = true;         // false when only --wav was asked for
};

// Decodes one audio track of the movie into `out` (a WAV file).
void DecodeWav(const Options& o, OutputFile* out) {
  OpenMovie movie(o.path, VEXO_OPEN_NO_FRAME_BUFFERS);
  HVEXO m = movie.get();
  if (m->TrackCount == 0) Fail(o.path + ": the movie has no audio tracks");
  int32_t index = 0;
  if (o.track_given) {
    index = vexo::FindTrackIndex(m, o.track_id);
    if (index < 0) Fail(o.path + ": no audio track with ID " + std::to_string(o.track_id));
  }
  std::string error;
  if (!vexo::DecodeTrackToWav(m, static_cast<uint32_t>(index), out->temp_path(), &error)) Fail(error);
  std::fprintf(stderr, "decoded audio track %d (ID %u) of %s to %s\n", index, VexoGetTrackID(m, index),
               o.path.c_str(), o.wav.c_str());
}

// One frame number of a range: decimal digits only, no sign, nothing after them.
uint64_t ParseFrameNumber(const std::string& number, const std::string& range) {
  uint64_t value = 0;
  const char* end = number.data() + number.size();
  const auto [stop, error] = std::from_chars(number.data(), end, value);
  if (number.empty() || stop != end || error == std::errc::invalid_argument)
    Fail("bad frame range '" + range + "' (use A:B)", kExitUsage);
  if (error == std::errc::result_out_of_range) return UINT64_MAX;  // refused below as out of range
  return value;
}

// "A:B", "A:" or "A" (1-based, inclusive) within 1..count.
void ParseRange(const std::string& text, uint32_t count, uint32_t* first, uint32_t* last) {
  *first = 1;
  *last = count;
  if (text.empty()) return;
  const size_t colon = text.find(':');
  uint64_t a = 1, b = count;
  if (colon != 0) a = ParseFrameNumber(text.substr(0, colon), text);
  if (colon == std::string::npos) {
    b = a;
  } else if (colon + 1 < text.size()) {
    b = ParseFrameNumber(text.substr(colon + 1), text);
  }
  if (a < 1 || a > b || b > count) Fail("frame range " + text + " is outside 1:" + std::to_string(count), kExitUsage);
  *first = uint32_t(a);
  *last = uint32_t(b);
}

// Decodes the frame range to the output; every output is written under a temporary name and
// renamed only when the whole range has been decoded.
void DecodeVideo(const Options& o) {
  OpenMovie movie(o.path, VEXO_OPEN_NO_FRAME_BUFFERS);
  HVEXO m = movie.get();
  uint32_t first, last;
  ParseRange(o.frames, m->FrameCount, &first, &last);
  const uint32_t w = m->FrameWidth, h = m->FrameHeight;
  const uint64_t frames = last - first + 1;
  std::string output = o.output;
  if (output.empty()) output = o.format == "png" ? "." : o.format == "rgba" ? "frames.rgba" : "frames.y4m";
  const bool to_stdout = output == "-" && o.format != "png";

  // A declared frame size can ask for far more than the disk holds: check before writing.
  std::unique_ptr<OutputFile> out;
  FILE* file = to_stdout ? stdout : nullptr;
  if (o.format == "png") {
    std::error_code ec;
    std::filesystem::create_directories(output, ec);
    if (ec) Fail("cannot create folder " + output + ": " + ec.message());
  } else if (!to_stdout) {
    CheckFreeSpace(output, o.format == "y4m" ? 100 + frames * Y4mWriter::FrameBytes(w, h) : frames * w * h * 4);
    out = std::make_unique<OutputFile>(output);
    file = out->file();
  }
  std::unique_ptr<Y4mWriter> y4m;
  if (o.format == "y4m") {
    y4m = std::make_unique<Y4mWriter>(file, w, h, m->RateNumerator, m->RateDenominator);
    if (!y4m->ok()) Fail("cannot write " + output);
  }

  FrameSource source(m, o.threads);
  if (first > 1) VexoGoto(m, first, 0);
  std::vector<uint8_t> rgba(o.format == "y4m" ? 0 : size_t(w) * h * 4);
  std::vector<std::unique_ptr<OutputFile>> images;
  Progress progress("decoding", frames);
  for (uint32_t f = first; f <= last; ++f) {
    source.Decode();
    if (m->ReadFailed) Fail(o.path + ": read failed at frame " + std::to_string(f));
    // A frame the library refused (or did not finish) is never written as if it were decoded.
    if (m->PreviousFrame != f || m->LastDecodeResult == 0)
      Fail(o.path + ": frame " + std::to_string(f) + " could not be decoded");
    if (y4m) {
      if (!y4m->WriteFrame(source.Planes())) Fail("cannot write " + output);
    } else {
      VexoCopyToBuffer(m, rgba.data(), int32_t(w * 4), h, 0, 0, VEXO_COPY_RGBA32 | VEXO_COPY_NEVER_SKIP);
      if (file) {
        if (std::fwrite(rgba.data(), 1, rgba.size(), file) != rgba.size()) Fail("cannot write " + output);
      } else {
        char name[32];
        std::snprintf(name, sizeof name, "/frame_%05u.png", f);
        images.push_back(std::make_unique<OutputFile>(output + name));
        if (!WritePng(images.back()->temp_path(), rgba.data(), w, h, size_t(w) * 4))
          Fail("cannot write " + output + name);
      }
    }
    progress.Update(f - first + 1);
    if (f < last) VexoNextFrame(m);
  }
  progress.Finish();
  if (out) out->Commit();
  if (to_stdout && std::fflush(stdout) != 0) Fail("cannot write to standard output");
  for (auto& image : images) image->Commit();
  std::fprintf(stderr, "decoded frames %u to %u of %s (%ux%u) to %s\n", first, last, o.path.c_str(), w, h,
               output.c_str());
}

void Run(const Options& o) {
  std::unique_ptr<OutputFile> wav;
  if (!o.wav.empty()) {
    wav = std::make_unique<OutputFile>(o.wav);
    DecodeWav(o, wav.get());
  }
  if (o.video) DecodeVideo(o);
  if (wav) wav->Commit();
}
const Command kDecode(20, [](CLI::App& app) {
  static Options o;
  auto* cmd = app.add_subcommand("decode", "Decode a movie to Y4M, PNG images or raw RGBA");
  cmd->add_option("FILE", o.path, "Movie file")->required();
  cmd->add_option("-o,--output", o.output,
                  "Output: a .y4m or raw file ('-' = stdout), or a folder for PNG images");
  cmd->add_option("-f,--format", o.format, "y4m (native planes), png (RGBA images) or rgba (raw RGBA)")
      ->check(CLI::IsMember({"y4m", "png", "rgba"}));
  cmd->add_option("--frames", o.frames, "Frame range A:B (1-based, inclusive)");
  cmd->add_option("-t,--threads", o.threads, "Threads sharing each frame's slices")->check(CLI::Range(1, 8));
  cmd->add_option("--wav", o.wav, "Also write an audio track to this WAV file");
  cmd->add_option("--track", o.track_id, "ID of the audio track for --wav (default: the first track)");
  cmd->callback([cmd] {
    o.track_given = cmd->count("--track") != 0;
    o.video = o.wav.empty() || cmd->count("--output") || cmd->count("--format") || cmd->count("--frames");
    Run(o);
  });
});

}  // namespace
}  // namespace vexo_tool
