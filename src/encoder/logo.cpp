// Drawing and encoding the built-in logo.
#include "encoder/logo.h"

#include <algorithm>
#include <cmath>

#include "encoder/container_writer.h"
#include "encoder/video1_encoder.h"
#include "video1/decoder.h"

namespace vexo::enc {
namespace {

struct Rgb {
  double r, g, b;
};

Rgb Mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// Signed distance from (x, y) to a regular hexagon of circumradius r with a vertex pointing up
// (negative inside).
double Hexagon(double x, double y, double r) {
  const double ax = std::abs(x), ay = std::abs(y);
  const double k = std::sqrt(3.0) / 2;  // apothem / circumradius
  // Edges: the slanted ones (normals 30 degrees off the vertical) and the vertical sides.
  return std::max(ax * 0.5 + ay * k - r * k, ax - r * k);
}

// The emblem's colour at (x, y), in a frame of unit scale centred on the emblem.
Rgb Shade(double x, double y, double top) {
  const Rgb night{0.05, 0.07, 0.15}, dusk{0.11, 0.13, 0.26};
  const Rgb teal{0.18, 0.77, 0.71}, amber{1.0, 0.62, 0.11}, ember{0.93, 0.33, 0.23}, snow{0.98, 0.97, 0.94};
  Rgb c = Mix(night, dusk, std::clamp(top, 0.0, 1.0));
  const double radius = std::hypot(x, y);
  if (std::abs(radius - 0.86) < 0.06) c = teal;              // the ring
  if (Hexagon(x, y, 0.66) < 0) {
    // A cube seen from above: three rhombi meeting at the centre, lit from the top.
    const double angle = std::atan2(-y, x) * 180 / M_PI;  // -180 .. 180, counter-clockwise
    const double a = angle < 0 ? angle + 360 : angle;
    c = (a >= 30 && a < 150) ? Mix(amber, snow, 0.45) : (a >= 150 && a < 270) ? amber : ember;
    // Dark seams along the three edges that meet at the centre.
    for (double spoke : {30.0, 150.0, 270.0}) {
      const double t = spoke * M_PI / 180;
      const double along = x * std::cos(t) - y * std::sin(t), across = x * std::sin(t) + y * std::cos(t);
      if (along > 0 && std::abs(across) < 0.018) c = Mix(c, night, 0.6);
    }
  }
  return c;
}

uint8_t Byte(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

Picture DrawLogoEmblem(uint32_t width, uint32_t height) {
  Picture p;
  p.width = width;
  p.height = height;
  const uint32_t cw = p.ChromaWidth(), ch = p.ChromaHeight();
  p.y.assign(size_t(width) * height, 0);
  std::vector<double> cb(size_t(width) * height), cr(size_t(width) * height);
  const double scale = 2.0 / std::min(width, height) * 1.08;
  const int kSamples = 4;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      Rgb sum{0, 0, 0};
      for (int sy = 0; sy < kSamples; ++sy)
        for (int sx = 0; sx < kSamples; ++sx) {
          const double px = (x + (sx + 0.5) / kSamples - width / 2.0) * scale;
          const double py = (y + (sy + 0.5) / kSamples - height / 2.0) * scale;
          const Rgb c = Shade(px, py, double(y) / height);
          sum.r += c.r, sum.g += c.g, sum.b += c.b;
        }
      const double n = kSamples * kSamples, r = sum.r / n, g = sum.g / n, b = sum.b / n;
      // Video-range YCbCr (the built-in colour matrix of movies without a colour block).
      p.y[size_t(y) * width + x] = Byte(16 + 65.481 * r + 128.553 * g + 24.966 * b);
      cb[size_t(y) * width + x] = 128 - 37.797 * r - 74.203 * g + 112.0 * b;
      cr[size_t(y) * width + x] = 128 + 112.0 * r - 93.786 * g - 18.214 * b;
    }
  p.cb.assign(size_t(cw) * ch, 0);
  p.cr.assign(size_t(cw) * ch, 0);
  for (uint32_t y = 0; y < ch; ++y)
    for (uint32_t x = 0; x < cw; ++x) {
      double b = 0, r = 0;
      int n = 0;
      for (uint32_t dy = 0; dy < 2; ++dy)
        for (uint32_t dx = 0; dx < 2; ++dx) {
          const uint32_t sx = std::min(2 * x + dx, width - 1), sy = std::min(2 * y + dy, height - 1);
          b += cb[size_t(sy) * width + sx];
          r += cr[size_t(sy) * width + sx];
          ++n;
        }
      p.cb[size_t(y) * cw + x] = Byte(b / n);
      p.cr[size_t(y) * cw + x] = Byte(r / n);
    }
  return p;
}

std::vector<uint8_t> MakeLogoMovie() {
  const Picture emblem = DrawLogoEmblem(kLogoWidth, kLogoHeight);
  ContainerWriter probe;
  probe.SetVideo(kLogoWidth, kLogoHeight, 10, 1, video1::FirstGenMarker('i')).SetIndexCapacity(1);
  const uint32_t room = kLogoMovieSize - probe.Layout().FirstFrameOffset;  // 14 796
  for (int quality = 100; quality >= 0; quality -= 2) {
    Gen1EncoderSettings s;
    s.width = kLogoWidth;
    s.height = kLogoHeight;
    s.quality = quality;
    s.revision = 'i';
    Gen1Encoder encoder(s);
    std::vector<uint8_t> packet = encoder.Encode(emblem, true).packet;
    if (packet.size() > room) continue;
    packet.resize(room, 0);
    ContainerWriter w;
    w.SetVideo(kLogoWidth, kLogoHeight, 10, 1, encoder.Revision(), encoder.HeaderFlags());
    w.AddFrame(packet, true);
    std::vector<uint8_t> movie = w.Finish();
    if (movie.size() == kLogoMovieSize) return movie;
  }
  return {};
}

}  // namespace vexo::enc
