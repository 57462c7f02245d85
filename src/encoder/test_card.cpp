// The synthetic test card.
#include "encoder/test_card.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vexo::enc {

namespace {

inline uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

inline uint8_t Clip(double v) { return uint8_t(std::min(255.0, std::clamp(v, 0.0, 255.0) + 0.5)); }

struct Sample {
  double y, cr, cb;
};

// Trigonometric terms of one card column or row: every term of the card depends on one axis
// only (or is a sum of such products), so a frame costs a few hundred sines, not millions.
struct Column {
  double u, n, sinPi, cosPi, cos9, stripe;
};
struct Row {
  double v, n, sin2Pi, sin2, cos2, sin5;
};

Column MakeColumn(double u, double w) {
  const double n = u / w;
  Column c{u, n, std::sin(n * 3.14159), std::cos(n * 3.14159), std::cos(n * 9.0), 0};
  const double f = 0.05 + 0.45 * (n - 0.45) / 0.5;
  c.stripe = 128 + 90 * std::sin(u * f * 3.14159);
  return c;
}

Row MakeRow(double v, double h) {
  const double n = v / h;
  return Row{v, n, std::sin(n * 6.2831853), std::sin(n * 2.0), std::cos(n * 2.0), std::sin(n * 5.0)};
}

// The card at one column and row of a width x height frame; `scene` alternates the look after
// each cut and `t` moves the shapes.
Sample Card(const Column& c, const Row& r, double w, double h, int scene, double t, bool moveShapes, double discX) {
  const double u = c.u, v = r.v, nu = c.n, nv = r.n;
  Sample s;
  // Background gradients.
  if (scene % 2 == 0) {
    s.y = 30 + 170 * nu + 20 * r.sin2Pi;
    s.cr = 128 + 50 * (c.sinPi * r.cos2 + c.cosPi * r.sin2);  // sin(pi nu + 2 nv)
    s.cb = 128 + 60 * (nv - 0.5);
  } else {
    s.y = 200 - 150 * nv + 25 * c.cos9;
    s.cr = 128 - 40 * (nu - 0.5);
    s.cb = 128 + 45 * r.sin5;
  }
  const double m = moveShapes ? t : 0.0;
  // A disc moving left and right.
  const double cx = discX, cy = h * 0.35, rr = 0.18 * h;
  const double dd = (u - cx) * (u - cx) + (v - cy) * (v - cy);
  if (dd < rr * rr) {
    s.y = scene % 2 ? 60 : 225;
    s.cr = 170;
    s.cb = 90;
  }
  // A rectangle moving down.
  const double rx = w * 0.62, ry = h * 0.15 + std::fmod(m * 1.5, h * 0.4), rw = w * 0.14, rh = h * 0.16;
  if (u >= rx && u < rx + rw && v >= ry && v < ry + rh) {
    s.y = scene % 2 ? 235 : 25;
    s.cr = 90;
    s.cb = 180;
  }
  // A triangle.
  const double tx = w * 0.15, ty = h * 0.92, ts = h * 0.3;
  if (v <= ty && v >= ty - ts && std::abs(u - tx - ts * 0.5) <= (v - (ty - ts)) * 0.5) {
    s.y = 140;
    s.cr = 200;
    s.cb = 128;
  }
  // Fine detail: stripes of rising frequency and a checkerboard.
  if (nv > 0.62 && nv < 0.78 && nu > 0.45 && nu < 0.95) s.y = c.stripe;
  if (nv > 0.82 && nv < 0.97 && nu > 0.45 && nu < 0.7) {
    const int k = (int(std::floor(u / 4)) + int(std::floor(v / 4))) & 1;
    s.y = k ? 220 : 35;
  }
  return s;
}

}  // namespace

Picture MakeTestCard(uint32_t width, uint32_t height, uint32_t index, const TestCardOptions& o) {
  Picture p;
  p.width = width;
  p.height = height;
  const uint32_t cw = p.ChromaWidth(), ch = p.ChromaHeight();
  p.y.resize(size_t(width) * height);
  p.cr.resize(size_t(cw) * ch);
  p.cb.resize(size_t(cw) * ch);
  const double w = width, h = height, t = index;
  int scene = 0;
  if (o.motion == TestCardMotion::kMoving && o.cutInterval) scene = int(index / o.cutInterval);
  // Card coordinates of frame coordinates for the chosen motion: u depends on x only and v on
  // y only.
  auto mapX = [&](double x) {
    switch (o.motion) {
      case TestCardMotion::kPan: return x + 1.5 * t;
      case TestCardMotion::kZoom: return w / 2 + (x - w / 2) / (1.0 + 0.015 * t);
      case TestCardMotion::kMoving: return x + 0.5 * t;
      default: return x;
    }
  };
  auto mapY = [&](double y) {
    switch (o.motion) {
      case TestCardMotion::kPan: return y + 0.75 * t;
      case TestCardMotion::kZoom: return h / 2 + (y - h / 2) / (1.0 + 0.015 * t);
      default: return y;
    }
  };
  const bool moveShapes = o.motion == TestCardMotion::kMoving;
  const double discX = w * (0.3 + 0.15 * std::sin((moveShapes ? t : 0.0) * 0.08));
  std::vector<Column> cols(width);
  std::vector<Row> rows(height);
  for (uint32_t x = 0; x < width; ++x) cols[x] = MakeColumn(mapX(x), w);
  for (uint32_t y = 0; y < height; ++y) rows[y] = MakeRow(mapY(y), h);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const Sample s = Card(cols[x], rows[y], w, h, scene, t, moveShapes, discX);
      double yy = s.y;
      if (o.motion == TestCardMotion::kNoise) yy = 40 + 150 * (x / w) + (int(Hash(x * 7919u + y * 104729u + index * 0x9E3779B9u) & 63) - 32);
      // A noise patch that changes every frame.
      if (o.motion == TestCardMotion::kMoving && x > width * 0.05 && x < width * 0.25 && y > height * 0.05 &&
          y < height * 0.2)
        yy += int(Hash(x * 31u + y * 7331u + index * 1000003u) % 41) - 20;
      p.y[size_t(y) * width + x] = Clip(yy);
    }
  std::vector<Column> ccols(cw);
  std::vector<Row> crows(ch);
  for (uint32_t x = 0; x < cw; ++x) ccols[x] = MakeColumn(mapX(2.0 * x + 0.5), w);
  for (uint32_t y = 0; y < ch; ++y) crows[y] = MakeRow(mapY(2.0 * y + 0.5), h);
  for (uint32_t y = 0; y < ch; ++y)
    for (uint32_t x = 0; x < cw; ++x) {
      const Sample s = Card(ccols[x], crows[y], w, h, scene, t, moveShapes, discX);
      p.cr[size_t(y) * cw + x] = Clip(s.cr);
      p.cb[size_t(y) * cw + x] = Clip(s.cb);
    }
  if (o.alpha) {
    p.alpha.resize(size_t(width) * height);
    const bool uniform = scene % 2 == 0 && (index % 20) < 10;
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        double a = 255;
        if (!uniform) {
          const double dx = (x - w / 2) / (w / 2), dy = (y - h / 2) / (h / 2);
          a = 255 * std::clamp(1.3 - std::sqrt(dx * dx + dy * dy), 0.0, 1.0);
        }
        p.alpha[size_t(y) * width + x] = Clip(a);
      }
  }
  return p;
}

}  // namespace vexo::enc
