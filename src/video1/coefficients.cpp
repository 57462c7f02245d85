// Reading DCT coefficients and residues: the list walk of coefficient_walk.h with every bit read
// from the stream.
#include "video1/coefficients.h"

#include <cstring>

#include "video1/coefficient_walk.h"
#include "video1/tables.h"

namespace vexo::video1 {
namespace {

// Reads the walk's bits; the value step is the caller's.
template <typename ValueFn>
struct ReadPolicy {
  WordReader& r;
  ValueFn value;
  bool Selected(uint32_t, uint32_t) { return ReadBit(r) != 0; }
  bool Deferred(uint32_t) { return ReadBit(r) != 0; }
  bool Value(uint32_t s) { return value(s); }
};
template <typename ValueFn>
ReadPolicy(WordReader&, ValueFn) -> ReadPolicy<ValueFn>;

}  // namespace

void ReadDctBlock(WordReader& r, int16_t* coefficients) {
  for (uint32_t s = 1; s < 64; ++s) coefficients[kCoefficientScan[s]] = 0;
  const uint32_t planes = ReadBits(r, 4);
  if (planes == 0) return;
  WorkList list;
  StartDctList(list);
  for (uint32_t k = planes; k-- > 0;) {
    const uint32_t mask = 1u << k;
    // A value at plane k: k bits below the mask and a sign bit; at plane 0 just the sign of 1.
    ReadPolicy policy{r, [&](uint32_t s) {
                        int32_t v;
                        if (k > 0) {
                          v = int32_t(ReadBits(r, k) | mask);
                          if (ReadBit(r)) v = -v;
                        } else {
                          v = ReadBit(r) ? -1 : 1;
                        }
                        coefficients[kCoefficientScan[s]] = int16_t(v);
                        return true;
                      }};
    WalkPlane(list, policy);
  }
}

void ReadResidue(WordReader& r, uint32_t maskCount, int8_t* residue) {
  std::memset(residue, 0, 64);
  WorkList list;
  StartResidueList(list);
  uint8_t nonzero[64];
  uint32_t nonzeroCount = 0;
  const uint32_t limit = maskCount + 1;
  uint32_t operations = 0;
  const uint32_t top = ReadBits(r, 3);
  for (uint32_t k = top + 1; k-- > 0;) {
    const int32_t mask = int32_t(1u << k);
    // Refinement of the positions already significant, in the order they became so.
    for (uint32_t i = 0; i < nonzeroCount; ++i) {
      if (!ReadBit(r)) continue;
      int8_t& v = residue[nonzero[i]];
      v = int8_t(v >= 0 ? v + mask : v - mask);
      if (++operations == limit) return;
    }
    // A newly significant position gets the mask with its sign.
    ReadPolicy policy{r, [&](uint32_t s) {
                        const uint32_t position = kCoefficientScan[s];
                        residue[position] = int8_t(ReadBit(r) ? -mask : mask);
                        nonzero[nonzeroCount++] = uint8_t(position);
                        return ++operations != limit;
                      }};
    if (!WalkPlane(list, policy)) return;
  }
}

}  // namespace vexo::video1
