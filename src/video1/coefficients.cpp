// The list walk shared by DCT coefficients and residues.
//
// One walk per bit plane visits the list from its first entry to its last, including entries
// appended during the walk; single positions found not yet significant go in front of the list
// and are visited from the next plane on. An opened group becomes the rest of the group (mode 1)
// after its first quad, and an opened rest becomes four quads (mode 2); both are examined again at
// once in their new mode.
#include "video1/coefficients.h"

#include <cstring>

#include "video1/tables.h"

namespace vexo::video1 {
namespace {

constexpr uint8_t Entry(uint32_t index, uint32_t mode) { return uint8_t(index | (mode << 6)); }

// Room for every entry the structure can create: at most 64 single positions put in front and
// 6 + 9 entries at the back; nothing a stream says can add more.
struct WorkList {
  static constexpr int kFront = 72;
  uint8_t entries[kFront + 24];
  int first = kFront, last = kFront;
  void Append(uint8_t e) { entries[last++] = e; }
  void PushFront(uint8_t e) { entries[--first] = e; }
};

// Walks one plane. value(scanIndex) reads a newly significant position's value; it returns false
// when reading must stop at once (the residue's operation limit).
template <typename Value>
bool WalkPlane(WordReader& r, WorkList& list, Value&& value) {
  // Processes the quad at s: for each position, 1 = not significant yet (a single in front),
  // 0 = significant now (read its value).
  auto quad = [&](uint32_t s) {
    for (uint32_t j = s; j < s + 4; ++j) {
      if (ReadBit(r)) {
        list.PushFront(Entry(j, 3));
      } else if (!value(j)) {
        return false;
      }
    }
    return true;
  };
  for (int i = list.first; i < list.last;) {
    const uint8_t e = list.entries[i];
    if (e == 0 || !ReadBit(r)) {
      ++i;
      continue;
    }
    const uint32_t s = e & 63;
    switch (e >> 6) {
      case 0:
        list.entries[i] = Entry(s + 4, 1);
        if (!quad(s)) return false;
        break;  // examined again as mode 1
      case 1:
        list.entries[i] = Entry(s, 2);
        list.Append(Entry(s + 4, 2));
        list.Append(Entry(s + 8, 2));
        list.Append(Entry(s + 12, 2));
        break;  // examined again as mode 2
      case 2:
        list.entries[i] = 0;
        if (!quad(s)) return false;
        ++i;
        break;
      default:
        list.entries[i] = 0;
        if (!value(s)) return false;
        ++i;
        break;
    }
  }
  return true;
}

}  // namespace

void ReadDctBlock(WordReader& r, int16_t* coefficients) {
  for (uint32_t s = 1; s < 64; ++s) coefficients[kCoefficientScan[s]] = 0;
  const uint32_t planes = ReadBits(r, 4);
  if (planes == 0) return;
  WorkList list;
  for (uint8_t e : {Entry(4, 0), Entry(24, 0), Entry(44, 0), Entry(1, 3), Entry(2, 3), Entry(3, 3)}) list.Append(e);
  for (uint32_t k = planes; k-- > 0;) {
    const uint32_t mask = 1u << k;
    WalkPlane(r, list, [&](uint32_t s) {
      int32_t v;
      if (k > 0) {
        v = int32_t(ReadBits(r, k) | mask);
        if (ReadBit(r)) v = -v;
      } else {
        v = ReadBit(r) ? -1 : 1;
      }
      coefficients[kCoefficientScan[s]] = int16_t(v);
      return true;
    });
  }
}

void ReadResidue(WordReader& r, uint32_t maskCount, int8_t* residue) {
  std::memset(residue, 0, 64);
  WorkList list;
  for (uint8_t e : {Entry(4, 0), Entry(24, 0), Entry(44, 0), Entry(0, 2)}) list.Append(e);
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
    const bool go_on = WalkPlane(r, list, [&](uint32_t s) {
      const uint32_t position = kCoefficientScan[s];
      residue[position] = int8_t(ReadBit(r) ? -mask : mask);
      nonzero[nonzeroCount++] = uint8_t(position);
      return ++operations != limit;
    });
    if (!go_on) return;
  }
}

}  // namespace vexo::video1
