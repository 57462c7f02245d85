// Slice split of second-generation frames and the slice claims of the decode driver.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/container.h"
#include "video2/slice_table.h"

namespace vexo {
namespace {

std::vector<uint32_t> Ends(const SliceTable& t) { return std::vector<uint32_t>(t.SliceEnd, t.SliceEnd + t.SliceCount); }

SliceTable Split(char letter, uint32_t code, uint32_t width, uint32_t height) {
  SliceTable t{};
  SplitSlices(RevisionSliceLayout(Magic('V', 'X', '2', letter)), code, width, height, &t);
  return t;
}

TEST(SliceSplit, WorkedExamples) {
  struct Case {
    char letter;
    uint32_t code, height;
    std::vector<uint32_t> ends;
  };
  const Case cases[] = {
      {'h', 0, 1080, {544, 1088}},
      {'n', 1, 1080, {384, 736, 1088}},
      {'i', 2, 1080, {288, 576, 832, 1088}},
      {'k', 3, 1080, {160, 320, 448, 576, 704, 832, 960, 1088}},
      {'m', 3, 720, {96, 192, 288, 384, 480, 576, 672, 736}},
      {'f', 0, 1080, {544, 1080}},      // the oldest layout ends at the unrounded height
      {'f', 3, 32, {32, 0}},            // second slice empty, its end left at zero
      {'f', 0, 100, {64, 100}},
      {'g', 3, 1080, {544, 1088}},      // g ignores the slice code
      {'g', 0, 96, {96}},               // fewer than 128 rows: one slice
      {'g', 0, 97, {64, 128}},
      {'j', 3, 96, {96}},
      {'n', 3, 128, {32, 64, 96, 128, 128, 128, 128, 128}},
  };
  for (const Case& c : cases) {
    const SliceTable t = Split(c.letter, c.code, 1920, c.height);
    EXPECT_EQ(Ends(t), c.ends) << "VX2" << c.letter << " code " << c.code << " height " << c.height;
    EXPECT_EQ(t.NextSlice, 0u);
  }
}

TEST(SliceSplit, SeamStrideAndFirstGeneration) {
  EXPECT_EQ(Split('n', 0, 1920, 1080).SeamStride, 244u);
  EXPECT_EQ(Split('f', 0, 1, 64).SeamStride, 8u);
  EXPECT_EQ(Split('n', 0, 0, 0).SeamStride, 4u);
  for (char letter : {'f', 'g', 'h', 'i', 'k'}) {
    SliceTable t{};
    SplitSlices(RevisionSliceLayout(Magic('V', 'X', 'O', letter)), 3, 1920, 1080, &t);
    EXPECT_EQ(t.SliceCount, 2u);
    EXPECT_EQ(t.SeamStride, 0u);
    EXPECT_EQ(t.SliceEnd[0], 0u);
  }
}

TEST(SliceSplit, EndsNeverDecreaseOrPassTheFrame) {
  for (char letter : {'f', 'g', 'h'}) {
    for (uint32_t code = 0; code < 4; ++code) {
      for (uint32_t h = 0; h <= 0x7FFF; h += 97) {
        const SliceTable t = Split(letter, code, 64, h);
        ASSERT_GE(t.SliceCount, 1u);
        ASSERT_LE(t.SliceCount, kMaxSlices);
        const uint32_t bottom = letter == 'f' ? h : (h + 31) & ~31u;
        uint32_t previous = 0;
        for (uint32_t k = 0; k < t.SliceCount; ++k) {
          if (letter == 'f' && k == 1 && t.SliceEnd[1] == 0) continue;  // empty second slice
          ASSERT_GE(t.SliceEnd[k], previous) << letter << code << " " << h;
          ASSERT_LE(t.SliceEnd[k], bottom);
          previous = t.SliceEnd[k];
        }
        ASSERT_EQ(t.SliceEnd[t.SliceCount - 1] == 0 ? t.SliceEnd[0] : t.SliceEnd[t.SliceCount - 1], bottom);
      }
    }
  }
}

TEST(SliceClaims, Shares) {
  SliceTable t{};
  t.SliceCount = 3;
  // One third of three slices: one slice per call.
  EXPECT_EQ(ClaimSlices(&t, 8, 24), 0x10u);
  EXPECT_EQ(ClaimSlices(&t, 8, 24), 0x11u);
  EXPECT_EQ(ClaimSlices(&t, 8, 24), 0x12u);
  EXPECT_EQ(ClaimSlices(&t, 8, 24), 0u);
  // One eighth of two slices: one slice.
  t = SliceTable{};
  t.SliceCount = 2;
  EXPECT_EQ(ClaimSlices(&t, 3, 24), 0x10u);
  // A share larger than what is left is cut to it.
  EXPECT_EQ(ClaimSlices(&t, 1, 1), 0x11u);
  EXPECT_EQ(ClaimSlices(&t, 1, 1), 0u);
  // All slices; share 0 still claims one.
  t = SliceTable{};
  t.SliceCount = 8;
  EXPECT_EQ(ClaimSlices(&t, 0, 24), 0x10u);
  EXPECT_EQ(ClaimSlices(&t, 12, 24), 0x41u);
  EXPECT_EQ(ClaimSlices(&t, 1, 1), 0x35u);
}

TEST(SliceClaims, ThreadsShareEverySliceOnce) {
  for (int round = 0; round < 200; ++round) {
    SliceTable t{};
    t.SliceCount = 8;
    std::atomic<uint32_t> claimed[8] = {};
    auto worker = [&] {
      for (;;) {
        const uint32_t flags = ClaimSlices(&t, 3, 24);
        if (flags == 0) return;
        for (uint32_t s = flags & 15; s < (flags & 15) + (flags >> 4); ++s) claimed[s]++;
      }
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    for (auto& c : claimed) ASSERT_EQ(c.load(), 1u);
  }
}

}  // namespace
}  // namespace vexo
