// Horizontal block edges of Y, cR or cB (GpuFlags bit 1), after every vertical one: the segment
// above block (bx, by), for by >= 1, unless RowFlags exempts its line (chroma line y = 8r is luma
// line 16r). Same decisions as filter_vertical. One invocation per segment.
layout(local_size_x = 8, local_size_y = 8) in;

void main() {
  uint bx = gl_GlobalInvocationID.x, by = gl_GlobalInvocationID.y + 1u;
  if (bx >= BlocksWide() || by >= PlaneRows() / 8u) return;
  uint line = IsChroma() ? 2u * by : by;  // luma row line index
  if (Bit(uRowFlags, line - 1u)) return;
  uint mask = SegmentMask(bx, by - 1u, bx, by);
  if (mask == 0u) return;
  for (uint x = 0u; x < 8u; ++x) FilterLine(ivec2(8u * bx + x, 8u * by), ivec2(0, 1), mask);
}
