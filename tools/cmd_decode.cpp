// vexo decode FILE: decoded frames as Y4M (native planes), PNG images or raw RGBA, and audio
// tracks as WAV files.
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
  int64_t track_id = -1;  // -1: the first track
  bool video = true;      // false when only --wav was asked for
};

// Writes one audio track of the movie to a WAV file.
void DecodeWav(const Options& o) {
  OpenMovie movie(o.path, VEXO_OPEN_NO_FRAME_BUFFERS);
  HVEXO m = movie.get();
  if (m->TrackCount == 0) Fail(o.path + ": the movie has no audio tracks");
  int32_t index = 0;
  if (o.track_id >= 0) {
    index = vexo::FindTrackIndex(m, static_cast<uint32_t>(o.track_id));
    if (index < 0) Fail(o.path + ": no audio track with ID " + std::to_string(o.track_id));
  }
  std::string error;
  if (!vexo::DecodeTrackToWav(m, static_cast<uint32_t>(index), o.wav, &error)) Fail(error);
  std::fprintf(stderr, "decoded audio track %d (ID %u) of %s to %s\n", index, VexoGetTrackID(m, index),
               o.path.c_str(), o.wav.c_str());
}

// "A:B", "A:" or "A" (1-based, inclusive) within 1..count.
void ParseRange(const std::string& text, uint32_t count, uint32_t* first, uint32_t* last) {
  *first = 1;
  *last = count;
  if (text.empty()) return;
  size_t colon = text.find(':');
  try {
    std::string a = text.substr(0, colon);
    if (!a.empty()) *first = static_cast<uint32_t>(std::stoul(a));
    if (colon == std::string::npos) {
      *last = *first;
    } else if (colon + 1 < text.size()) {
      *last = static_cast<uint32_t>(std::stoul(text.substr(colon + 1)));
    }
  } catch (const std::exception&) {
    Fail("bad frame range '" + text + "' (use A:B)", kExitUsage);
  }
  if (*first < 1 || *first > *last || *last > count)
    Fail("frame range " + text + " is outside 1:" + std::to_string(count), kExitUsage);
}

void Run(const Options& o) {
  if (!o.wav.empty()) DecodeWav(o);
  if (!o.video) return;
  OpenMovie movie(o.path, VEXO_OPEN_NO_FRAME_BUFFERS);
  HVEXO m = movie.get();
  uint32_t first, last;
  ParseRange(o.frames, m->FrameCount, &first, &last);
  FrameSource source(m, o.threads);
  if (first > 1) VexoGoto(m, first, 0);

  const uint32_t w = m->FrameWidth, h = m->FrameHeight;
  std::string output = o.output;
  if (output.empty()) output = o.format == "png" ? "." : o.format == "rgba" ? "frames.rgba" : "frames.y4m";
  std::unique_ptr<Y4mWriter> y4m;
  FILE* raw = nullptr;
  if (o.format == "y4m") {
    y4m = std::make_unique<Y4mWriter>(output, w, h, m->RateNumerator, m->RateDenominator);
    if (!y4m->ok()) Fail("cannot write " + output);
  } else if (o.format == "png") {
    std::error_code ec;
    std::filesystem::create_directories(output, ec);
    if (ec) Fail("cannot create folder " + output + ": " + ec.message());
  } else if (o.format == "rgba") {
    raw = output == "-" ? stdout : std::fopen(output.c_str(), "wb");
    if (!raw) Fail("cannot write " + output);
  }
  std::vector<uint8_t> rgba(size_t(w) * h * 4);

  Progress progress("decoding", last - first + 1);
  for (uint32_t f = first; f <= last; ++f) {
    source.Decode();
    if (m->ReadFailed) Fail(o.path + ": read failed at frame " + std::to_string(f));
    if (y4m) {
      if (!y4m->WriteFrame(source.Planes())) Fail("cannot write " + output);
    } else {
      VexoCopyToBuffer(m, rgba.data(), int32_t(w * 4), h, 0, 0, VEXO_COPY_RGBA32 | VEXO_COPY_NEVER_SKIP);
      if (raw) {
        if (std::fwrite(rgba.data(), 1, rgba.size(), raw) != rgba.size()) Fail("cannot write " + output);
      } else {
        char name[32];
        std::snprintf(name, sizeof name, "/frame_%05u.png", f);
        if (!WritePng(output + name, rgba.data(), w, h, size_t(w) * 4)) Fail("cannot write " + output + name);
      }
    }
    progress.Update(f - first + 1);
    if (f < last) VexoNextFrame(m);
  }
  progress.Finish();
  if (raw && raw != stdout) std::fclose(raw);
  std::fprintf(stderr, "decoded frames %u to %u of %s (%ux%u) to %s\n", first, last, o.path.c_str(), w, h,
               output.c_str());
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
    o.video = o.wav.empty() || cmd->count("--output") || cmd->count("--format") || cmd->count("--frames");
    Run(o);
  });
});

}  // namespace
}  // namespace vexo_tool
