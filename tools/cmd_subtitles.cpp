// vexo subtitles MOVIE FILE: the subtitle cues due at each frame of a movie, as the library
// finds them while the movie plays.
#include <cstdio>
#include <map>
#include <string>

#include "command.h"
#include "movie_file.h"
#include "vexo.h"

namespace vexo_tool {
namespace {

// hh:mm:ss,mmm
std::string Stamp(uint32_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u,%03u", ms / 3600000u, ms / 60000u % 60u, ms / 1000u % 60u,
                ms % 1000u);
  return text;
}

// A cue text on one line: its line breaks become " | ", other control characters '?'.
std::string OneLine(const char* text) {
  std::string out;
  for (const char* c = text; *c; ++c) {
    if (*c == '\r') continue;
    if (*c == '\n') {
      if (c[1] != 0) out += " | ";
      continue;
    }
    out += static_cast<unsigned char>(*c) < 0x20 ? '?' : *c;
  }
  return out;
}

void Run(const std::string& movie_path, const std::string& subtitle_path) {
  OpenMovie movie(movie_path, VEXO_OPEN_NO_FRAME_BUFFERS | VEXO_OPEN_NO_THREAD_IO | VEXO_OPEN_NO_IO_FILL);
  HVEXO m = movie.get();
  if (!VexoLoadSubtitles(m, subtitle_path.c_str(), 0, 0)) Fail(subtitle_path + ": " + VexoGetError());

  // Each text lives at one address in the table, which names its cue.
  std::map<const char*, uint32_t> index_of;
  for (uint32_t i = 0;; ++i) {
    const char* text = VexoGetSubtitleByIndex(m, i, nullptr, nullptr);
    if (!text) break;
    index_of[text] = i;
  }
  std::printf("%zu cues, %u frames at %u/%u frames per second\n", index_of.size(), m->FrameCount, m->RateNumerator,
              m->RateDenominator);
  for (uint32_t f = 1; f <= m->FrameCount; ++f) {
    VexoGoto(m, f, VEXO_GOTO_EXACT | VEXO_GOTO_NO_PREROLL);  // position only
    const uint32_t time = m->RateNumerator
                              ? uint32_t(uint64_t(f) * m->RateDenominator * 1000u / m->RateNumerator)
                              : 0;
    int32_t skip = 0;
    uint32_t start = 0, end = 0;
    while (const char* text = VexoCurrentSubtitle(m, &skip, &start, &end)) {
      std::printf("frame %u  %s  cue %u  [%s --> %s]  %s\n", f, Stamp(time).c_str(), index_of[text],
                  Stamp(start).c_str(), Stamp(end).c_str(), OneLine(text).c_str());
    }
  }
}

const Command kSubtitles(40, [](CLI::App& app) {
  auto* cmd = app.add_subcommand("subtitles", "Print the subtitle cues due at each frame of a movie");
  static std::string movie_path, subtitle_path;
  cmd->add_option("MOVIE", movie_path, "Movie file")->required();
  cmd->add_option("FILE", subtitle_path, "Subtitle file (numbered cues)")->required();
  cmd->callback([] { Run(movie_path, subtitle_path); });
});

}  // namespace
}  // namespace vexo_tool
