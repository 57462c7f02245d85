// Test fixture: reads a complete movie image in memory into a movie record with the container
// functions, in the order the open uses them (header checks, flags, record fields, extra block,
// colour matrix, slices, track table, frame index).
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/container.h"
#include "core/movie.h"
#include "video2/slice_table.h"

namespace vexo::test {

struct LoadedMovie {
  std::unique_ptr<MovieStorage> storage = std::make_unique<MovieStorage>();
  std::vector<uint8_t> image;          // the image, kept alive (4-byte aligned by std::vector)
  std::vector<uint64_t> offsets;       // expanded frame index
  Movie* movie() { return &storage->Record; }
  HVEXO handle() { return ToHandle(movie()); }
};

// Returns the open's error text, or "" on success.
inline std::string LoadImage(std::vector<uint8_t> image, uint32_t caller_flags, LoadedMovie* out,
                             uint32_t rate_override = 0xFFFFFFFFu, uint32_t rate_divisor = 1) {
  out->image = std::move(image);
  const uint8_t* bytes = out->image.data();
  ContainerHeader h;
  const HeaderStatus status = ReadHeader(bytes, out->image.size(), &h);
  if (status != HeaderStatus::kOk) return HeaderStatusMessage(status);
  const uint32_t flags = EffectiveOpenFlags(caller_flags, h.HeaderFlags, h.Magic);
  Movie* m = out->movie();
  FillMovieFromHeader(m, h, flags, rate_override, rate_divisor);
  const uint32_t extra = ExtraHeaderBlockSize(h.Magic, h.HeaderFlags);
  const uint64_t tail = TrackTableAndIndexSize(h.TrackCount, h.IndexCapacity);
  if (out->image.size() < kHeaderSize + extra + tail) return "Error reading Vexo header.";
  m->ExtraHeader = extra ? out->image.data() + kHeaderSize : nullptr;
  m->ExtraHeaderSize = extra;
  SetupColourMatrix(m);
  SplitSlices(RevisionSliceLayout(m->RevisionMarker), m->OpenFlagWord & 3, m->FrameWidth, m->FrameHeight, &m->Slices);
  AttachTrackTable(m, reinterpret_cast<uint32_t*>(out->image.data() + kHeaderSize + extra));
  out->offsets.assign(size_t(h.FrameCount) + 1, 0);
  m->FrameOffsets = out->offsets.data();
  const uint8_t* index = bytes + kHeaderSize + extra + 12 * size_t(h.TrackCount);
  if (!SetupFrameIndex(m, index)) return kBadFrameSizeMessage;
  return "";
}

}  // namespace vexo::test
