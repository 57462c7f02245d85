// Whole-frame decoding of generated streams: the streaming in-loop filter against a plain
// frame-level implementation of the same rules, split and threaded decoding against whole-frame
// decoding, and damaged packets.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/video2_stream_writer.h"
#include "video2/decode_context.h"
#include "video2/decoder.h"
#include "video2/dsp.h"

namespace vexo {
namespace {

using test::StreamGenerator;
using test::StreamSpec;

// A frame-buffer set whose planes are separate exact-size allocations (so sanitizers see every
// stray access); pitch = width + 16.
struct Buffers {
  // Holds raw pointers into `storage`, so a copied Buffers would still address the samples of the
  // original.
  VexoFrameBufferSet set{};
  std::vector<std::vector<uint8_t>> storage;

  Buffers(uint32_t w, uint32_t h, uint32_t count, bool alpha, bool fifth) {
    set.BufferCount = count;
    set.LumaWidth = w;
    set.LumaHeight = h;
    set.ChromaWidth = w / 2;
    set.ChromaHeight = h / 2;
    storage.reserve(15);
    for (uint32_t b = 0; b < count; ++b) {
      for (uint32_t p = 0; p < 5; ++p) {
        // A plane left out keeps the null Data it got from the initialisation of `set`; the
        // helpers below use that as the sign that the plane is absent.
        if ((p == 3 && !alpha) || (p == 4 && !fifth)) continue;
        const bool chroma = p == 1 || p == 2;
        const uint32_t pitch = (chroma ? w / 2 : w) + 16;
        const uint32_t rows = chroma ? h / 2 : h;
        // The start value differs for each plane and buffer, e.g. 0x5A + 17 + 3 = 110 for plane 1
        // of buffer 1, so samples taken from the wrong one stand out.
        storage.emplace_back(size_t(pitch) * rows, uint8_t(0x5A + 17 * p + 3 * b));
        set.Buffers[b][p].Data = storage.back().data();
        set.Buffers[b][p].Pitch = pitch;
        set.Buffers[b][p].Wanted = 1;
      }
    }
  }
  // The buffer after the current one, wrapping at the end: with two buffers, 0 gives 1 and 1 gives
  // 0. With a single buffer it is the current buffer itself, so reference and target coincide.
  uint32_t Target() const { return set.CurrentBuffer + 1 == set.BufferCount ? 0 : set.CurrentBuffer + 1; }
  void Fill(uint32_t buffer, uint8_t v) {
    for (uint32_t p = 0; p < 5; ++p) {
      VexoPlane& pl = set.Buffers[buffer][p];
      if (pl.Data == nullptr) continue;
      const bool chroma = p == 1 || p == 2;
      std::memset(pl.Data, v, size_t(pl.Pitch) * (chroma ? set.LumaHeight / 2 : set.LumaHeight));
    }
  }
};

// Visible samples of one plane of one buffer.
std::vector<uint8_t> PlaneBytes(const VexoFrameBufferSet& s, uint32_t buffer, uint32_t p) {
  const VexoPlane& pl = s.Buffers[buffer][p];
  // Two absent planes both come back empty and so compare equal, while an absent plane against a
  // present one is reported by FirstDifference as a size mismatch.
  if (pl.Data == nullptr) return {};
  const bool chroma = p == 1 || p == 2;
  const uint32_t w = chroma ? s.LumaWidth / 2 : s.LumaWidth, h = chroma ? s.LumaHeight / 2 : s.LumaHeight;
  std::vector<uint8_t> out(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y) std::memcpy(&out[size_t(y) * w], pl.Data + size_t(y) * pl.Pitch, w);
  return out;
}

// First differing sample as "x,y" (empty when equal).
std::string FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t width) {
  if (a.size() != b.size()) return "sizes differ";
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i])
    {
      std::string rows;
      size_t n = 0;
      // `n` goes up for every differing sample but only the first 40 are listed, so the message
      // still gives the full count. Index 200 in a plane 96 wide is printed as 8,2.
      for (size_t j = i; j < a.size(); ++j)
        if (a[j] != b[j] && n++ < 40) {
          rows += ' ';
          rows += std::to_string(j % width);
          rows += ',';
          rows += std::to_string(j / width);
        }
      return std::to_string(i % width) + "," + std::to_string(i / width) + ": " + std::to_string(a[i]) + " vs " +
             std::to_string(b[i]) + " (" + std::to_string(n) + " differ:" + rows + ")";
    }
  return "";
}

uint32_t PlaneWidth(const VexoFrameBufferSet& s, uint32_t p) { return (p == 1 || p == 2) ? s.LumaWidth / 2 : s.LumaWidth; }

// Copies whole rows, padding included, using the source pitch for both sides, so the two sets must
// have the same dimensions.
void CopyPlanes(const VexoFrameBufferSet& from, uint32_t fb, VexoFrameBufferSet& to, uint32_t tb) {
  for (uint32_t p = 0; p < 5; ++p) {
    const VexoPlane& a = from.Buffers[fb][p];
    VexoPlane& b = to.Buffers[tb][p];
    if (a.Data == nullptr || b.Data == nullptr) continue;
    const bool chroma = p == 1 || p == 2;
    std::memcpy(b.Data, a.Data, size_t(a.Pitch) * (chroma ? from.LumaHeight / 2 : from.LumaHeight));
  }
}

SliceTable MakeSlices(const std::vector<uint32_t>& ends, uint32_t width) {
  SliceTable t{};
  t.SliceCount = uint32_t(ends.size());
  // Each seam record takes four bytes per 32-sample column plus four more at its start, which the
  // decode helpers clear; a width of 96 gives 16 bytes.
  t.SeamStride = 4 * (width / 32 + 1);
  for (size_t i = 0; i < ends.size(); ++i) t.SliceEnd[i] = ends[i];
  return t;
}

// Plain frame-level in-loop filter: repaint every flat block, then every vertical edge, then every
// horizontal edge, from the BlockInfo words and motion vectors the probe recorded.
void FrameLevelFilter(VexoFrameBufferSet& s, uint32_t buffer, uint32_t frameFlags, const DecodeProbe& probe,
                      const std::vector<bool>& rowBits, const std::vector<bool>& colBits) {
  Video2Dsp dsp;
  InitVideo2Dsp(dsp, 0);
  // The recorded words cover whole 32-row macroblocks, so the height is rounded up for indexing:
  // 240 becomes 256, giving 32 luma block rows of which only 30 are visible and filtered.
  const uint32_t W = s.LumaWidth, H = s.LumaHeight, H32 = (H + 31) & ~31u, cols = W / 32;
  const int32_t threshold = int32_t(8 * (frameFlags & 0xFF));
  for (uint32_t p = 0; p < 5; ++p) {
    // The flat pass takes in all five planes, while the edge passes below stop after the three
    // colour planes. A null word array marks a plane with nothing recorded.
    if (probe.words[p] == nullptr || s.Buffers[buffer][p].Data == nullptr) continue;
    const bool chroma = p == 1 || p == 2;
    const uint32_t bw = chroma ? W / 16 : W / 8, bhAll = chroma ? H32 / 16 : H32 / 8;
    const uint32_t bhVisible = (chroma ? H / 2 : H) / 8;
    const uint16_t* words = probe.words[p];
    auto word = [&](int32_t bx, int32_t by) -> uint16_t {
      // The row clamp below keeps `by` in range, so the zero for outside blocks only matters to
      // the left and right of the frame.
      if (bx < 0 || by < 0 || bx >= int32_t(bw) || by >= int32_t(bhAll)) return 0;
      return words[size_t(by) * bw + bx];
    };
    VexoPlane& pl = s.Buffers[buffer][p];
    for (uint32_t by = 0; by < bhVisible; ++by) {
      for (uint32_t bx = 0; bx < bw; ++bx) {
        if (!IsFlatBlock(word(int32_t(bx), int32_t(by)))) continue;
        uint16_t rows[3][8] = {};
        for (int r = 0; r < 3; ++r) {
          int32_t yy = int32_t(by) - 1 + r;
          // Rows above or below the coded area are replaced by the block's own row. The limit is
          // the padded height, so the last visible row can still take its neighbours from a coded
          // row that is not visible.
          if (yy < 0 || yy >= int32_t(bhAll)) yy = int32_t(by);
          for (int k = 0; k < 3; ++k) rows[r][k] = word(int32_t(bx) - 1 + k, yy);
        }
        dsp.FlatBlock.InterpolateFlat[1](rows[0], rows[1], rows[2], threshold,
                                         pl.Data + size_t(8 * by) * pl.Pitch + 8 * bx, pl.Pitch);
      }
    }
  }
  auto mv = [&](uint32_t p, uint32_t bx, uint32_t by) -> MotionVector {
    const bool chroma = p == 1 || p == 2;
    const uint32_t per = chroma ? 2 : 4;
    // Each 32x32 macroblock has four vectors, one per quadrant, and is 4 blocks wide in luma but 2
    // in chroma. Luma block (6, 1) lies in macroblock column 1 with quadrant index 2 * 2 / 4 = 1,
    // the upper right one.
    const uint32_t q = ((bx % per) * 2 / per) + 2 * ((by % per) * 2 / per);
    return probe.motion[size_t(by / per) * cols + bx / per].v[q];
  };
  // All vertical edges are done before the first horizontal one. Horizontal filtering therefore
  // works on samples the first pass may have changed, and swapping the passes would give another
  // picture.
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t p = 0; p < 3; ++p) {
      const bool chroma = p != 0;
      const uint32_t bw = chroma ? W / 16 : W / 8, bh = (chroma ? H / 2 : H) / 8;
      const uint32_t scale = chroma ? 2 : 1;  // luma line index of a chroma line
      const uint16_t* words = probe.words[p];
      VexoPlane& pl = s.Buffers[buffer][p];
      // Derives the mask of one 8-sample edge segment from the words and motion vectors of the two
      // blocks that meet there; the first pair of coordinates is the left or upper block.
      auto segment = [&](uint32_t ax, uint32_t ay, uint32_t bx, uint32_t by) {
        const uint16_t a = words[size_t(ay) * bw + ax], b = words[size_t(by) * bw + bx];
        const MotionVector ma = mv(p, ax, ay), mb = mv(p, bx, by);
        return EdgeMaskRow(a, b, ma.x, ma.y, mb.x, mb.y);
      };
      if (pass == 0) {
        if (frameFlags & 0x4000) continue;
        for (uint32_t by = 0; by < bh; ++by)
          for (uint32_t bx = 1; bx < bw; ++bx) {
            if (colBits[bx * scale]) continue;
            // In a frame two macroblocks wide, the line between them (luma x = 32, chroma x = 16)
            // is left unfiltered; the inner lines of both macroblocks are still processed.
            if (cols == 2 && bx * scale == 4) continue;
            const uint32_t m = segment(bx - 1, by, bx, by);
            if (m) dsp.EdgeFilter.FilterVerticalEdge8(m, pl.Data + size_t(8 * by) * pl.Pitch + 8 * bx, pl.Pitch);
          }
      } else {
        if (frameFlags & 0x8000) continue;
        for (uint32_t by = 1; by < bh; ++by) {
          if (rowBits[by * scale]) continue;
          for (uint32_t bx = 0; bx < bw; bx += 2) {
            // One call handles two neighbouring segments. Stepping by two never runs off the row
            // because widths are multiples of 32, which makes the block count even in chroma too.
            // The pointer passed starts two rows above the edge, unlike the vertical filter's,
            // which starts on it.
            const uint32_t l = segment(bx, by - 1, bx, by), r = segment(bx + 1, by - 1, bx + 1, by);
            dsp.EdgeFilter.FilterHorizontalEdge16(pl.Data + size_t(8 * by - 2) * pl.Pitch + 8 * bx, pl.Pitch, l, r);
          }
        }
      }
    }
  }
}

// Reads the frame's edge bitmaps back from the packet through the decoder's own reader.
void ReadBitmaps(const std::vector<uint8_t>& packet, uint32_t sliceCount, uint32_t W, uint32_t H,
                 std::vector<bool>& rows, std::vector<bool>& cols) {
  uint32_t ff;
  std::memcpy(&ff, packet.data(), 4);
  std::vector<uint8_t> rb(H / 64 + 2, 0), cb(W / 64 + 2, 0);
  BitReader r;
  // The bits follow a table of 4-byte words: the frame flags, then the start offset of every slice
  // but the first. It is at least two words long, so eight slices put the bits at byte 32 and a
  // single slice at byte 8.
  StartBitReader(r, packet.data() + 4 * (sliceCount < 2 ? 2 : sliceCount), packet.data() + packet.size());
  // Without this flag both bitmaps stay zero and no line is skipped. The row bitmap comes first,
  // and a direction whose filter is switched off has no bitmap in the stream, so the order and
  // both conditions decide where the column bits are found.
  if (ff & 0x10000) {
    if (!(ff & 0x8000)) ReadEdgeVector(r, rb.data(), 1, H / 8 - 1);
    if (!(ff & 0x4000)) ReadEdgeVector(r, cb.data(), 1, W / 8 - 1);
  }
  rows.assign(H / 8 + 8, false);
  cols.assign(W / 8 + 8, false);
  for (uint32_t i = 0; i < H / 8; ++i) rows[i] = (rb[i >> 3] >> (i & 7)) & 1;
  for (uint32_t i = 0; i < W / 8; ++i) cols[i] = (cb[i >> 3] >> (i & 7)) & 1;
}

struct Scenario {
  uint32_t width, height;
  // Luma row at which each slice stops, in multiples of 32. The last entry is the height rounded
  // up, so a height of 240 ends at 256.
  std::vector<uint32_t> ends;
  bool alpha, fifth;
};

const Scenario kScenarios[] = {
    {96, 240, {32, 64, 96, 128, 160, 192, 224, 256}, true, true},  // 8 slices, half last row
    {64, 128, {64, 128}, false, false},                          // two macroblocks wide
    {160, 96, {32, 64, 96}, true, false},                         // one row per slice
    {32, 48, {64}, false, true},                                  // one slice, one column
    {128, 224, {96, 160, 224}, false, false},
    {96, 208, {32, 64, 96, 128, 160, 192, 224}, true, false},      // last slice is a half row
};

uint32_t RandomFrameFlags(StreamGenerator& g, bool alpha) {
  // Bit 13 is always set because a packet without it is refused. The low byte is the filter
  // strength, which FrameLevelFilter multiplies by 8 for its threshold.
  uint32_t ff = 0x2000;
  const uint32_t strengths[] = {0, 1, 20, 100, 255};
  ff |= strengths[g.Uniform(0, 4)];
  if (g.Chance(0.15)) ff |= 0x4000;
  if (g.Chance(0.15)) ff |= 0x8000;
  if (g.Chance(0.6)) ff |= 0x10000;
  if (g.Chance(0.5)) ff |= 0x20000;
  if (g.Chance(0.3)) ff |= 0x40000;
  // Constant alpha carries its value in the top byte, which stays zero in frames without the flag.
  if (alpha && g.Chance(0.3)) ff |= 0x80000 | (g.Uniform(0, 255) << 24);
  return ff;
}

// The decode parameters of one slice range of a frame into the set's next buffer.
FrameDecodeParams RangeParams(Buffers& b, const std::vector<uint8_t>& packet, const Scenario& sc, bool key,
                              const SliceTable& slices, std::vector<uint8_t>& seams, uint32_t range) {
  // The result only borrows the buffers, packet, slice table and seams, so all of them must
  // outlive the decode call. `range` holds the first slice in its low four bits and the slice
  // count above them: 0x15 is one slice starting at slice 5.
  return {.Set = &b.set,
          .Packet = packet.data(),
          .PacketEnd = packet.data() + packet.size(),
          .Alpha = sc.alpha,
          .Fifth = sc.fifth,
          .KeyFrame = key,
          .Slices = &slices,
          .Range = range,
          .SeamBuffer = seams.data()};
}

// Decodes a frame whole (all slices in one call) into the set's next buffer.
uint32_t DecodeWhole(Buffers& b, const std::vector<uint8_t>& packet, const Scenario& sc, bool key,
                     const SliceTable& slices, std::vector<uint8_t>& seams) {
  // The tests reuse the seam memory between decodes, so the leading word of each record is reset
  // first. There is one seam fewer than there are slices, and a single slice has none.
  for (uint32_t s = 0; s + 1 < slices.SliceCount; ++s) std::memset(&seams[s * slices.SeamStride], 0, 4);
  const uint32_t r = DecodeVideoFrame(RangeParams(b, packet, sc, key, slices, seams, slices.SliceCount << 4));
  FilterSliceSeams(&b.set, &slices, seams.data());
  return r;
}

// Decodes a frame in claimed ranges of share/24 of the slices, on `threads` threads.
void DecodeSplit(Buffers& b, const std::vector<uint8_t>& packet, const Scenario& sc, bool key,
                 const SliceTable& slices, std::vector<uint8_t>& seams, uint32_t share, int threads) {
  for (uint32_t s = 0; s + 1 < slices.SliceCount; ++s) std::memset(&seams[s * slices.SeamStride], 0, 4);
  const uint32_t n = slices.SliceCount;
  // Rounds share * n / 24 up: eight slices with share 8 give (24 + 64 - 1) / 24 = 3 per claim.
  // Share 0 would give 0 and the claim loop would never advance, hence the minimum of one.
  uint32_t c = (24 + share * n - 1) / 24;
  if (c == 0) c = 1;
  std::atomic<uint32_t> next{0};
  auto work = [&] {
    for (;;) {
      // The atomic add hands every thread a different range. With eight slices and c = 3 the
      // claims start at 0, 3 and 6, and the last is cut to two slices; a start at or past the end
      // means the work is used up.
      const uint32_t start = next.fetch_add(c);
      if (start >= n) return;
      const uint32_t count = std::min(c, n - start);
      // A non-fatal check, so that a failed range doesn't end the loop and leave later slices
      // undecoded.
      EXPECT_EQ(DecodeVideoFrame(RangeParams(b, packet, sc, key, slices, seams, start | (count << 4))), 1u);
    }
  };
  if (threads == 1) {
    work();
  } else {
    std::thread t(work);
    work();
    t.join();
  }
  // Runs only after the join, since a seam needs the finished samples of the slices on both sides
  // of it.
  FilterSliceSeams(&b.set, &slices, seams.data());
}

TEST(VideoFrame, StreamingFilterMatchesFrameLevelAndSplitsMatchWhole) {
  // Advances with every movie, so each of the 18 has its own stream, and the trace below names the
  // seed needed to repeat a failure.
  uint32_t seed = 1;
  for (const Scenario& sc : kScenarios) {
    for (int movie = 0; movie < 3; ++movie, ++seed) {
      StreamSpec shape;
      shape.width = sc.width;
      shape.height = sc.height;
      shape.sliceEnds = sc.ends;
      shape.alpha = sc.alpha;
      shape.fifth = sc.fifth;
      shape.calmMotion = movie == 2;
      StreamGenerator gen(shape, seed);
      const SliceTable slices = MakeSlices(sc.ends, sc.width);
      std::vector<uint8_t> seams(slices.SeamStride * 8 + 64, 0);
      // Only `whole` carries the movie from frame to frame. The other two sets get its reference
      // copied in before each decode, so a mismatch can't come from an earlier frame of theirs.
      Buffers whole(sc.width, sc.height, 2, sc.alpha, sc.fifth);
      Buffers split(sc.width, sc.height, 2, sc.alpha, sc.fifth);
      Buffers probeSet(sc.width, sc.height, 2, sc.alpha, sc.fifth);
      for (int frame = 0; frame < 6; ++frame) {
        SCOPED_TRACE(testing::Message() << "scenario " << sc.width << "x" << sc.height << " seed " << seed
                                        << " frame " << frame);
        const bool key = frame == 0 || gen.Chance(0.15);
        const uint32_t ff = RandomFrameFlags(gen, sc.alpha);
        const std::vector<uint8_t> packet = gen.Frame(key, ff);
        const uint32_t ref = whole.set.CurrentBuffer, tgt = whole.Target();

        // Unfiltered decode with the probe, from the same reference.
        CopyPlanes(whole.set, ref, probeSet.set, ref);
        probeSet.set.CurrentBuffer = ref;
        const uint32_t H32 = (sc.height + 31) & ~31u;
        std::vector<uint16_t> words[5];
        DecodeProbe probe;
        for (uint32_t p = 0; p < 5; ++p) {
          // Sized for the height rounded up to 32, matching the indexing in FrameLevelFilter; a
          // 96x240 luma plane needs 32 * 12 = 384 words.
          words[p].assign((p == 1 || p == 2) ? size_t(H32 / 16) * (sc.width / 16) : size_t(H32 / 8) * (sc.width / 8),
                          0);
          probe.words[p] = words[p].data();
        }
        std::vector<MbMotion> motion(size_t(H32 / 32) * (sc.width / 32));
        probe.motion = motion.data();
        const bool constantAlpha = (ff & 0x80000) != 0;
        // A plane that isn't coded block by block has no words to offer. The null pointer also
        // makes FrameLevelFilter pass over it, leaving the constant fill as decoded.
        if (!sc.alpha || constantAlpha) probe.words[3] = nullptr;
        if (!sc.fifth) probe.words[4] = nullptr;
        const FrameDecodeParams params{.Set = &probeSet.set,
                                       .Packet = packet.data(),
                                       .PacketEnd = packet.data() + packet.size(),
                                       .Alpha = sc.alpha,
                                       .Fifth = sc.fifth,
                                       .KeyFrame = key,
                                       .Slices = &slices,
                                       .Range = slices.SliceCount << 4};
        ASSERT_EQ(DecodeVideoFrameProbed(params, &probe), 1u);

        // The decoder consumed exactly what the generator wrote for every slice.
        for (uint32_t k = 0; k + 1 < slices.SliceCount; ++k) {
          uint32_t offset;
          // Word 0 of the packet is the flags, so word k + 1 is the start of slice k + 1, which is
          // also where slice k has to end. The last slice has no successor and is checked against
          // the packet size instead.
          std::memcpy(&offset, &packet[4 * (k + 1)], 4);
          ASSERT_EQ(probe.sliceEnd[k], offset) << "slice " << k;
        }
        ASSERT_EQ(probe.sliceEnd[slices.SliceCount - 1], packet.size());

        ASSERT_EQ(DecodeWhole(whole, packet, sc, key, slices, seams), 1u);

        std::vector<bool> rowBits, colBits;
        ReadBitmaps(packet, slices.SliceCount, sc.width, sc.height, rowBits, colBits);
        FrameLevelFilter(probeSet.set, tgt, ff, probe, rowBits, colBits);
        for (uint32_t p = 0; p < 5; ++p)
          ASSERT_EQ(FirstDifference(PlaneBytes(whole.set, tgt, p), PlaneBytes(probeSet.set, tgt, p),
                                    PlaneWidth(whole.set, p)),
                    "")
              << "plane " << p;

        // Split decoding: every share, one and two threads, into a target full of other bytes.
        for (uint32_t share : {12u, 8u, 6u, 3u, 0u}) {
          for (int threads : {1, 2}) {
            CopyPlanes(whole.set, ref, split.set, ref);
            split.set.CurrentBuffer = ref;
            // Both decodes must write every visible sample themselves: one that the split decode
            // missed would keep this value, e.g. 0xCF for share 12, and show up in the comparison.
            split.Fill(tgt, uint8_t(0xC3 + share));
            DecodeSplit(split, packet, sc, key, slices, seams, share, threads);
            for (uint32_t p = 0; p < 5; ++p)
              ASSERT_EQ(FirstDifference(PlaneBytes(whole.set, tgt, p), PlaneBytes(split.set, tgt, p),
                                        PlaneWidth(whole.set, p)),
                        "")
                  << "plane " << p << " share " << share << " threads " << threads;
          }
        }
        // The filtered picture becomes the reference of the next frame. This has to wait until the
        // split decodes are done, as they still copy the old reference.
        whole.set.CurrentBuffer = tgt;
      }
    }
  }
}

// With one buffer the target is also the reference, so prediction reads from the picture being
// overwritten. Only the return value is checked here, not the samples.
TEST(VideoFrame, OneBufferSetDecodesInPlace) {
  const Scenario& sc = kScenarios[2];
  StreamSpec shape{sc.width, sc.height, sc.ends, sc.alpha, sc.fifth};
  StreamGenerator gen(shape, 99);
  const SliceTable slices = MakeSlices(sc.ends, sc.width);
  std::vector<uint8_t> seams(slices.SeamStride * 8, 0);
  Buffers one(sc.width, sc.height, 1, sc.alpha, sc.fifth);
  for (int frame = 0; frame < 5; ++frame) {
    const std::vector<uint8_t> packet = gen.Frame(frame == 0, RandomFrameFlags(gen, sc.alpha));
    EXPECT_EQ(DecodeWhole(one, packet, sc, frame == 0, slices, seams), 1u);
  }
}

TEST(VideoFrame, RefusedPacketsLeaveTheTargetUntouched) {
  const Scenario& sc = kScenarios[0];
  StreamSpec shape{sc.width, sc.height, sc.ends, sc.alpha, sc.fifth};
  StreamGenerator gen(shape, 5);
  const SliceTable slices = MakeSlices(sc.ends, sc.width);
  std::vector<uint8_t> seams(slices.SeamStride * 8, 0);
  Buffers b(sc.width, sc.height, 2, sc.alpha, sc.fifth);
  std::vector<uint8_t> packet = gen.Frame(true, 0x2000 | 40);
  // The current buffer starts at 0, so buffer 1 is the target. Its luma plane stands for the whole
  // target in the check at the end.
  const auto before = PlaneBytes(b.set, 1, 0);
  auto decode = [&](const std::vector<uint8_t>& p, uint32_t flags) {
    return DecodeVideoFrame({.Set = &b.set,
                             .Packet = p.data(),
                             .PacketEnd = p.data() + p.size(),
                             .Alpha = true,
                             .Fifth = true,
                             .KeyFrame = true,
                             .Slices = &slices,
                             .Range = flags,
                             .SeamBuffer = seams.data()});
  };
  {
    std::vector<uint8_t> p = packet;
    // The flags are stored low byte first, so bit 13 is bit 5 of byte 1.
    p[1] &= ~0x20;  // bit 13 clear
    EXPECT_EQ(decode(p, 0x80), 0u);
  }
  {
    std::vector<uint8_t> p = packet;
    const uint32_t bad = uint32_t(p.size()) + 4;
    std::memcpy(&p[4 * 5], &bad, 4);  // slice 5 starts past the end
    EXPECT_EQ(decode(p, 0x80), 0u);
    // Range 0x15 asks for slice 5 alone, so the bad offset must be refused both in a whole-frame
    // call and in the call for just that slice.
    EXPECT_EQ(decode(p, 0x15), 0u);
  }
  {
    // Eight slices need a 32-byte table; 20 bytes hold the flags and only four of the seven
    // offsets.
    std::vector<uint8_t> p(packet.begin(), packet.begin() + 20);  // offset table cut short
    EXPECT_EQ(decode(p, 0x80), 0u);
  }
  VexoGpuData noVectors{};  // GPU data mode without MotionVectors: refused, the frame buffers not used
  EXPECT_EQ(DecodeVideoFrame({.Set = &b.set,
                              .Packet = packet.data(),
                              .PacketEnd = packet.data() + packet.size(),
                              .Alpha = true,
                              .Fifth = true,
                              .KeyFrame = true,
                              .Slices = &slices,
                              .Range = 0x80,
                              .SeamBuffer = seams.data(),
                              .Gpu = &noVectors}),
            0u);
  EXPECT_EQ(PlaneBytes(b.set, 1, 0), before);
  // The intact packet decodes with the same arguments, which shows that the refusals above came
  // from the damage and not from the setup.
  EXPECT_EQ(decode(packet, 0x80), 1u);
}

// Return values are ignored because a damaged packet may still decode. The test passes if no call
// crashes or, under a sanitizer, touches memory outside the exact-size buffers.
TEST(VideoFrame, DamagedAndTruncatedPacketsFailCleanly) {
  for (const Scenario& sc : kScenarios) {
    StreamSpec shape{sc.width, sc.height, sc.ends, sc.alpha, sc.fifth};
    StreamGenerator gen(shape, 77);
    const SliceTable slices = MakeSlices(sc.ends, sc.width);
    std::vector<uint8_t> seams(slices.SeamStride * 8, 0);
    Buffers b(sc.width, sc.height, 2, sc.alpha, sc.fifth);
    for (int frame = 0; frame < 4; ++frame) {
      const std::vector<uint8_t> packet = gen.Frame(frame == 0, RandomFrameFlags(gen, sc.alpha));
      for (int trial = 0; trial < 12; ++trial) {
        std::vector<uint8_t> p = packet;
        // Every third trial is cut to a random length, possibly zero; all trials then get up to
        // six flipped bits, so some packets go through unchanged.
        if (trial % 3 == 0) p.resize(gen.Uniform(0, uint32_t(p.size())));
        const int flips = int(gen.Uniform(0, 6));
        for (int i = 0; i < flips && !p.empty(); ++i) p[gen.Uniform(0, uint32_t(p.size() - 1))] ^= uint8_t(1u << gen.Uniform(0, 7));
        // Exact-size copy: nothing after the end is readable.
        std::vector<uint8_t> exact(p);
        const uint8_t* start = exact.empty() ? nullptr : exact.data();
        // The count is drawn independently of the first slice, so the range may reach past the
        // last one, e.g. eight slices requested from slice 5 of 8.
        const uint32_t first = gen.Uniform(0, slices.SliceCount - 1);
        DecodeVideoFrame({.Set = &b.set,
                          .Packet = start,
                          .PacketEnd = start ? start + exact.size() : nullptr,
                          .Alpha = sc.alpha,
                          .Fifth = sc.fifth,
                          .KeyFrame = frame == 0,
                          .Slices = &slices,
                          .Range = first | (gen.Uniform(1, 8) << 4),
                          .SeamBuffer = seams.data()});
        FilterSliceSeams(&b.set, &slices, seams.data());
      }
      // Moves on once per frame, not per trial, so the next frame predicts from whatever the
      // twelve damaged decodes left behind.
      b.set.CurrentBuffer = b.Target();
    }
  }
}

}  // namespace
}  // namespace vexo

namespace vexo {
namespace {

// Alpha (and the fifth plane) coded by the file but missing from the target are parsed and
// dropped: the other planes come out the same. A frame with constant alpha fills the whole alpha
// plane with the constant, whatever its macroblocks do.
TEST(VideoFrame, OptionalPlanesAreParsedWhenAbsentAndConstantAlphaFills) {
  const Scenario& sc = kScenarios[0];
  StreamSpec shape{sc.width, sc.height, sc.ends, true, true};
  StreamGenerator gen(shape, 4242);
  const SliceTable slices = MakeSlices(sc.ends, sc.width);
  std::vector<uint8_t> seams(slices.SeamStride * 8, 0);
  Buffers full(sc.width, sc.height, 2, true, true);
  Buffers bare(sc.width, sc.height, 2, false, false);
  // The alpha and fifth settings describe what the packet contains, not what the target can hold,
  // so the same scenario is used for both sets.
  const Scenario codesBoth{sc.width, sc.height, sc.ends, true, true};
  int constantFrames = 0;
  for (int frame = 0; frame < 10; ++frame) {
    const bool key = frame == 0;
    uint32_t ff = RandomFrameFlags(gen, true);
    // Forces constant alpha on frames 2, 5 and 8. The value is OR-ed over one that
    // RandomFrameFlags may have set already, so the check below takes its expected byte from the
    // final `ff`.
    if (frame % 3 == 2) ff |= 0x80000 | (uint32_t(17 * frame) << 24);
    const std::vector<uint8_t> packet = gen.Frame(key, ff);
    const uint32_t tgt = full.Target();
    ASSERT_EQ(DecodeWhole(full, packet, codesBoth, key, slices, seams), 1u);
    // The bare set has no fifth plane either: skip/motion copies of it are dropped too.
    ASSERT_EQ(DecodeWhole(bare, packet, codesBoth, key, slices, seams), 1u);
    for (uint32_t p = 0; p < 3; ++p)
      ASSERT_EQ(FirstDifference(PlaneBytes(full.set, tgt, p), PlaneBytes(bare.set, tgt, p), PlaneWidth(full.set, p)),
                "")
          << "frame " << frame << " plane " << p;
    if (ff & 0x80000) {
      ++constantFrames;
      const std::vector<uint8_t> alpha = PlaneBytes(full.set, tgt, 3);
      for (uint8_t a : alpha) ASSERT_EQ(a, uint8_t(ff >> 24)) << "frame " << frame;
    }
    full.set.CurrentBuffer = tgt;
    bare.set.CurrentBuffer = tgt;
  }
  // Guards against the constant-alpha check passing only because no frame ever reached it.
  EXPECT_GT(constantFrames, 0);
}

}  // namespace
}  // namespace vexo
