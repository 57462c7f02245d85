// vexo gpu-check FILE: decodes a movie in GPU data mode as a game would (the info call, buffers
// of the sizes it reports, registration), turns every frame's GPU data into pixels with the
// reference GLSL shaders on the OpenGL 4.3 device (headless EGL) and with the CPU reconstruction,
// and compares both with pixel-mode decoding of the same movie, byte for byte.
// Exit codes: 0 every frame equal, 1 a difference or an error, 77 no OpenGL 4.3 device (the
// shaders were not checked; the CPU reconstruction still was).
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "command.h"
#include "frame_source.h"
#include "gpu_movie.h"
#include "gpu_reference/reconstruct.h"
#include "gpu_shaders/shader_runner.h"
#include "movie_file.h"
#include "progress.h"
#include "vexo.h"

namespace vexo_tool {
namespace {

constexpr int kExitNoDevice = 77;

struct Options {
  std::string path;
  uint32_t frames = 0;  // 0 = all
  bool cpuOnly = false;
  int threads = 1;      // GPU data decoded whole (1) or split in slice ranges over this many threads
};

// Decodes the current frame of a GPU data mode movie: whole, or by begin / claims of one slice
// at a time on `threads` threads at once / end, as a game spreading a frame over its threads.
void DecodeGpuFrame(HVEXO movie, int threads) {
  if (threads <= 1) {
    VexoDoFrame(movie);
    return;
  }
  constexpr uint32_t kBeginFrame = 0x100, kEndFrame = 0x200, kClaimOneSlice = 6;
  VexoDoFramePlane(movie, kBeginFrame);
  auto claim = [movie] {
    while (VexoDoFramePlane(movie, kClaimOneSlice)) {
    }
  };
  std::vector<std::thread> others;
  for (int i = 1; i < threads; ++i) others.emplace_back(claim);
  claim();
  for (std::thread& t : others) t.join();
  VexoDoFramePlane(movie, kEndFrame);
}

// First difference of a plane against pixel-mode planes (visible rows), or empty.
std::string Difference(const uint8_t* got, uint32_t gotPitch, const VexoPlane& want, uint32_t width, uint32_t rows) {
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t a = got[size_t(y) * gotPitch + x], b = want.Data[size_t(y) * want.Pitch + x];
      if (a != b)
        return "at " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(a) + ", pixel decoding " +
               std::to_string(b);
    }
  return "";
}

int Run(const Options& o) {
  const uint32_t flags = VEXO_OPEN_NO_FRAME_BUFFERS | VEXO_OPEN_PRELOAD | VEXO_OPEN_ALPHA;
  OpenMovie pixelMovie(o.path, flags);
  GpuMovie gpuMovie(o.path, flags);
  HVEXO pm = pixelMovie.get(), gm = gpuMovie.get();
  FrameSource pixels(pm, 1);
  const vexo::GpuDataLayout& layout = gpuMovie.Layout();
  const bool alpha = gpuMovie.Alpha(), fifth = gpuMovie.Fifth();
  vexo::gpuref::GpuDataBuffers& buffers = gpuMovie.Buffers();
  const uint32_t sliceCount = gpuMovie.SliceCount();

  vexo::gpuref::GpuReconstructor cpu(layout.width, layout.height, alpha, fifth);
  std::unique_ptr<vexo::gpuref::ShaderRunner> shaders;
  std::string device;
  if (!o.cpuOnly) {
    shaders = std::make_unique<vexo::gpuref::ShaderRunner>(layout, alpha, fifth);
    if (!shaders->Ok()) {
      if (shaders->Error().rfind("no OpenGL 4.3 device", 0) != 0) Fail("shaders: " + shaders->Error());
      std::fprintf(stderr, "%s: the shaders are not checked\n", shaders->Error().c_str());
      shaders.reset();
    } else {
      device = shaders->Device();
    }
  }

  const uint32_t frames = o.frames && o.frames < pm->FrameCount ? o.frames : pm->FrameCount;
  uint64_t uploaded = 0;
  Progress progress("checking", frames);
  for (uint32_t f = 1; f <= frames; ++f) {
    pixels.Decode();
    buffers.Record()->FrameDone = 0;
    DecodeGpuFrame(gm, o.threads);
    if (pm->ReadFailed || gm->ReadFailed) Fail(o.path + ": read failed at frame " + std::to_string(f));
    if (buffers.Record()->FrameDone != 1 || gm->LastDecodeResult == 0)
      Fail(o.path + ": frame " + std::to_string(f) + " was refused in GPU data mode");
    if (!cpu.Reconstruct(*buffers.Record())) Fail("frame " + std::to_string(f) + ": incomplete GPU data");
    uploaded += buffers.UploadBytes(sliceCount);
    if (shaders && !shaders->Reconstruct(*buffers.Record(), sliceCount))
      Fail("frame " + std::to_string(f) + ": OpenGL error");
    const VexoPlane* want = pixels.Planes();
    for (uint32_t p = 0; p < 5; ++p) {
      if (cpu.Plane(p) == nullptr) continue;
      const uint32_t width = cpu.Pitch(p), rows = cpu.Rows(p);
      std::string d = Difference(cpu.Plane(p), width, want[p], width, rows);
      if (!d.empty()) Fail("frame " + std::to_string(f) + " plane " + std::to_string(p) + ": CPU reconstruction " + d);
      if (shaders) {
        const std::vector<uint8_t> got = shaders->ReadPlane(p);
        d = Difference(got.data(), width, want[p], width, rows);
        if (!d.empty()) Fail("frame " + std::to_string(f) + " plane " + std::to_string(p) + ": shaders " + d);
      }
    }
    progress.Update(f);
    if (f < frames) {
      VexoNextFrame(pm);
      VexoNextFrame(gm);
    }
  }
  progress.Finish();
  std::printf("%s: %u frames of %ux%u%s equal to pixel-mode decoding: CPU reconstruction%s\n", o.path.c_str(),
              frames, pm->FrameWidth, pm->FrameHeight,
              o.threads > 1 ? (", split on " + std::to_string(o.threads) + " threads,").c_str() : "",
              shaders ? (", shaders on " + device).c_str() : "");
  std::printf("GPU data uploaded per frame: %.0f bytes on average\n", double(uploaded) / frames);
  return shaders ? kExitOk : kExitNoDevice;
}

const Command kGpuCheck(40, [](CLI::App& app) {
  static Options o;
  auto* cmd = app.add_subcommand(
      "gpu-check", "Check GPU data mode: the reference shaders and the CPU reconstruction against pixel decoding "
                   "(exit 77: no OpenGL 4.3 device, shaders not checked)");
  cmd->add_option("FILE", o.path, "Movie file")->required();
  cmd->add_option("--frames", o.frames, "Check only the first N frames");
  cmd->add_flag("--cpu", o.cpuOnly, "Check only the CPU reconstruction");
  cmd->add_option("--threads", o.threads, "Decode the GPU data of each frame in slice ranges on N threads")
      ->check(CLI::Range(1, 8));
  cmd->callback([] { std::exit(Run(o)); });
});

}  // namespace
}  // namespace vexo_tool
