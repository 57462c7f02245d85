// The reference GLSL shaders against pixel-mode decoding: generated streams (every syntax element
// and frame flag, alpha, constant alpha, the fifth plane, up to eight slices, a half-height last
// row, a frame two macroblocks wide) and encoder-made movies are decoded to GPU data, run through
// the shaders on the OpenGL 4.3 device (headless), read back and compared byte for byte with
// pixel-mode decoding, frame by frame. Exit code 0: all equal; 1: a difference or a shader that
// does not build; 77: no OpenGL 4.3 device (the test is reported as skipped).
#include <cstdio>
#include <string>
#include <vector>

#include "encoder/decode_harness.h"
#include "encoder/test_card.h"
#include "gpu/gpu_harness.h"
#include "gpu_shaders/shader_runner.h"
#include "support/video2_stream_writer.h"

namespace vexo {
namespace {

constexpr int kSkip = 77;

struct Source {
  std::string name;
  uint32_t width, height;
  bool alpha, fifth;
};

// Compares every frame of a source through the shaders; returns 0, 1 or kSkip.
template <typename NextPacket>
int Check(const Source& src, const SliceTable& slices, uint32_t frames, NextPacket next) {
  const uint32_t lw = (src.width + 31) & ~31u, lh = (src.height + 15) & ~15u;
  enc::testing::DecodeHarness pixels(lw, lh, src.alpha, 2, src.fifth);
  testing::GpuHarness gpu(src.width, src.height, src.alpha, src.fifth);
  gpuref::ShaderRunner shaders(gpu.Layout(), src.alpha, src.fifth);
  if (!shaders.Ok()) {
    std::printf("%s\n", shaders.Error().c_str());
    return shaders.Error().rfind("no OpenGL 4.3 device", 0) == 0 ? kSkip : 1;
  }
  uint64_t uploaded = 0;
  for (uint32_t f = 0; f < frames; ++f) {
    bool key = false;
    const std::vector<uint8_t> packet = next(f, &key);
    if (pixels.Decode(packet, key, slices) != 1 || gpu.Decode(packet, key, slices, f % 2 ? 8 : 24, f % 2 + 1) != 1) {
      std::printf("%s frame %u: refused\n", src.name.c_str(), f);
      return 1;
    }
    if (!shaders.Reconstruct(gpu.Record(), slices.SliceCount)) {
      std::printf("%s frame %u: OpenGL error\n", src.name.c_str(), f);
      return 1;
    }
    uploaded += shaders.UploadedBytes();
    for (uint32_t p = 0; p < 5; ++p) {
      if ((p == 3 && !src.alpha) || (p == 4 && !src.fifth)) continue;
      const std::vector<uint8_t> got = shaders.ReadPlane(p);
      const std::vector<uint8_t>& want = pixels.Plane(int(p));
      const uint32_t w = (p == 1 || p == 2) ? lw / 2 : lw;
      for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i]) {
          std::printf("%s frame %u plane %u differs at %zu,%zu: shader %u, pixel decoding %u\n", src.name.c_str(), f, p,
                      i % w, i / w, got[i], want[i]);
          return 1;
        }
    }
  }
  std::printf("%-10s %ux%u, %u frames equal (%s), %.0f bytes uploaded per frame\n", src.name.c_str(), src.width,
              src.height, frames, shaders.Device().c_str(), double(uploaded) / frames);
  return 0;
}

int Generated(const Source& src, const std::vector<uint32_t>& ends, uint32_t seed, uint32_t frames) {
  test::StreamSpec spec;
  spec.width = src.width;
  spec.height = src.height;
  spec.sliceEnds = ends;
  spec.alpha = src.alpha;
  spec.fifth = src.fifth;
  spec.gpuExact = true;
  test::StreamGenerator gen(spec, seed);
  SliceTable slices{};
  for (uint32_t e : ends) slices.SliceEnd[slices.SliceCount++] = e;
  slices.SeamStride = 4 * (src.width / 32 + 1);
  return Check(src, slices, frames, [&](uint32_t f, bool* key) {
    *key = f == 0 || gen.Chance(0.15);
    return gen.Frame(*key, gen.RandomFrameFlags(src.alpha));
  });
}

int Encoded(const Source& src, int sliceCode, enc::TestCardMotion motion, uint32_t frames) {
  enc::VideoEncoderSettings s;
  s.width = src.width;
  s.height = src.height;
  s.alpha = src.alpha;
  s.sliceCode = sliceCode;
  s.keyInterval = 8;
  enc::VideoEncoder encoder(s);
  enc::TestCardOptions o;
  o.motion = motion;
  o.cutInterval = 7;
  o.alpha = src.alpha;
  return Check(src, encoder.Slices(), frames, [&](uint32_t f, bool* key) {
    enc::EncodedFrame ef = encoder.Encode(enc::MakeTestCard(src.width, src.height, f, o));
    *key = ef.key;
    return ef.packet;
  });
}

int Run() {
  int result = 0;
  auto note = [&](int r) {
    if (r == kSkip) return false;
    if (r != 0) result = 1;
    return true;
  };
  if (!note(Generated({"eight", 96, 240, true, true}, {32, 64, 96, 128, 160, 192, 224, 256}, 1, 6))) return kSkip;
  note(Generated({"narrow", 64, 128, false, false}, {64, 128}, 2, 6));
  note(Generated({"rows", 160, 96, true, false}, {32, 64, 96}, 3, 6));
  note(Generated({"halfrow", 96, 208, true, false}, {32, 64, 96, 128, 160, 192, 224}, 4, 6));
  note(Generated({"tiny", 64, 16, false, true}, {32}, 5, 4));
  note(Encoded({"alpha", 96, 80, true, false}, -1, enc::TestCardMotion::kMoving, 14));
  note(Encoded({"slices", 96, 208, false, false}, 3, enc::TestCardMotion::kZoom, 5));
  note(Encoded({"odd", 70, 50, true, false}, -1, enc::TestCardMotion::kPan, 5));
  return result;
}

}  // namespace
}  // namespace vexo

int main() { return vexo::Run(); }
