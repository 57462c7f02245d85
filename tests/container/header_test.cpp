// Header checks, revisions, effective open flags, extra header block and colour matrix.
#include <gtest/gtest.h>

#include <vector>

#include "core/container.h"
#include "encoder/container_writer.h"
#include "movie_image.h"

namespace vexo {
namespace {

// Checks how header words become a status code, effective open flags, record fields and a colour
// matrix. Header cases start from one valid header, change some fields and pass it through its
// stored byte form, so parsing and range checks are tested together. Flags, block sizes, rates and
// matrices are tested by calling the container functions directly with chosen words. Two tests
// load a whole image instead; the loaded movie points into the image it keeps, so both must live
// until the last expectation. No state is shared between tests.
constexpr uint32_t kVXOi = Magic('V', 'X', 'O', 'i');
constexpr uint32_t kVX2n = Magic('V', 'X', '2', 'n');

// Eleven header words take 44 bytes and the two index entries the other 8, since this revision has
// no extra block and the movie no tracks. The entry 53 is offset 52 with the key bit set, and
// 14848 is the end of the only frame. The size word 14840 is that end less 8.
std::vector<uint8_t> LogoHeader52() {
  const uint32_t words[13] = {kVXOi, 14840, 1, 14796, 1, 224, 252, 10, 1, 0, 0, 53, 14848};
  std::vector<uint8_t> bytes;
  // Each word is put at the current end, so the vector grows by four bytes a turn and ends at 52.
  for (uint32_t w : words) PutU32(bytes, bytes.size(), w);
  return bytes;
}

// A valid header (VX2n, 3 frames) whose fields the cases below damage one by one.
ContainerHeader GoodHeader() {
  // The capacity equals the frame count, the smallest value that passes, so a case that lowers it
  // by one already fails.
  ContainerHeader h{};
  h.Magic = kVX2n;
  h.FileSize = 1000;
  h.FrameCount = 3;
  h.MaxPacketSize = 100;
  h.IndexCapacity = 3;
  h.Width = 640;
  h.Height = 480;
  h.FrameRate = 30;
  h.FrameRateDivisor = 1;
  h.HeaderFlags = 0;
  h.TrackCount = 0;
  return h;
}

// Goes through StoreHeader and ReadHeader rather than CheckHeader, so a case also fails when a
// field is stored and read at different places. The size is only what the reader is told; the
// buffer holds kHeaderSize bytes, so it must not be larger than that.
HeaderStatus Check(const ContainerHeader& h, size_t size = kHeaderSize) {
  uint8_t bytes[kHeaderSize];
  StoreHeader(h, bytes);
  ContainerHeader parsed;
  return ReadHeader(bytes, size, &parsed);
}

TEST(ContainerHeader, LogoMovieHeaderAndPeakSecond) {
  // Only the 52 bytes matter here; the frame data is filled with zeros up to the end offset in the
  // index, because loading reads the index but decodes nothing.
  std::vector<uint8_t> image = LogoHeader52();
  image.resize(14848, 0);
  test::LoadedMovie loaded;
  ASSERT_EQ(test::LoadImage(image, 0, &loaded), "");
  const Movie* m = loaded.movie();
  EXPECT_EQ(m->FrameWidth, 224u);
  EXPECT_EQ(m->FrameHeight, 252u);
  EXPECT_EQ(m->FrameCount, 1u);
  EXPECT_EQ(m->MaxPacketSize, 14796u);
  EXPECT_EQ(m->RingSize, 10u);
  EXPECT_EQ(m->FileEnd, 14840u);
  // The start comes back as 52, not 53: the key bit is masked off the offset and reported by
  // IsKeyFrame.
  EXPECT_EQ(FrameStart(m, 1), 52u);
  EXPECT_TRUE(IsKeyFrame(m, 1));
  EXPECT_EQ(FrameStart(m, 2) - FrameStart(m, 1), 14796u);
  // One frame cannot fill a ring of 10, so the peak is the average frame size scaled to the ring:
  // 14796 * 10 / 1 = 147960.
  EXPECT_EQ(m->PeakSecondSize, 147960u);
  EXPECT_EQ(m->PeakSecondStart, 0u);

  // The writer lays out the same 52 bytes for the same movie.
  ContainerWriter w;
  w.SetVideo(224, 252, 10, 1, kVXOi);
  // 14796 is a multiple of four, so the packet needs no padding and the file ends at 52 + 14796 =
  // 14848.
  w.AddPacket(std::vector<uint8_t>(14796, 0x5A), true);
  const std::vector<uint8_t> written = w.Finish();
  ASSERT_EQ(written.size(), 14848u);
  EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.begin() + 52), LogoHeader52());
}

TEST(ContainerHeader, ThirteenRevisionsAndNoOthers) {
  struct Row {
    char gen, letter;
    Generation g;
    bool extra, whole, swap, gpu, late;
  };
  // Columns after the generation: extra block, whole frames only, chroma swap, GPU data, counted
  // slice layout. A new revision needs a row here and a new total at the end of the test.
  const Row rows[] = {
      {'O', 'f', Generation::kFirst, false, true, true, false, false},
      {'O', 'g', Generation::kFirst, false, true, true, false, false},
      {'O', 'h', Generation::kFirst, false, true, false, false, false},
      {'O', 'i', Generation::kFirst, false, false, false, false, false},
      {'O', 'k', Generation::kFirst, true, false, false, false, false},
      {'2', 'f', Generation::kSecond, false, false, false, false, false},
      {'2', 'g', Generation::kSecond, false, false, false, true, false},
      {'2', 'h', Generation::kSecond, false, false, false, true, true},
      {'2', 'i', Generation::kSecond, true, false, false, true, true},
      {'2', 'j', Generation::kSecond, true, false, false, true, true},
      {'2', 'k', Generation::kSecond, true, false, false, true, true},
      {'2', 'm', Generation::kSecond, true, false, false, true, true},
      {'2', 'n', Generation::kSecond, true, false, false, true, true},
  };
  int known = 0;
  for (char gen : {'O', '2'}) {
    // Tries all 26 letters for both generations, so gaps inside the range, such as VXOj and VX2l,
    // are shown to be refused as well as letters outside it.
    for (char letter = 'a'; letter <= 'z'; ++letter) {
      const uint32_t marker = Magic('V', 'X', gen, letter);
      const Row* row = nullptr;
      for (const Row& r : rows) {
        if (r.gen == gen && r.letter == letter) row = &r;
      }
      // Names the marker in the output of a failed expectation, which would otherwise not tell
      // which of the 52 turns it came from.
      SCOPED_TRACE(std::string("VX") + gen + letter);
      ContainerHeader h = GoodHeader();
      h.Magic = marker;
      // Everything but the marker is valid, so the status depends on the marker alone.
      EXPECT_EQ(Check(h), row ? HeaderStatus::kOk : HeaderStatus::kNotVexo);
      if (!row) {
        EXPECT_EQ(FindRevision(marker), nullptr);
        EXPECT_FALSE(RevisionSupportsGpuData(marker));
        continue;
      }
      ++known;
      EXPECT_EQ(RevisionGeneration(marker), row->g);
      EXPECT_EQ(RevisionHasExtraBlock(marker), row->extra);
      EXPECT_EQ(RevisionWholeFramesOnly(marker), row->whole);
      EXPECT_EQ(RevisionChromaSwap(marker), row->swap);
      EXPECT_EQ(RevisionSupportsGpuData(marker), row->gpu);
      EXPECT_EQ(RevisionSliceLayout(marker) == SliceLayout::kCounted, row->late);
      // Caller and header flags are both zero, so a whole-frames bit in the result can only come
      // from the revision.
      EXPECT_EQ((EffectiveOpenFlags(0, 0, marker) & VEXO_OPEN_WHOLE_FRAMES) != 0, row->whole);
    }
  }
  // Guards the table itself: a row whose marker is never reached, or is listed twice, would leave
  // the count short of the number of rows.
  EXPECT_EQ(known, 13);
  EXPECT_EQ(std::string(HeaderStatusMessage(HeaderStatus::kNotVexo)), "Not a Vexo file.");
}

TEST(ContainerHeader, ChecksRunInOrder) {
  // A wrong magic wins over everything; zero frames win over every range check.
  ContainerHeader h = GoodHeader();
  // Breaks the frame count and four range rules at once; the single status returned shows which
  // check comes first.
  h.FrameCount = 0;
  h.IndexCapacity = 2000000;
  h.TrackCount = 999;
  h.Width = 0x9000;
  h.FrameRate = 0;
  EXPECT_EQ(Check(h), HeaderStatus::kNoFrames);
  EXPECT_EQ(std::string(HeaderStatusMessage(HeaderStatus::kNoFrames)),
            "The file doesn't contain any compressed frames yet.");
  // The other faults stay in place, so this also shows that the marker is checked before the frame
  // count.
  h.Magic = Magic('V', 'X', '2', 'l');
  EXPECT_EQ(Check(h), HeaderStatus::kNotVexo);
  h.Magic = Magic('V', 'X', 'O', 'j');
  EXPECT_EQ(Check(h), HeaderStatus::kNotVexo);
  // A short header is not a movie, whatever it holds.
  EXPECT_EQ(Check(GoodHeader(), 43), HeaderStatus::kNotVexo);
  EXPECT_EQ(Check(GoodHeader(), 0), HeaderStatus::kNotVexo);
  ContainerHeader out;
  // With a null pointer the size has to be judged before any byte is read.
  EXPECT_EQ(ReadHeader(nullptr, 0, &out), HeaderStatus::kNotVexo);
}

TEST(ContainerHeader, RangeChecks) {
  struct Case {
    const char* what;
    void (*damage)(ContainerHeader*);
    HeaderStatus want;
  };
  // Limits are tested on both sides: 1000000 index slots pass and 1000001 fail, 256 tracks pass
  // and 257 fail. Bit 30 is dropped before the track limit applies, so 0x40000100 counts as 256.
  // INT_MIN has its own row because its magnitude does not fit a signed 32-bit value.
  const Case cases[] = {
      {"capacity 1000000", [](ContainerHeader* h) { h->IndexCapacity = 1000000; }, HeaderStatus::kOk},
      {"capacity 1000001", [](ContainerHeader* h) { h->IndexCapacity = 1000001; }, HeaderStatus::kCorrupt},
      {"capacity below frames", [](ContainerHeader* h) { h->IndexCapacity = 2; }, HeaderStatus::kCorrupt},
      {"256 tracks", [](ContainerHeader* h) { h->TrackCount = 256; }, HeaderStatus::kOk},
      {"257 tracks", [](ContainerHeader* h) { h->TrackCount = 257; }, HeaderStatus::kCorrupt},
      {"bit 30 + 256 tracks", [](ContainerHeader* h) { h->TrackCount = 0x40000100; }, HeaderStatus::kOk},
      {"width 0x7FFF", [](ContainerHeader* h) { h->Width = 0x7FFF; }, HeaderStatus::kOk},
      {"width 0x8000", [](ContainerHeader* h) { h->Width = 0x8000; }, HeaderStatus::kCorrupt},
      {"width -0x8000", [](ContainerHeader* h) { h->Width = uint32_t(-0x8000); }, HeaderStatus::kCorrupt},
      {"width INT_MIN", [](ContainerHeader* h) { h->Width = 0x80000000u; }, HeaderStatus::kCorrupt},
      {"height 0x8000", [](ContainerHeader* h) { h->Height = 0x8000; }, HeaderStatus::kCorrupt},
      {"height -1", [](ContainerHeader* h) { h->Height = 0xFFFFFFFFu; }, HeaderStatus::kCorrupt},
      {"rate 0", [](ContainerHeader* h) { h->FrameRate = 0; }, HeaderStatus::kCorrupt},
      {"divisor 0", [](ContainerHeader* h) { h->FrameRateDivisor = 0; }, HeaderStatus::kCorrupt},
  };
  for (const Case& c : cases) {
    // Each case damages a fresh copy, so one fault cannot hide or cause the result of the next.
    ContainerHeader h = GoodHeader();
    c.damage(&h);
    EXPECT_EQ(Check(h), c.want) << c.what;
  }
  EXPECT_EQ(std::string(HeaderStatusMessage(HeaderStatus::kCorrupt)), "The file has a corrupt header.");
}

TEST(ContainerHeader, SignedSizesAndTrackCountBit30) {
  ContainerHeader h = GoodHeader();
  // A negative width is replaced by its magnitude. The height is not a plain signed value:
  // 0x810001E0 passes and leaves 0x1E0 = 480, while -1 in the range table is corrupt.
  h.Width = uint32_t(-640);
  h.Height = 0x810001E0u;
  h.TrackCount = 0x40000002u;
  // The check also rewrites the fields in place, so code that uses them must run after it to see
  // 640, 480 and 2 rather than the stored words.
  ASSERT_EQ(CheckHeader(&h, true), HeaderStatus::kOk);
  EXPECT_EQ(h.Width, 640u);
  EXPECT_EQ(h.Height, 480u);
  EXPECT_EQ(h.TrackCount, 2u);
}

TEST(ContainerHeader, EffectiveOpenFlags) {
  // This revision does not force whole frames, so it adds no bit of its own to the exact
  // comparisons below.
  const uint32_t late = kVX2n;
  // Input 0x100 is a synonym of "no frame buffers" and never survives.
  EXPECT_EQ(EffectiveOpenFlags(0x100, 0, late), VEXO_OPEN_NO_FRAME_BUFFERS);
  // The slice code is the file's, never the caller's (mended: an ORed code could exceed it).
  EXPECT_EQ(EffectiveOpenFlags(0x3, 0x1, late) & 3, 0x1u);
  EXPECT_EQ(EffectiveOpenFlags(0x2, 0x0, late) & 3, 0x0u);
  // Copied header bits: 0x10, 0x20000, 0x40000; other header bits are not.
  EXPECT_EQ(EffectiveOpenFlags(0, 0x60010 | 0x80000 | 0x1000000, late), 0x60010u);
  // Alpha only when the caller asks and the file has it; the fifth plane follows the file.
  EXPECT_EQ(EffectiveOpenFlags(VEXO_OPEN_ALPHA, 0, late) & VEXO_OPEN_ALPHA, 0u);
  EXPECT_EQ(EffectiveOpenFlags(VEXO_OPEN_ALPHA, kHeaderAlpha, late) & VEXO_OPEN_ALPHA, VEXO_OPEN_ALPHA);
  EXPECT_EQ(EffectiveOpenFlags(0, kHeaderAlpha, late) & VEXO_OPEN_ALPHA, 0u);
  EXPECT_EQ(EffectiveOpenFlags(VEXO_OPEN_FIFTH_PLANE, 0, late) & VEXO_OPEN_FIFTH_PLANE, 0u);
  EXPECT_EQ(EffectiveOpenFlags(0, kHeaderFifthPlane, late) & VEXO_OPEN_FIFTH_PLANE, VEXO_OPEN_FIFTH_PLANE);
  // Other caller bits are kept.
  EXPECT_EQ(EffectiveOpenFlags(VEXO_OPEN_PRELOAD | VEXO_OPEN_FROM_MEMORY | 0x80000000u, 0, late),
            VEXO_OPEN_PRELOAD | VEXO_OPEN_FROM_MEMORY | 0x80000000u);
}

TEST(ContainerHeader, ExtraHeaderBlockSize) {
  // The block is 4 bytes, plus 4 for each count in the top byte of the flags, plus 12 or 24 for a
  // colour block. So 0x03000000 gives 4 + 3 * 4 = 16 and 0x10000 gives 4 + 24 = 28. With both
  // colour bits set the six-value size is used.
  EXPECT_EQ(ExtraHeaderBlockSize(kVX2n, 0), 4u);
  EXPECT_EQ(ExtraHeaderBlockSize(kVX2n, 0x03000000), 16u);
  EXPECT_EQ(ExtraHeaderBlockSize(kVX2n, 0x4 | 0x10000), 16u);
  EXPECT_EQ(ExtraHeaderBlockSize(kVX2n, 0x10000), 28u);
  EXPECT_EQ(ExtraHeaderBlockSize(Magic('V', 'X', 'O', 'k'), 0xFF000000u | 0x10000), 4u * 255 + 4 + 24);
  EXPECT_EQ(ExtraHeaderBlockSize(Magic('V', 'X', '2', 'h'), 0xFF010004u), 0u);
  // Twelve bytes per track, four per index slot and one more entry for the end of the last frame:
  // 24 + 48 + 4 = 76.
  EXPECT_EQ(TrackTableAndIndexSize(2, 12), 24u + 48 + 4);
}

TEST(ContainerHeader, RecordFieldsAndRates) {
  ContainerHeader h = GoodHeader();
  h.FrameRate = 30000;
  h.FrameRateDivisor = 1001;
  MovieStorage storage{};
  Movie* m = &storage.Record;
  // The override changes only the playback rate. The ring still follows the file: 30000 / 1001 is
  // about 29.97 and rounds to 30, not 25.
  FillMovieFromHeader(m, h, VEXO_OPEN_FRAME_RATE, 25, 1);
  EXPECT_EQ(m->RateNumerator, 25u);
  EXPECT_EQ(m->RateDenominator, 1u);
  EXPECT_EQ(m->FileFrameRate, 30000u);
  EXPECT_EQ(m->RingSize, 30u);
  // An override of 0xFFFFFFFF means no override, even with the flag set.
  FillMovieFromHeader(m, h, VEXO_OPEN_FRAME_RATE, 0xFFFFFFFFu, 1);
  EXPECT_EQ(m->RateNumerator, 30000u);
  FillMovieFromHeader(m, h, 0, 25, 1);  // flag not given: the file's rate
  EXPECT_EQ(m->RateNumerator, 30000u);
  EXPECT_EQ(RingSizeFor(1, 4), 1u);     // rounds to 0, at least 1
  EXPECT_EQ(RingSizeFor(5, 2), 3u);     // 2.5 rounds up
  // The exact quotient is 2147483647.5 and rounds up. Adding half the divisor in 32 bits would
  // wrap to zero, so the rounding needs a wider type.
  EXPECT_EQ(RingSizeFor(0xFFFFFFFFu, 2), 0x80000000u);
}

TEST(ColourMatrix, BuiltInMatricesAndChromaSwap) {
  float m[16];
  // The return value is the number of block bytes used, which is 0 for a built-in matrix.
  EXPECT_EQ(BuildColourMatrix(m, kVX2n, 0, 0, nullptr, 0), 0u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], kVideoRangeMatrix[i]) << i;
  EXPECT_FLOAT_EQ(m[0], 1.595795f);
  EXPECT_FLOAT_EQ(m[11], 1.0f);
  BuildColourMatrix(m, kVX2n, 0x10, VEXO_OPEN_FULL_RANGE, nullptr, 0);
  EXPECT_FLOAT_EQ(m[0], 1.402f);
  EXPECT_FLOAT_EQ(m[6], 1.772f);
  EXPECT_FLOAT_EQ(m[12], 1.0f);
  // Revisions f and g exchange the first two rows of four, h does not. The -0.8740694 at index 8
  // lies outside those rows and must stay where it is.
  for (char letter : {'f', 'g', 'h'}) {
    BuildColourMatrix(m, Magic('V', 'X', 'O', letter), 0, 0, nullptr, 0);
    const bool swapped = letter != 'h';
    EXPECT_FLOAT_EQ(m[0], swapped ? 0.0f : 1.595795f) << letter;
    EXPECT_FLOAT_EQ(m[1], swapped ? -0.391449f : -0.8134766f) << letter;
    EXPECT_FLOAT_EQ(m[2], swapped ? 2.017822f : 0.0f) << letter;
    EXPECT_FLOAT_EQ(m[4], swapped ? 1.595795f : 0.0f) << letter;
    EXPECT_FLOAT_EQ(m[3], 0.0f);
    EXPECT_FLOAT_EQ(m[8], -0.8740694f);
  }
}

TEST(ColourMatrix, SixAndTwelveValueBlocks) {
  std::vector<uint8_t> block;
  // The values fill m[0] to m[5] in order. The first five are scaled by about 1/32767, so 32767
  // becomes 1; the sixth is taken as it is.
  const int16_t six[6] = {32767, -32767, 16384, 0, 1, -3};
  for (int16_t v : six) {
    // Low byte first; the cast to uint16_t makes the shift work on the bit pattern, so -3 is
    // stored as FD FF.
    block.push_back(uint8_t(v));
    block.push_back(uint8_t(uint16_t(v) >> 8));
  }
  float m[16];
  EXPECT_EQ(BuildColourMatrix(m, kVX2n, 0x4, 0x4, block.data(), 16), 12u);
  EXPECT_FLOAT_EQ(m[0], 32767 * 3.0518509e-05f);
  EXPECT_FLOAT_EQ(m[1], -32767 * 3.0518509e-05f);
  EXPECT_FLOAT_EQ(m[2], 16384 * 3.0518509e-05f);
  EXPECT_FLOAT_EQ(m[4], 1 * 3.0518509e-05f);
  EXPECT_FLOAT_EQ(m[5], -3.0f);  // not scaled
  for (int i = 6; i < 16; ++i) EXPECT_EQ(m[i], 0.0f);

  block.clear();
  for (int16_t v = 1; v <= 12; ++v) {
    const int16_t s = int16_t((v % 2 ? v : -v) * 2048);  // +-v/2 after the 1/4096 scale
    block.push_back(uint8_t(s));
    block.push_back(uint8_t(uint16_t(s) >> 8));
  }
  EXPECT_EQ(BuildColourMatrix(m, kVX2n, 0x10000, 0, block.data(), 28), 24u);
  // Three values go into each row of four and the fourth column is zero. The first value is 2048 /
  // 4096 = 0.5 and the last -24576 / 4096 = -6.
  const float want[16] = {0.5f, -1, 1.5f, 0, -2, 2.5f, -3, 0, 3.5f, -4, 4.5f, 0, -5, 5.5f, -6, 0};
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(m[i], want[i]) << i;
  // Bit 2 wins over bit 16; a block too short for its values is not read.
  EXPECT_EQ(BuildColourMatrix(m, kVX2n, 0x10004, 0, block.data(), 28), 12u);
  EXPECT_EQ(BuildColourMatrix(m, kVX2n, 0x10000, 0, block.data(), 20), 0u);
}

TEST(ColourMatrix, BlocksOnlyFromRevisionsWithExtraBlock) {
  // A VX2h file whose flags announce a 12-value block has no extra block: the bytes after the
  // header are the track table, never colour values (mended fault).
  ContainerWriter w;
  w.SetVideo(64, 64, 30, 1, Magic('V', 'X', '2', 'h'), 0x10000);
  // Read as 16-bit colour values these words would give 32767 four times, so a wrong read would
  // show clearly in the matrix.
  w.AddTrack(0x7FFF7FFF, 0x7FFF7FFF);
  w.AddFrame(std::vector<uint8_t>(8, 1), true);
  test::LoadedMovie loaded;
  ASSERT_EQ(test::LoadImage(w.Finish(), 0, &loaded), "");
  for (int i = 0; i < 16; ++i) EXPECT_EQ(loaded.movie()->ColourMatrix[i], kVideoRangeMatrix[i]) << i;
  EXPECT_EQ(VexoGetTrackID(loaded.handle(), 0), 0x7FFF7FFFu);
}

}  // namespace
}  // namespace vexo
