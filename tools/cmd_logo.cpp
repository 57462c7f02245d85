// vexo logo: the library's built-in logo movie, decoded to a PNG image, or made anew from its
// emblem (which is how data/logo.vxo is produced).
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "encoder/logo.h"
#include "image_files.h"
#include "vexo.h"

namespace vexo_tool {
namespace {

// Writes a logo movie made from the emblem, decodes the library's built-in logo to a PNG, or does
// both in one run. Making comes first, but the two steps are independent: the PNG shows the
// built-in movie, not the file just written. Status messages go to stderr.
struct Options {
  std::string png;
  std::string make;
};

void Run(const Options& o) {
  if (!o.make.empty()) {
    const std::vector<uint8_t> movie = vexo::enc::MakeLogoMovie();
    // An empty result is how the encoder reports failure, so it is caught before the output file
    // is created or truncated.
    if (movie.empty()) Fail("logo: the emblem does not fit the logo movie at any quality");
    FILE* f = std::fopen(o.make.c_str(), "wb");
    if (!f || std::fwrite(movie.data(), 1, movie.size(), f) != movie.size()) Fail("logo: cannot write " + o.make);
    std::fclose(f);
    std::fprintf(stderr, "logo: wrote %s (%zu bytes)\n", o.make.c_str(), movie.size());
  }
  if (!o.png.empty()) {
    // With this flag the first argument is the address of the movie's bytes rather than a path,
    // hence the cast.
    HVEXO m = VexoOpen(static_cast<const char*>(VexoLogoAddress()), VEXO_OPEN_FROM_MEMORY);
    if (!m) Fail(std::string("logo: the built-in logo does not open: ") + VexoGetError());
    VexoDoFrame(m);
    // Copied out because the size is still needed after the movie is closed.
    const uint32_t w = m->FrameWidth, h = m->FrameHeight;
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    VexoCopyToBuffer(m, rgba.data(), int32_t(w * 4), h, 0, 0, VEXO_COPY_RGBA32);
    VexoClose(m);
    if (!WritePng(o.png, rgba.data(), w, h, size_t(w) * 4)) Fail("logo: cannot write " + o.png);
    std::fprintf(stderr, "logo: decoded the built-in logo (%ux%u) to %s\n", w, h, o.png.c_str());
  }
}

const Command kLogo(60, [](CLI::App& app) {
  static Options o;
  auto* cmd = app.add_subcommand("logo", "Decode the built-in logo movie to a PNG image, or make it anew");
  cmd->add_option("--png", o.png, "PNG image to decode the built-in logo to");
  cmd->add_option("--make", o.make, "write a logo movie made from the emblem to this file (as data/logo.vxo is)");
  cmd->callback([] {
    // Both options are optional to the parser, so without this check a bare command would do
    // nothing and still succeed.
    if (o.png.empty() && o.make.empty()) Fail("logo: give --png FILE and/or --make FILE", kExitUsage);
    Run(o);
  });
});

}  // namespace
}  // namespace vexo_tool
