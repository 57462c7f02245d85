// Little-endian loads of 16, 32 and 64 bits at any address: file headers, tables, packets and
// bit streams are little-endian whatever the host. A memcpy lets the compiler emit one plain
// load on hosts that allow unaligned access; the caller guarantees the bytes are readable.
// Force-inlined: bit readers call these in their hottest loops, also from fast kernel files.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "runtime/force_inline.h"

namespace vexo {

// GCC cannot always see the caller's bounds check once these are inlined into a reader.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif

VEXO_FORCE_INLINE uint16_t LoadLe16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap16(v);
  return v;
}

VEXO_FORCE_INLINE uint32_t LoadLe32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

VEXO_FORCE_INLINE uint64_t LoadLe64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace vexo
