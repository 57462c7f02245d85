// Block decisions and reconstruction of the first-generation encoder.
#include "encoder/video1_blocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "video1/dsp.h"
#include "video1/tables.h"

namespace vexo::enc::gen1 {
namespace {

// Picks a coding for the blocks of one plane by weighing squared error against estimated bits, and
// collects the chosen values in lists per block row. Run walks the plane in pairs of block rows;
// Best8 and BestScaled build candidates together with the pixels they decode to, and the winner
// goes through Emit into the lists and through Store into the reconstruction. Decisions also use
// what earlier blocks left behind, the motion vectors from Search and the last DC values from
// Emit, so the visiting order affects the result.
constexpr double kNever = 1e300;
constexpr uint32_t kLowerHalf = 0xFF;  // sub-type mark of a scaled block's lower-half entry
// Indexed by quantiser 0..15. Dct uses an eighth of an entry as the pixel change per DC unit, and
// LambdaForQuantiser squares it to price a bit.
constexpr double kStepTable[16] = {1, 4.0 / 3, 5.0 / 3, 2, 8.0 / 3, 3.5, 4, 5, 6, 8, 12, 17, 22, 28, 34, 44};

// The orthonormal 8x8 DCT basis and the quantiser steps in its units: a coefficient c stands for
// the basis amplitude c * factor / (65536 * a(row) * a(column)).
struct Transform {
  double basis[8][8];        // basis[u][x] = C(u) / 2 * cos((2x + 1) u pi / 16)
  double step[2][16][64];    // [inter][q][position]
  Transform() {
    for (int u = 0; u < 8; ++u)
      for (int x = 0; x < 8; ++x)
        basis[u][x] = (u == 0 ? std::sqrt(0.5) : 1.0) / 2 * std::cos((2 * x + 1) * u * M_PI / 16);
    // The factor tables include these row and column scales of the fast inverse transform.
    // Dividing them out gives steps that can be compared directly with the output of Forward.
    auto a = [](int k) { return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * M_PI / 16); };
    for (int inter = 0; inter < 2; ++inter)
      for (int q = 0; q < 16; ++q)
        for (int p = 0; p < 64; ++p) {
          const uint32_t f = (inter ? video1::kInterFactors : video1::kIntraFactors)[q][p];
          step[inter][q][p] = f / (65536.0 * a(p >> 3) * a(p & 7));
        }
  }
  // out[8v + u]: vertical frequency v, horizontal frequency u.
  void Forward(const int32_t* in, double* out) const {
    // Works in two passes, rows and then columns, which gives the full 2-D transform with far
    // fewer multiplications. A flat block of value v yields 8v in out[0] and zero elsewhere, up to
    // rounding.
    double rows[64];
    for (int y = 0; y < 8; ++y)
      for (int u = 0; u < 8; ++u) {
        double s = 0;
        for (int x = 0; x < 8; ++x) s += basis[u][x] * in[8 * y + x];
        rows[8 * y + u] = s;
      }
    for (int v = 0; v < 8; ++v)
      for (int u = 0; u < 8; ++u) {
        double s = 0;
        for (int y = 0; y < 8; ++y) s += basis[v][y] * rows[8 * y + u];
        out[8 * v + u] = s;
      }
  }
};

const Transform& Basis() {
  // Built on the first call and only read afterwards.
  static const Transform t;
  return t;
}

// One way to code a block: the values to emit, the estimated bits and the decoded pixels. Only the
// fields that belong to `type` (or to `sub` for a scaled block) mean anything. The default cost of
// kNever makes an unfilled candidate lose to a finished one.
struct Candidate {
  uint32_t type = kSkipBlock, sub = 0;
  double bits = 0, cost = kNever;
  uint64_t sse = 0;
  int32_t dx = 0, dy = 0;
  int16_t dc = 0;
  uint32_t q = 0;
  alignas(16) int16_t coefficients[64];
  // Differences to the prediction, kept modulo 256.
  int8_t residue[64];
  uint8_t colours[64];
  uint32_t colourCount = 0;
  uint8_t patterns[8];
  // runs holds length minus one; runSame is 1 when the whole run shares a single entry of colours,
  // 0 when it takes one entry per position.
  uint8_t runs[64], runSame[64];
  uint32_t runCount = 0, scan = 0;
  // Set when the runs stop at scan position 63, whose colour then follows without a run of its
  // own.
  bool extraColour = false;
  alignas(16) uint8_t recon[256];  // 8x8 (pitch 8) or 16x16 (pitch 16)
};

uint64_t Sse(const uint8_t* a, const uint8_t* b, int n) {
  uint64_t s = 0;
  for (int i = 0; i < n; ++i) {
    const int d = int(a[i]) - int(b[i]);
    s += uint64_t(d * d);
  }
  return s;
}

int Abs(int v) { return v < 0 ? -v : v; }

class PlaneCoder {
 public:
  // Keeps references to the job and its cost model, so both must outlive the coder, and job.costs
  // must not be null. Width and height are taken to be multiples of 8, since vectors and rows are
  // counted by dividing by 8.
  explicit PlaneCoder(const PlaneJob& job) : j_(job), c_(*job.costs) {
    blocksWide_ = j_.width / 8;
    mv_.assign(size_t(blocksWide_) * (j_.height / 8), {0, 0});
  }

  void Run(std::vector<RowEntries>& rows, BlockCounts* counts) {
    counts_ = counts;
    rows.assign(j_.height / 8, RowEntries{});
    // With height 24, the first pass covers block rows 0 and 1. The second, at y = 16, has no
    // partner row, so `pair` is false and the row gets 8x8 blocks only.
    for (uint32_t y = 0; y < j_.height; y += 16) {
      // Block rows go in pairs so that a scaled block can cover both; the lower row's blocks are
      // decided with the upper row's and emitted after it.
      const bool pair = y + 16 <= j_.height;
      RowEntries& top = rows[y / 8];
      std::vector<Candidate> bottom;
      for (uint32_t x = 0; x < j_.width;) {
        if (pair && x + 16 <= j_.width) {
          Candidate b[4];
          double sum = 0;
          for (int i = 0; i < 4; ++i) {
            // All four blocks are decided even if a scaled block wins later; the vectors Search
            // finds for them remain as predictors for the neighbours.
            Best8(x + 8 * (i & 1), y + 8 * (i >> 1), b[i]);
            sum += b[i].cost;
          }
          Candidate s;
          if (j_.allowedTypes & (1u << kScaledBlock)) BestScaled(x, y, s);
          // The sum is finite because Best8 falls back to a raw block, while s keeps kNever if no
          // scaled form is allowed. A tie keeps the four small blocks.
          if (s.cost < sum) {
            Emit(top, s);
            Store(x, y, s, 16);
            bottom.emplace_back();
            bottom.back().type = kScaledBlock;  // the lower half: a type-1 entry, nothing else
            bottom.back().sub = kLowerHalf;
          } else {
            Emit(top, b[0]);
            Emit(top, b[1]);
            for (int i = 0; i < 4; ++i) Store(x + 8 * (i & 1), y + 8 * (i >> 1), b[i], 8);
            bottom.push_back(b[2]);
            bottom.push_back(b[3]);
          }
          x += 16;
        } else {
          // A last column of odd block width has no room for a scaled block, so its one or two
          // blocks are coded singly.
          Candidate b;
          Best8(x, y, b);
          Emit(top, b);
          Store(x, y, b, 8);
          if (pair) {
            bottom.emplace_back();
            Best8(x, y + 8, bottom.back());
            Store(x, y + 8, bottom.back(), 8);
          }
          x += 8;
        }
      }
      // Held back until the upper row is complete, so that the last DC values move through the
      // blocks in row order.
      for (const Candidate& c : bottom) Emit(rows[y / 8 + 1], c);
    }
  }

 private:
  // ---------------------------------------------------------------------------------------------
  // Bits and costs.
  double Lambda() const { return j_.lambda; }
  double TypeBits(uint32_t t) const { return c_.type[t]; }
  // Prices are looked up by magnitude 0..15, the range Search keeps both components in.
  double OffsetBits(int32_t dx, int32_t dy) const { return c_.offset[Abs(dx)] + c_.offset[Abs(dy)]; }
  // Estimates the cost of the change from the last emitted DC of the same kind. A DC of 100 after
  // 95 differs by 5: one bit, plus three for the width of 5, plus one for the sign, makes 5; no
  // change costs 1. Blocks decided but not yet emitted are not seen here, which affects only the
  // choice, as Emit stores the DC itself.
  double DcBits(int16_t v, bool inter) const {
    const int32_t d = int32_t(v) - (inter ? lastInterDc_ : lastIntraDc_);
    return 1.0 + std::bit_width(uint32_t(Abs(d))) + (d != 0);
  }
  // Needs recon and the complete bits to be set first. With lambda 2.9, an error of 200 and 30
  // bits cost 200 + 87 = 287.
  void Finish(Candidate& c, const uint8_t* src, int n) {
    c.sse = Sse(c.recon, src, n);
    c.cost = double(c.sse) + Lambda() * c.bits;
  }
  bool Allowed(uint32_t t) const { return (j_.allowedTypes >> t) & 1; }
  uint8_t Colour(int v) const { return CodableColour(uint8_t(std::clamp(v, 0, 255)), j_.oldColours); }

  // ---------------------------------------------------------------------------------------------
  // Intra candidates on an 8x8 block of pixels (src, pitch 8); `scale` 2 builds the doubled 16x16
  // block compared with the 16x16 source big (pitch 16).
  void Fill(const uint8_t* src, Candidate& c) {
    int sum = 0;
    for (int i = 0; i < 64; ++i) sum += src[i];
    // The rounded mean is the single colour with the least squared error. Like the other builders,
    // Fill assigns c.bits, so the caller must add the type bits afterwards.
    c.colours[0] = Colour((sum + 32) / 64);
    c.colourCount = 1;
    c.bits = c_.colour;
  }

  void Pattern(const uint8_t* src, Candidate& c) {
    int lo = 255, hi = 0;
    for (int i = 0; i < 64; ++i) {
      lo = std::min(lo, int(src[i]));
      hi = std::max(hi, int(src[i]));
    }
    // Two-group clustering: starting from the darkest and brightest pixel, each pass splits at the
    // midpoint and moves both colours to the means of their groups. Pixels of 10 and 200 split at
    // 105 and settle at once.
    double m0 = lo, m1 = hi;
    uint64_t bits = 0;
    for (int iter = 0; iter < 4; ++iter) {
      const double split = (m0 + m1) / 2;
      double s0 = 0, s1 = 0;
      int n0 = 0, n1 = 0;
      bits = 0;
      for (int i = 0; i < 64; ++i) {
        if (src[i] > split) {
          bits |= uint64_t(1) << i;
          s1 += src[i];
          ++n1;
        } else {
          s0 += src[i];
          ++n0;
        }
      }
      // A flat block leaves the upper group empty; its colour then keeps the old value instead of
      // dividing by zero.
      if (n0) m0 = s0 / n0;
      if (n1) m1 = s1 / n1;
    }
    c.colours[0] = Colour(int(std::lround(m0)));
    c.colours[1] = Colour(int(std::lround(m1)));
    c.colourCount = 2;
    // Bit x of patterns[y] is pixel x of row y, and a set bit selects colours[1]. The bits come
    // from the last split, and the colours are the means of exactly those groups.
    for (int y = 0; y < 8; ++y) c.patterns[y] = uint8_t(bits >> (8 * y));
    c.bits = 2 * c_.colour + 8 * c_.patternByte;
  }

  void Raw(const uint8_t* src, Candidate& c) {
    for (int i = 0; i < 64; ++i) c.colours[i] = Colour(src[i]);
    c.colourCount = 64;
    c.bits = 64 * c_.colour;
  }

  // Runs along the best scan order: each run (up to 16 positions) has one colour or a colour per
  // position; a dynamic programme finds the cheapest split for each order. False when no order
  // fits the run budget of a block.
  bool Runs(const uint8_t* src, Candidate& c, uint32_t maxRuns) {
    // Reciprocals of the run length, to spare a division in the innermost loop; entry 0 is not
    // used.
    static constexpr double kInverse[17] = {0,       1,        1.0 / 2,  1.0 / 3,  1.0 / 4,  1.0 / 5,
                                            1.0 / 6, 1.0 / 7,  1.0 / 8,  1.0 / 9,  1.0 / 10, 1.0 / 11,
                                            1.0 / 12, 1.0 / 13, 1.0 / 14, 1.0 / 15, 1.0 / 16};
    // Only the orders along which the colour changes least are tried in full.
    uint32_t changes[16], order[16];
    for (uint32_t s = 0; s < 16; ++s) {
      const uint8_t* scan = video1::kRunScans[s];
      changes[s] = 0;
      for (int i = 1; i < 64; ++i) changes[s] += src[scan[i]] != src[scan[i - 1]];
      order[s] = s;
    }
    std::partial_sort(order, order + 3, order + 16, [&](uint32_t a, uint32_t b) { return changes[a] < changes[b]; });
    bool any = false;
    double bestTotal = kNever;
    for (uint32_t s : {order[0], order[1], order[2]}) {
      const uint8_t* scan = video1::kRunScans[s];
      // Prefix sums along the scan give a run's error without visiting its pixels: sum of squares
      // minus squared sum over n. For pixels 10 and 12 that is 244 - 484 / 2 = 2. `zeros` counts
      // zero pixels when oldColours is set, each charged as a squared error of 1 where colours are
      // stored singly.
      int32_t p1[65] = {0}, p2[65] = {0}, zeros[65] = {0};
      for (int i = 0; i < 64; ++i) {
        const int v = src[scan[i]];
        p1[i + 1] = p1[i] + v;
        p2[i + 1] = p2[i] + v * v;
        zeros[i + 1] = zeros[i] + (j_.oldColours && v == 0);
      }
      double dp[65];
      uint8_t take[64], same[64];
      // dp[i] is the least cost of coding scan positions i..63, filled from the end backwards.
      // Position 63 on its own needs just a colour and no run, so no run ever starts there and
      // take[63] stays unset.
      dp[64] = 0;
      dp[63] = Lambda() * c_.colour + zeros[64] - zeros[63];
      for (int i = 62; i >= 0; --i) {
        dp[i] = kNever;
        for (int n = 1; n <= 16 && i + n <= 64; ++n) {
          const int k = i + n;
          // The length symbol plus the one-bit flag that tells whether the run shares a colour.
          const double runBits = c_.run[n - 1] + 1;
          // Error of one colour for the run: its deviation from the run's mean (the stored colour,
          // rounded, is measured once the split is chosen).
          const double sum = p1[k] - p1[i];
          const double sse = double(p2[k] - p2[i]) - sum * sum * kInverse[n];
          const double one = Lambda() * (runBits + c_.colour) + sse;
          const double each = Lambda() * (runBits + n * c_.colour) + (zeros[k] - zeros[i]);
          const double cost = std::min(one, each) + dp[k];
          if (cost < dp[i]) {
            dp[i] = cost;
            take[i] = uint8_t(n);
            same[i] = one <= each;
          }
        }
      }
      if (dp[0] >= bestTotal) continue;
      uint32_t runs = 0;
      // Follows the chosen lengths from the start. An order whose cheapest split needs too many
      // runs is dropped, not split again with fewer.
      for (int i = 0; i < 63; i += take[i]) ++runs;
      if (runs > maxRuns) continue;
      bestTotal = dp[0];
      any = true;
      c.scan = s;
      c.runCount = 0;
      c.colourCount = 0;
      int i = 0;
      for (; i < 63; i += take[i]) {
        const int n = take[i];
        c.runs[c.runCount] = uint8_t(n - 1);
        c.runSame[c.runCount++] = same[i];
        if (same[i]) {
          const int32_t sum = p1[i + n] - p1[i];
          // Mean rounded to nearest in integers: a sum of 22 over 4 pixels gives (44 + 4) / 8 = 6.
          c.colours[c.colourCount++] = Colour((2 * sum + n) / (2 * n));
        } else {
          for (int k = i; k < i + n; ++k) c.colours[c.colourCount++] = Colour(src[scan[k]]);
        }
      }
      c.extraColour = i == 63;
      if (c.extraColour) c.colours[c.colourCount++] = Colour(src[scan[63]]);
    }
    if (!any) return false;
    // Starts with the 4-bit scan order that Emit writes. It is the same for all orders, so the
    // comparison above could leave it out.
    double bits = 4;
    for (uint32_t r = 0; r < c.runCount; ++r) bits += c_.run[c.runs[r]] + 1;
    c.bits = bits + c.colourCount * c_.colour;
    return true;
  }

  // The run block's pixels in block order.
  static void RunPixels(const Candidate& c, uint8_t* out) {
    // Consumes colours in the order Runs stored them: one for a uniform run, n for the others.
    // When extraColour is set, the runs have covered positions 0..62.
    const uint8_t* scan = video1::kRunScans[c.scan];
    uint32_t i = 0, colour = 0;
    for (uint32_t r = 0; r < c.runCount; ++r) {
      const uint32_t n = c.runs[r] + 1u;
      if (c.runSame[r]) {
        for (uint32_t k = 0; k < n; ++k) out[scan[i++]] = c.colours[colour];
        ++colour;
      } else {
        for (uint32_t k = 0; k < n; ++k) out[scan[i++]] = c.colours[colour++];
      }
    }
    if (c.extraColour) out[scan[63]] = c.colours[colour];
  }

  // DCT of an intra block (pred null) or of the difference to pred. Adjusts the DC when the
  // rebuilt pixels would leave 0..255 and wrap.
  void Dct(const uint8_t* src, const uint8_t* pred, Candidate& c) {
    const bool inter = pred != nullptr;
    int32_t input[64];
    for (int i = 0; i < 64; ++i) input[i] = int32_t(src[i]) - (inter ? int32_t(pred[i]) : 0);
    double f[64];
    Basis().Forward(input, f);
    const double* step = Basis().step[inter][j_.q];
    const double deadZone = inter ? 0.3 : 0.2;
    for (int p = 1; p < 64; ++p) {
      // Rounds with a dead zone, so that weak coefficients become zero and cost less. At 1.75
      // steps an intra coefficient gives 1.75 + 0.3 and becomes 2, while an inter one gives 1.75 +
      // 0.2 and becomes 1.
      const double v = std::abs(f[p]) / step[p] + 0.5 - deadZone;
      const int32_t m = std::min(int32_t(v < 0 ? 0 : v), 32767);
      c.coefficients[p] = int16_t(f[p] < 0 ? -m : m);
    }
    // The limits of a codable DC: an intra block holds a level from 0 up, an inter block a signed
    // difference. DC is rounded to nearest without a dead zone, as an error in it shifts the whole
    // block.
    const int32_t lo = inter ? -1023 : 0, hi = inter ? 1023 : 2047;
    int32_t dc = std::clamp(int32_t(std::lround(f[0] / step[0])), lo, hi);
    const uint32_t* factors = (inter ? video1::kInterFactors : video1::kIntraFactors)[j_.q].data();
    for (int attempt = 0; attempt < 3; ++attempt) {
      c.coefficients[0] = int16_t(dc);
      int32_t px[64];
      video1::IdctPixels(c.coefficients, factors, px);
      int32_t over = 0, under = 0;
      for (int i = 0; i < 64; ++i) {
        const int32_t v = px[i] + (inter ? pred[i] : 0);
        over = std::max(over, v - 255);
        under = std::max(under, -v);
      }
      if (over == 0 && under == 0) break;
      // At quantiser 9 the table holds 8, so a DC unit moves the pixels by 1 and an overshoot of 5
      // lowers the DC by 5. At 15 a unit is 5.5 pixels, and an overshoot of 10 takes 2 units.
      const double perUnit = kStepTable[j_.q] / 8;  // pixels per DC unit
      const int32_t shift = int32_t(std::ceil((over > 0 ? over : under) / perUnit));
      const int32_t next = std::clamp(over > 0 ? dc - shift : dc + shift, lo, hi);
      // Further shifting is pointless when the DC is already at its limit, or when pixels leave
      // the range at both ends and a move would help one end at the expense of the other.
      if (next == dc || (over > 0 && under > 0)) break;
      dc = next;
    }
    c.dc = int16_t(dc);
    c.q = j_.q;
    // Running the real writer on a counter gives the exact size of the coefficients. The 4 is the
    // quantiser field that Emit writes after them.
    FieldCounter bits;
    WriteDctBlock(bits, c.coefficients);
    c.bits = double(bits.bits) + 4 + DcBits(c.dc, inter);
  }

  // ---------------------------------------------------------------------------------------------
  // Motion search: predictors, then a diamond of shrinking steps; references stay inside the
  // plane.
  void Search(uint32_t x, uint32_t y, const uint8_t* src, int32_t& bestX, int32_t& bestY) {
    // Sum of absolute differences at an offset. Offsets beyond 15 or outside the plane return the
    // maximum, which tryAt can never accept because it wants a strictly smaller sum.
    auto sad = [&](int32_t dx, int32_t dy) -> uint32_t {
      const int32_t rx = int32_t(x) + dx, ry = int32_t(y) + dy;
      if (dx < -15 || dx > 15 || dy < -15 || dy > 15 || rx < 0 || ry < 0 || rx > int32_t(j_.width) - 8 ||
          ry > int32_t(j_.height) - 8)
        return UINT32_MAX;
      const uint8_t* r = j_.ref + size_t(ry) * j_.width + rx;
      uint32_t s = 0;
      for (int yy = 0; yy < 8; ++yy)
        for (int xx = 0; xx < 8; ++xx) s += uint32_t(Abs(int(src[8 * yy + xx]) - int(r[yy * j_.width + xx])));
      return s;
    };
    // The zero vector is always inside the plane, so there is a valid result from the start, and
    // it wins ties.
    bestX = bestY = 0;
    uint32_t best = sad(0, 0);
    const uint32_t bx = x / 8, by = y / 8;
    auto tryAt = [&](int32_t dx, int32_t dy) {
      const uint32_t s = sad(dx, dy);
      if (s < best) {
        best = s;
        bestX = dx;
        bestY = dy;
      }
    };
    // Vectors of the left and upper neighbours, both visited earlier. A neighbour that was never
    // searched still has the zero vector.
    if (bx > 0) tryAt(mv_[by * blocksWide_ + bx - 1].first, mv_[by * blocksWide_ + bx - 1].second);
    if (by > 0) tryAt(mv_[(by - 1) * blocksWide_ + bx].first, mv_[(by - 1) * blocksWide_ + bx].second);
    for (int32_t step : {8, 4, 2, 1}) {
      for (int round = 0; round < 8; ++round) {
        // The centre is fixed for the round so that the four probes surround the same point; a
        // round without improvement moves on to the smaller step.
        const int32_t cx = bestX, cy = bestY;
        tryAt(cx + step, cy);
        tryAt(cx - step, cy);
        tryAt(cx, cy + step);
        tryAt(cx, cy - step);
        if (bestX == cx && bestY == cy) break;
      }
    }
    mv_[by * blocksWide_ + bx] = {bestX, bestY};
  }

  // ---------------------------------------------------------------------------------------------
  void Keep(Candidate& best, const Candidate& c) {
    // Strictly less, so on equal cost the candidate tried first stays.
    if (c.cost < best.cost) best = c;
  }

  void Best8(uint32_t x, uint32_t y, Candidate& best) {
    alignas(16) uint8_t src[64];
    for (int r = 0; r < 8; ++r) std::memcpy(src + 8 * r, j_.src + size_t(y + r) * j_.width + x, 8);
    best = Candidate{};
    best.cost = kNever;
    Candidate c;
    // Without a reference picture only the intra kinds below are tried.
    if (j_.ref) {
      const uint8_t* here = j_.ref + size_t(y) * j_.width + x;
      if (Allowed(kSkipBlock)) {
        c = Candidate{};
        c.type = kSkipBlock;
        video1::Copy8x8Plain(c.recon, 8, here, j_.width);
        c.bits = TypeBits(kSkipBlock);
        Finish(c, src, 64);
        Keep(best, c);
        // An exact copy of the reference is accepted at once, without a motion search or a look at
        // the other kinds.
        if (best.cost < kNever && best.sse == 0) return;
      }
      if (Allowed(kMotionBlock) || Allowed(kResidueBlock) || Allowed(kInterBlock)) {
        int32_t dx, dy;
        Search(x, y, src, dx, dy);
        const uint8_t* ref = here + dy * int32_t(j_.width) + dx;
        alignas(16) uint8_t pred[64];
        video1::Copy8x8Plain(pred, 8, ref, j_.width);
        const double offsetBits = OffsetBits(dx, dy);
        if (Allowed(kMotionBlock)) {
          c = Candidate{};
          c.type = kMotionBlock;
          c.dx = dx, c.dy = dy;
          std::memcpy(c.recon, pred, 64);
          c.bits = TypeBits(kMotionBlock) + offsetBits;
          Finish(c, src, 64);
          Keep(best, c);
        }
        if (Allowed(kResidueBlock)) {
          // Tries the residue exact, then rounded to multiples of 2 and of 4, trading error for
          // fewer bits.
          for (int shift = 0; shift < 3; ++shift) {
            c = Candidate{};
            c.type = kResidueBlock;
            c.dx = dx, c.dy = dy;
            for (int i = 0; i < 64; ++i) {
              // The difference wraps to 8 bits: 250 - 10 = 240 becomes -16, the same value modulo
              // 256.
              int32_t d = int8_t(uint8_t(src[i] - pred[i]));
              // Division truncates towards zero, so the offset takes the sign of d to round
              // symmetrically. With shift 2, 5 becomes 4, 6 becomes 8 and -6 becomes -8.
              if (shift) d = ((d + (d < 0 ? -(1 << (shift - 1)) : (1 << (shift - 1)))) / (1 << shift)) * (1 << shift);
              c.residue[i] = int8_t(uint8_t(d));
            }
            int8_t decoded[64];
            FieldCounter bits;
            WriteResidue(bits, c.residue, decoded);
            // Built from the values WriteResidue reports as decoded, not from c.residue, so the
            // measured error includes whatever the coding changes.
            video1::ResidueAddPlain(c.recon, 8, decoded, pred, 8);
            c.bits = TypeBits(kResidueBlock) + offsetBits + double(bits.bits);
            Finish(c, src, 64);
            Keep(best, c);
          }
        }
        if (Allowed(kInterBlock)) {
          c = Candidate{};
          c.type = kInterBlock;
          c.dx = dx, c.dy = dy;
          Dct(src, pred, c);
          video1::IdctAddPlain(c.recon, 8, c.coefficients, video1::kInterFactors[c.q].data(), pred, 8);
          c.bits += TypeBits(kInterBlock) + offsetBits;
          Finish(c, src, 64);
          Keep(best, c);
        }
      }
    }
    if (Allowed(kFillBlock)) {
      c = Candidate{};
      c.type = kFillBlock;
      Fill(src, c);
      video1::Fill8x8Plain(c.recon, 8, c.colours[0]);
      c.bits += TypeBits(kFillBlock);
      Finish(c, src, 64);
      Keep(best, c);
    }
    // Once a candidate is exact, the costlier analysis below is skipped.
    if (best.cost < kNever && best.sse == 0) return;
    if (Allowed(kPatternBlock)) {
      c = Candidate{};
      c.type = kPatternBlock;
      Pattern(src, c);
      video1::Pattern8x8Plain(c.recon, 8, c.colours[0], c.colours[1], c.patterns);
      c.bits += TypeBits(kPatternBlock);
      Finish(c, src, 64);
      Keep(best, c);
    }
    if (Allowed(kIntraBlock)) {
      c = Candidate{};
      c.type = kIntraBlock;
      Dct(src, nullptr, c);
      video1::IdctPutPlain(c.recon, 8, c.coefficients, video1::kIntraFactors[c.q].data());
      c.bits += TypeBits(kIntraBlock);
      Finish(c, src, 64);
      Keep(best, c);
    }
    // The split search is slow, so it runs only if a run block with no error at all and the fewest
    // possible bits could still beat the best so far.
    if (Allowed(kRunBlock) && FewColours(src) && best.cost > Lambda() * RunBlockLeastBits()) {
      c = Candidate{};
      c.type = kRunBlock;
      if (Runs(src, c, 48)) {
        RunPixels(c, c.recon);
        c.bits += TypeBits(kRunBlock);
        Finish(c, src, 64);
        Keep(best, c);
      }
    }
    // Also the fallback when the allowed types produced no candidate, for example only inter types
    // without a reference. Each block thus ends with a finite cost, which Run relies on.
    if (Allowed(kRawBlock) || best.cost == kNever) {
      c = Candidate{};
      c.type = kRawBlock;
      Raw(src, c);
      std::memcpy(c.recon, c.colours, 64);
      c.bits += TypeBits(kRawBlock);
      Finish(c, src, 64);
      Keep(best, c);
    }
  }

  // No run block costs fewer bits: its scan order and four runs of 16 of one colour each.
  double RunBlockLeastBits() const { return TypeBits(kRunBlock) + 4 + 4 * (c_.run[15] + 1 + c_.colour); }

  // Run blocks pay off on blocks of a few distinct values (drawn content): natural blocks, and
  // blocks of one or two values (fill and pattern code those exactly), skip them.
  static bool FewColours(const uint8_t* src) {
    // A 256-bit set of the values seen: 200 is bit 8 of word 3. The scan stops at the 25th
    // distinct value.
    uint64_t seen[4] = {};
    int distinct = 0;
    for (int i = 0; i < 64; ++i) {
      uint64_t& w = seen[src[i] >> 6];
      const uint64_t bit = uint64_t(1) << (src[i] & 63);
      if (!(w & bit)) {
        w |= bit;
        if (++distinct > 24) return false;
      }
    }
    return distinct > 2;
  }

  // A scaled block over the 16x16 area at (x, y): the sub-types build an 8x8 block from the area
  // halved in both directions; it is compared doubled.
  void BestScaled(uint32_t x, uint32_t y, Candidate& best) {
    alignas(16) uint8_t big[256], small[64];
    for (int r = 0; r < 16; ++r) std::memcpy(big + 16 * r, j_.src + size_t(y + r) * j_.width + x, 16);
    for (int r = 0; r < 8; ++r)
      for (int k = 0; k < 8; ++k) {
        // Top left of a 2x2 group, averaged with rounding: 10, 11, 12 and 12 give 47 / 4 = 11.
        const uint8_t* p = big + 32 * r + 2 * k;
        small[8 * r + k] = uint8_t((p[0] + p[1] + p[16] + p[17] + 2) / 4);
      }
    best.cost = kNever;
    // A scaled block takes a type entry in both block rows, so the type is paid for twice.
    const double frame = 2 * TypeBits(kScaledBlock);
    auto finish = [&](Candidate& c, uint32_t sub) {
      c.type = kScaledBlock;
      c.sub = sub;
      c.bits += frame + c_.subType[sub];
      // Measured on all 256 original pixels, so the loss from halving counts and the cost is
      // comparable with the sum of four 8x8 blocks.
      Finish(c, big, 256);
      Keep(best, c);
    };
    auto allowed = [&](uint32_t sub) { return (j_.allowedSubTypes >> sub) & 1; };
    Candidate c;
    if (allowed(kFillBlock)) {
      c = Candidate{};
      Fill(small, c);
      video1::Fill16x16Plain(c.recon, 16, c.colours[0]);
      finish(c, kFillBlock);
    }
    if (allowed(kPatternBlock)) {
      c = Candidate{};
      Pattern(small, c);
      video1::Pattern16x16Plain(c.recon, 16, c.colours[0], c.colours[1], c.patterns);
      finish(c, kPatternBlock);
    }
    if (allowed(kIntraBlock)) {
      c = Candidate{};
      Dct(small, nullptr, c);
      video1::IdctPutScaledPlain(c.recon, 16, c.coefficients, video1::kIntraFactors[c.q].data());
      finish(c, kIntraBlock);
    }
    if (allowed(kRunBlock) && FewColours(small)) {
      c = Candidate{};
      // Runs cover at least one position each and end by position 63, so a budget of 63 never
      // rejects an order. If no sub-type is allowed, best keeps kNever and Run uses the small
      // blocks.
      if (Runs(small, c, 63)) {
        uint8_t px[64];
        RunPixels(c, px);
        video1::Scale8x8Plain(c.recon, 16, px);
        finish(c, kRunBlock);
      }
    }
    if (allowed(kRawBlock)) {
      c = Candidate{};
      Raw(small, c);
      video1::Scale8x8Plain(c.recon, 16, c.colours);
      finish(c, kRawBlock);
    }
  }

  // ---------------------------------------------------------------------------------------------
  void Store(uint32_t x, uint32_t y, const Candidate& c, uint32_t size) {
    // The candidate's pitch equals its size, 8 or 16.
    for (uint32_t r = 0; r < size; ++r) std::memcpy(j_.recon + size_t(y + r) * j_.width + x, c.recon + size * r, size);
  }

  // Appends a block's values in the order the decoder takes them.
  void Emit(RowEntries& row, const Candidate& c) {
    row.types.push_back(uint8_t(c.type));
    // The upper entry already carries the values and was counted, so the lower half adds its type
    // and nothing more.
    if (c.type == kScaledBlock && c.sub == kLowerHalf) return;
    if (counts_) ++counts_->types[c.type];
    uint32_t kind = c.type;
    if (c.type == kScaledBlock) {
      row.subTypes.push_back(uint8_t(c.sub));
      if (counts_) ++counts_->subTypes[c.sub];
      // A scaled block's values are laid out like those of the 8x8 kind its sub-type names.
      kind = c.sub;
    }
    switch (kind) {
      case kMotionBlock:
        row.dx.push_back(int8_t(c.dx));
        row.dy.push_back(int8_t(c.dy));
        break;
      case kRunBlock: {
        row.fields.Field(c.scan, 4);
        for (uint32_t r = 0; r < c.runCount; ++r) {
          row.runs.push_back(c.runs[r]);
          row.fields.Bit(c.runSame[r]);
        }
        row.colours.insert(row.colours.end(), c.colours, c.colours + c.colourCount);
        break;
      }
      case kResidueBlock: {
        row.dx.push_back(int8_t(c.dx));
        row.dy.push_back(int8_t(c.dy));
        int8_t decoded[64];
        // Writes the same residue that was counted in Best8; the decoded output is not needed
        // again, as recon is already built.
        WriteResidue(row.fields, c.residue, decoded);
        break;
      }
      case kIntraBlock:
      case kInterBlock: {
        const bool inter = kind == kInterBlock;
        if (inter) {
          row.dx.push_back(int8_t(c.dx));
          row.dy.push_back(int8_t(c.dy));
          // The DC goes out as a plain value. Intra and inter keep separate last values, matching
          // the two lists.
          row.interDc.push_back(c.dc);
          lastInterDc_ = c.dc;
        } else {
          row.intraDc.push_back(c.dc);
          lastIntraDc_ = c.dc;
        }
        WriteDctBlock(row.fields, c.coefficients);
        row.fields.Field(c.q, 4);
        break;
      }
      case kFillBlock:
      case kRawBlock:
        row.colours.insert(row.colours.end(), c.colours, c.colours + c.colourCount);
        break;
      case kPatternBlock:
        row.colours.insert(row.colours.end(), c.colours, c.colours + 2);
        row.patterns.insert(row.patterns.end(), c.patterns, c.patterns + 8);
        break;
      // A skip block consists of its type alone.
      default:
        break;
    }
  }

  const PlaneJob& j_;
  const CostModel& c_;
  BlockCounts* counts_ = nullptr;
  uint32_t blocksWide_ = 0;
  std::vector<std::pair<int32_t, int32_t>> mv_;
  int32_t lastIntraDc_ = 0, lastInterDc_ = 0;
};

}  // namespace

CostModel::CostModel() {
  // Rough starting prices, used until Update has statistics from a coded plane.
  for (int i = 0; i < 16; ++i) {
    type[i] = 3.5;
    subType[i] = 2.5;
    offset[i] = i == 0 ? 2 : 5;
    run[i] = 4;
  }
}

void CostModel::Update(const PlaneStreamStats& s) {
  for (int i = 0; i < 16; ++i) {
    // A symbol the last code made long may still be cheap next time: cap the penalty.
    type[i] = std::min<double>(s.typeLength[i], 7);
    subType[i] = std::min<double>(s.subTypeLength[i], 6);
    // The extra bit is the sign, which a zero offset does not have. A length of 9 for offset 3 is
    // capped to 7 and priced at 8.
    offset[i] = std::min<double>(s.offsetLength[i], 7) + (i != 0);
    run[i] = std::min<double>(s.runLength[i], 6);
  }
  colour = s.colourBits;
  patternByte = s.patternBits;
}

// A fresh coder per call means motion predictors and last DC values start from zero. `rows` is
// replaced, whereas `counts`, which may be null, is added to and not cleared.
void EncodePlaneBlocks(const PlaneJob& job, std::vector<RowEntries>& rows, BlockCounts* counts) {
  PlaneCoder coder(job);
  coder.Run(rows, counts);
}

uint32_t QuantiserForQuality(int quality) {
  // Quality 100 gives 0, 75 gives 3.75 rounded to 4, and 0 gives 15; values outside 0..100 are
  // clamped first.
  const int q = int(std::lround((100 - std::clamp(quality, 0, 100)) * 15 / 100.0));
  return uint32_t(std::clamp(q, 0, 15));
}

double LambdaForQuantiser(uint32_t q) {
  // The price of a bit, in squared error, grows with the square of the step: 1.1 at quantiser 0
  // and 0.6 * 64 + 0.5 = 38.9 at 9. Quantisers above 15 use the last step.
  const double s = kStepTable[q < 16 ? q : 15];
  return 0.6 * s * s + 0.5;
}

}  // namespace vexo::enc::gen1
