// A movie record showing one random frame with second-generation buffer geometry, for the copy
// benchmarks (VexoCopyToBuffer reads nothing else).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/movie.h"
#include "vexo.h"

namespace vexo::bench {

// Fills three planes with random bytes, describes them as the single buffer of a set and points a
// zeroed movie record at that set, so a copy can be timed without opening a file. The record
// points at the set inside the same object, so a CopyMovie has to stay alive and in place while
// its record is in use.
constexpr float kVideoRange[16] = {1.595795f,  -0.8134766f, 0, 0, 0, -0.391449f, 2.017822f, 0,
                                   -0.8740694f, 0.5317823f, -1.085911f, 1,
                                   1.164124f,  1.164124f,  1.164124f, 0};

struct CopyMovie {
  uint32_t LumaPitch, ChromaPitch;
  std::vector<uint8_t> Y, Cr, Cb;
  VexoFrameBufferSet Set{};
  std::unique_ptr<Movie> Record = std::make_unique<Movie>();

  CopyMovie(uint32_t width, uint32_t height) {
    LumaPitch = (width + 31) & ~31u;
    ChromaPitch = LumaPitch / 2;
    // Rows round up to a multiple of 16, so a height of 1080 gives 1088 luma rows and 544 chroma
    // rows.
    const uint32_t luma_rows = (height + 15) & ~15u;
    std::mt19937 rng(1);
    Y.resize(size_t(LumaPitch) * luma_rows);
    Cr.resize(size_t(ChromaPitch) * luma_rows / 2);
    Cb.resize(Cr.size());
    for (auto* plane : {&Y, &Cr, &Cb}) {
      for (uint8_t& b : *plane) b = uint8_t(rng());
    }
    Set.BufferCount = 1;
    Set.LumaWidth = width;
    Set.LumaHeight = height;
    Set.ChromaWidth = (width + 1) / 2;
    Set.ChromaHeight = (height + 1) / 2;
    Set.Buffers[0][VEXO_PLANE_Y] = {Y.data(), 1, LumaPitch};
    Set.Buffers[0][VEXO_PLANE_CR] = {Cr.data(), 1, ChromaPitch};
    Set.Buffers[0][VEXO_PLANE_CB] = {Cb.data(), 1, ChromaPitch};
    Movie& m = *Record;
    // Has to come before the assignments below, which it would otherwise wipe.
    std::memset(static_cast<void*>(&m), 0, sizeof(Movie));
    m.FrameWidth = width;
    m.FrameHeight = height;
    m.FrameCount = 1;
    m.FrameBufferSet = &Set;
    m.CopyStart = 0xFFFFFFFFu;
    std::memcpy(m.ColourMatrix, kVideoRange, sizeof(kVideoRange));
  }
};

}  // namespace vexo::bench
