// vexo info FILE: what a movie holds.
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "movie_file.h"
#include "vexo.h"

namespace vexo_tool {
namespace {

// Prints a movie's properties to stdout from its header and the library's queries, without
// decoding a frame. The command's callback hands the path to Run, which reads the file's magic
// itself and then opens the movie without frame buffers. Run walks the key frames, fetches the
// summary and prints one labelled line per property, then one per audio track. FlagWords turns the
// header flags into the text of the flags line.
std::string FlagWords(uint32_t flags) {
  // The low two bits index this table, so flags 0x13 give slice code 3, 8 slices, and then
  // full-range colour from bit 0x10.
  static const uint32_t kSlices[4] = {2, 3, 4, 8};
  std::string words = "slice code " + std::to_string(flags & 3) + " (" + std::to_string(kSlices[flags & 3]) +
                      " slices)";
  if (flags & 0x4) words += ", fifth plane";
  if (flags & 0x10) words += ", full-range colour";
  if (flags & 0x10000) words += ", colour block";
  if (flags & VEXO_COPY_GREYSCALE) words += ", greyscale";
  if (flags & 0x40000) words += ", audio option";
  if (flags & 0x100000) words += ", alpha plane";
  if (flags >> 24) words += ", " + std::to_string(flags >> 24) + " extra header words";
  return words;
}

void Run(const std::string& path) {
  std::string magic = ReadMagic(path);
  OpenMovie movie(path, VEXO_OPEN_NO_FRAME_BUFFERS | VEXO_OPEN_NO_THREAD_IO | VEXO_OPEN_NO_IO_FILL);
  HVEXO m = movie.get();

  std::vector<uint32_t> keys;
  // Frame 1 needs its own query, because the loop below starts there and excludes the frame it
  // starts from. Each result becomes the next starting point until 0 ends the walk.
  if (VexoGetKeyFrame(m, 1, VEXO_KEY_PREVIOUS) == 1) keys.push_back(1);
  for (uint32_t f = 1; (f = VexoGetKeyFrame(m, f, VEXO_KEY_NEXT | VEXO_KEY_NOT_THIS)) != 0;) keys.push_back(f);

  VexoSummary summary{};
  VexoGetSummary(m, &summary);

  const bool second = magic.compare(0, 3, "VX2") == 0;
  std::printf("file:        %s\n", path.c_str());
  std::printf("format:      %s generation, revision %c (%s)\n", second ? "second" : "first", magic[3],
              magic.c_str());
  std::printf("size:        %u x %u\n", m->FrameWidth, m->FrameHeight);
  std::printf("frame rate:  %u/%u (%.3f fps)\n", m->RateNumerator, m->RateDenominator,
              m->RateDenominator ? double(m->RateNumerator) / m->RateDenominator : 0.0);
  // 300 frames at 30000/1001 give 300 * 1001 / 30000 = 10.01 s; a zero numerator prints 0.00
  // instead of dividing by it.
  std::printf("frames:      %u (%.2f s)\n", m->FrameCount,
              m->RateNumerator ? double(m->FrameCount) * m->RateDenominator / m->RateNumerator : 0.0);
  std::printf("key frames:  %zu:", keys.size());
  for (size_t i = 0; i < keys.size() && i < 16; ++i) std::printf(" %u", keys[i]);
  std::printf("%s\n", keys.size() > 16 ? " ..." : "");
  std::printf("largest frame packet: %u bytes\n", m->MaxPacketSize);
  std::printf("data rate:   %u bytes/s average, %u bytes average frame\n", summary.AverageDataRate,
              summary.AverageFrameSize);
  std::printf("peak second: %llu bytes, from frame %u\n", (unsigned long long)summary.PeakSecondSize,
              summary.PeakSecondStartFrame);
  std::printf("header flags: 0x%08x: %s\n", m->HeaderFlags, FlagWords(m->HeaderFlags).c_str());
  std::printf("audio tracks: %u\n", m->TrackCount);
  for (uint32_t t = 0; t < m->TrackCount; ++t) {
    uint32_t format = VexoGetTrackType(m, t);
    // The format word packs several values: 0xB000BB80 reads as 48000 Hz from the low 16 bits and
    // stereo from bit 29. A track is marked not playable only when bits 31 and 28 are both clear.
    std::printf("  track %u: ID %u, %u Hz, %s, format 0x%08x%s, max %u bytes per frame\n", t, VexoGetTrackID(m, t),
                format & 0xFFFF, (format & (1u << 29)) ? "stereo" : "mono", format,
                (format & 0x90000000u) ? "" : " (not playable)", VexoGetTrackMaxSize(m, t) - 512);
  }
}

const Command kInfo(10, [](CLI::App& app) {
  auto* cmd = app.add_subcommand("info", "Print what a movie holds: format, size, rate, frames, tracks");
  static std::string path;
  cmd->add_option("FILE", path, "Movie file")->required();
  cmd->callback([] { Run(path); });
});

}  // namespace
}  // namespace vexo_tool
