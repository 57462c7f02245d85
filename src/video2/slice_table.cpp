// Slice split of a second-generation frame and the slice claims of the decode driver.
#include "video2/slice_table.h"

#include "runtime/atomic.h"
#include "video2/bit_reader.h"

namespace vexo {

namespace {

// Decides where a frame is cut, shares the slices among decode calls and checks ends and packet
// offsets before use. The layout is set up once; after that claiming changes only NextSlice, while
// the end check writes its adjusted values to the caller's array and leaves the table alone.
constexpr uint32_t RoundDown32(uint32_t v) { return v & ~31u; }

}  // namespace

void SplitSlices(SliceLayout layout, uint32_t slice_code, uint32_t width, uint32_t height, SliceTable* t) {
  t->SeamStride = ((width + 31) / 32) * 4 + 4;
  const uint32_t h32 = (height + 31) & ~31u;
  if (layout == SliceLayout::kTwoUnrounded) {
    t->SliceCount = 2;
    t->SliceEnd[0] = RoundDown32((height + 32) / 2);
    // At height 32 the first end is already 32, so the second entry is not written; a zero there
    // is read by CheckSliceEnds as an empty slice.
    if (t->SliceEnd[0] != height) t->SliceEnd[1] = height;
    return;
  }
  if (layout == SliceLayout::kTwoHalves) {
    if (h32 < 128) {
      t->SliceCount = 1;
      t->SliceEnd[0] = h32;
    } else {
      t->SliceCount = 2;
      t->SliceEnd[0] = RoundDown32(h32 / 2);
      t->SliceEnd[1] = h32;
    }
    return;
  }
  if (layout == SliceLayout::kCounted) {
    if (h32 < 128) {
      t->SliceCount = 1;
      t->SliceEnd[0] = h32;
      return;
    }
    const uint32_t n = kSliceCountTable[slice_code & 3];
    t->SliceCount = n;
    // Each step shares the remaining rows among the remaining slices. For n = 3 and h32 = 160 the
    // ends are 64, 128 and 160.
    uint32_t end = RoundDown32((n * 32 + h32 - 1) / n);
    t->SliceEnd[0] = end;
    for (uint32_t k = n - 1, i = 1; k >= 2; --k, ++i) {
      end += RoundDown32((k * 32 + h32 - end - 1) / k);
      t->SliceEnd[i] = end;
    }
    t->SliceEnd[n - 1] = h32;
    return;
  }
  // First generation: the video decoder does not use the table.
  t->SliceCount = 2;
  t->SeamStride = 0;
}

uint32_t ClaimSlices(SliceTable* t, uint32_t numerator, uint32_t denominator) {
  const uint32_t count = AtomicLoad(&t->SliceCount);
  // Rounds up: a third of 8 slices claims 3. A zero denominator claims all.
  uint32_t c = denominator ? (denominator + numerator * count - 1) / denominator : count;
  if (c == 0) c = 1;
  // The add comes before the range test, so NextSlice may pass count. With 8 slices claimed by
  // threes, the starts are 0, 3 and 6, and the last claim is cut to 2.
  const uint32_t start = AtomicAdd(&t->NextSlice, c);
  if (start >= count) return 0;
  const uint32_t n = c < count - start ? c : count - start;
  return start | (n << 4);
}

bool CheckSliceEnds(const SliceTable* table, uint32_t height, uint32_t* ends) {
  if (table == nullptr || table->SliceCount < 1 || table->SliceCount > kMaxSlices) return false;
  const uint32_t h32 = (height + 31) & ~31u;
  uint32_t previous = 0;
  for (uint32_t k = 0; k < table->SliceCount; ++k) {
    uint32_t e = table->SliceEnd[k];
    if (e < previous) e = previous;
    if (e > h32) e = h32;
    if (k + 1 < table->SliceCount && (e & 31) != 0) return false;
    ends[k] = e;
    previous = e;
  }
  return true;
}

uint32_t ReadSliceOffsets(const uint8_t* packet, size_t size, uint32_t count, uint32_t* offsets) {
  if (count < 1 || count > kMaxSlices) return 0;
  const uint32_t tableBytes = 4 * (count < 2 ? 2 : count);
  if (size < tableBytes) return 0;
  offsets[0] = tableBytes;
  for (uint32_t k = 1; k < count; ++k) {
    offsets[k] = LoadLe32(packet + 4 * k);
    // An offset equal to size is accepted, and offsets need not ascend.
    if (offsets[k] < tableBytes || offsets[k] > size) return 0;
  }
  return tableBytes;
}

}  // namespace vexo
