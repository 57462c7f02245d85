// The flags word that starts every second-generation video packet, shared by the decoder and
// the encoder.
#pragma once

#include <cstdint>

namespace vexo {

inline constexpr uint32_t kFrameFlatStrengthMask = 0x000000FFu;  // flat-block smoothing strength / 8
inline constexpr uint32_t kFrameDecodable = 0x00002000u;   // must be set; also adaptive types and quantiser prediction
inline constexpr uint32_t kFrameNoVerticalEdges = 0x00004000u;    // vertical block edges not filtered
inline constexpr uint32_t kFrameNoHorizontalEdges = 0x00008000u;  // horizontal block edges not filtered
inline constexpr uint32_t kFrameEdgeBitmaps = 0x00010000u;        // the edge-exemption bitmaps are coded
inline constexpr uint32_t kFrameAlternativeClamp = 0x00020000u;   // alternative motion-vector clamp
inline constexpr uint32_t kFrameWideInterDc = 0x00040000u;        // inter DC in -2047..2047
inline constexpr uint32_t kFrameConstantAlpha = 0x00080000u;      // no alpha coded: rows filled with the top byte
inline constexpr uint32_t kFrameConstantAlphaShift = 24;

inline constexpr uint32_t FrameFlatStrength(uint32_t flags) { return flags & kFrameFlatStrengthMask; }
inline constexpr uint8_t FrameConstantAlpha(uint32_t flags) { return uint8_t(flags >> kFrameConstantAlphaShift); }

}  // namespace vexo
