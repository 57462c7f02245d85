// Plain in-loop edge filter kernels: one vertical segment of 8 rows, one horizontal edge of 16
// columns. Which samples move is chosen by a row of EdgeMaskTable.
#include "video2/dsp.h"

namespace vexo {

#define VEXO_ON 0xFFFF
const uint16_t EdgeMaskTable[16][8] = {
    // P outer, P inner, Q inner, Q outer
    {0, 0, 0, 0},                               // 0
    {0, VEXO_ON, 0, 0},                         // 1
    {VEXO_ON, VEXO_ON, 0, 0},                   // 2
    {VEXO_ON, VEXO_ON, 0, 0},                   // 3
    {0, 0, VEXO_ON, 0},                         // 4
    {0, VEXO_ON, VEXO_ON, 0},                   // 5
    {VEXO_ON, VEXO_ON, VEXO_ON, 0},             // 6
    {VEXO_ON, VEXO_ON, VEXO_ON, 0},             // 7
    {0, 0, VEXO_ON, VEXO_ON},                   // 8
    {0, VEXO_ON, VEXO_ON, VEXO_ON},             // 9
    {VEXO_ON, VEXO_ON, VEXO_ON, VEXO_ON},       // 10
    {VEXO_ON, VEXO_ON, VEXO_ON, VEXO_ON},       // 11
    {0, 0, VEXO_ON, VEXO_ON},                   // 12
    {0, VEXO_ON, VEXO_ON, VEXO_ON},             // 13
    {VEXO_ON, VEXO_ON, VEXO_ON, VEXO_ON},       // 14
    {VEXO_ON, VEXO_ON, VEXO_ON, VEXO_ON},       // 15
};
#undef VEXO_ON

namespace {

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Filters one line across an edge; 'across' steps p1 -> p0 -> q0 -> q1, q points at q0.
inline void FilterLine(uint8_t* q, ptrdiff_t across, const uint16_t* mask) {
  const int32_t p1 = q[-2 * across], p0 = q[-across], q0 = q[0], q1 = q[across];
  const int32_t e = q0 - p0;
  const int32_t t8 = (e + 4) >> 3, t4 = (e + 2) >> 2;
  if (mask[0]) q[-2 * across] = Clamp255(p1 + t8);
  if (mask[1]) q[-across] = Clamp255(p0 + t4);
  if (mask[2]) q[0] = Clamp255(q0 - t4);
  if (mask[3]) q[across] = Clamp255(q1 - t8);
}

}  // namespace

void FilterVerticalEdge8Plain(uint32_t maskRow, uint8_t* q0, ptrdiff_t pitch) {
  const uint16_t* mask = EdgeMaskTable[maskRow & 15];
  if ((maskRow & 15) == 0) return;
  for (int y = 0; y < 8; ++y) FilterLine(q0 + y * pitch, 1, mask);
}

void FilterHorizontalEdge16Plain(uint8_t* p1, ptrdiff_t pitch, uint32_t maskLeft, uint32_t maskRight) {
  uint8_t* q0 = p1 + 2 * pitch;
  if ((maskLeft & 15) != 0)
    for (int x = 0; x < 8; ++x) FilterLine(q0 + x, pitch, EdgeMaskTable[maskLeft & 15]);
  if ((maskRight & 15) != 0)
    for (int x = 8; x < 16; ++x) FilterLine(q0 + x, pitch, EdgeMaskTable[maskRight & 15]);
}

}  // namespace vexo
