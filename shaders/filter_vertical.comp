// Vertical block edges of Y, cR or cB (GpuFlags bit 0): the segment left of block (bx, by), for
// bx >= 1, unless ColumnFlags exempts its line (chroma line x = 8c is luma line 16c) or the frame
// is exactly two macroblocks wide and the line lies between them. An intra side uses the class
// pair of the two blocks; two non-intra sides filter fully when their vectors differ by 2 or more.
// One invocation per segment (block columns 1.., picture block rows).
layout(local_size_x = 8, local_size_y = 8) in;

void main() {
  uint bx = gl_GlobalInvocationID.x + 1u, by = gl_GlobalInvocationID.y;
  if (bx >= BlocksWide() || by >= PlaneRows() / 8u) return;
  uint line = IsChroma() ? 2u * bx : bx;  // luma column line index
  if (Bit(uColumnFlags, line - 1u)) return;
  if (uColumns == 2u && line == 4u) return;
  uint mask = SegmentMask(bx - 1u, by, bx, by);
  if (mask == 0u) return;
  for (uint y = 0u; y < 8u; ++y) FilterLine(ivec2(8u * bx, 8u * by + y), ivec2(1, 0), mask);
}
