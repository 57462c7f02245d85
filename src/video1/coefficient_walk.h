// The list walk of DCT coefficients and residues, shared by the decoder (which reads each bit)
// and the encoder (which decides each bit from the values it codes and writes it), so that both
// visit the same entries in the same order.
//
// The work list holds one-byte entries, a scan index and a 2-bit mode: 0 a group of 20 positions
// not yet opened, 1 the rest of an opened group (16 positions), 2 a quad, 3 a single position. A
// used-up entry is cleared to 0 and skipped without a bit. One walk per bit plane visits the list
// from its first entry to its last, including entries appended during the walk; single positions
// found not yet significant go in front of the list and are visited from the next plane on. An
// opened group becomes the rest of the group after its first quad, and an opened rest becomes
// four quads; both are examined again at once in their new mode.
#pragma once

#include <cstdint>

namespace vexo::video1 {

constexpr uint8_t WalkEntry(uint32_t index, uint32_t mode) { return uint8_t(index | (mode << 6)); }

// Room for every entry the structure can create: at most 64 single positions put in front and
// 6 + 9 entries at the back; nothing a stream says can add more.
struct WorkList {
  static constexpr int kFront = 72;
  uint8_t entries[kFront + 24];
  int first = kFront, last = kFront;
  void Append(uint8_t e) { entries[last++] = e; }
  void PushFront(uint8_t e) { entries[--first] = e; }
};

// The starting lists.
inline void StartDctList(WorkList& list) {
  for (uint8_t e : {WalkEntry(4, 0), WalkEntry(24, 0), WalkEntry(44, 0), WalkEntry(1, 3), WalkEntry(2, 3),
                    WalkEntry(3, 3)})
    list.Append(e);
}
inline void StartResidueList(WorkList& list) {
  for (uint8_t e : {WalkEntry(4, 0), WalkEntry(24, 0), WalkEntry(44, 0), WalkEntry(0, 2)}) list.Append(e);
}

// Scan positions an entry of the given mode covers from its index.
inline constexpr uint32_t kModeSpan[4] = {20, 16, 4, 1};

// Walks one plane. The policy answers:
//   bool Selected(uint32_t index, uint32_t mode)  the entry's bit (1 = opened / significant)
//   bool Deferred(uint32_t index)                 a quad position's bit (1 = not significant yet)
//   bool Value(uint32_t index)                    a newly significant position's value; false
//                                                 stops the walk at once (the residue's limit)
// Returns false when the policy stopped it.
template <typename Policy>
bool WalkPlane(WorkList& list, Policy& p) {
  auto quad = [&](uint32_t s) {
    for (uint32_t j = s; j < s + 4; ++j) {
      if (p.Deferred(j)) {
        list.PushFront(WalkEntry(j, 3));
      } else if (!p.Value(j)) {
        return false;
      }
    }
    return true;
  };
  for (int i = list.first; i < list.last;) {
    const uint8_t e = list.entries[i];
    const uint32_t s = e & 63, mode = e >> 6;
    if (e == 0 || !p.Selected(s, mode)) {
      ++i;
      continue;
    }
    switch (mode) {
      case 0:
        list.entries[i] = WalkEntry(s + 4, 1);
        if (!quad(s)) return false;
        break;  // examined again as mode 1
      case 1:
        list.entries[i] = WalkEntry(s, 2);
        list.Append(WalkEntry(s + 4, 2));
        list.Append(WalkEntry(s + 8, 2));
        list.Append(WalkEntry(s + 12, 2));
        break;  // examined again as mode 2
      case 2:
        list.entries[i] = 0;
        if (!quad(s)) return false;
        ++i;
        break;
      default:
        list.entries[i] = 0;
        if (!p.Value(s)) return false;
        ++i;
        break;
    }
  }
  return true;
}

}  // namespace vexo::video1
