// Shared by filter_vertical and filter_horizontal: the decision for one 8-sample segment between
// blocks P and Q, and the filter of one line across it.

// Motion vector of block (bx, by) of this plane: its macroblock's vector of the quadrant it lies in.
ivec2 BlockVector(uint bx, uint by) {
  uint n = BlocksPerMb();
  uint m = (by / n) * uColumns + bx / n;
  uint k = ((bx % n) * 2u / n) + 2u * ((by % n) * 2u / n);
  return ivec2(Vector(m, k, 0u), Vector(m, k, 1u));
}

uint SegmentMask(uint pbx, uint pby, uint qbx, uint qby) {
  return kEdgeMasks[EdgeMaskRow(Word(int(pbx), int(pby)), Word(int(qbx), int(qby)), BlockVector(pbx, pby),
                                BlockVector(qbx, qby))];
}

// Filters the line through p1, p0 | q0, q1 (q0 at `q`, `across` steps over the edge).
void FilterLine(ivec2 q, ivec2 across, uint mask) {
  int p1 = int(imageLoad(uOut, q - 2 * across).r), p0 = int(imageLoad(uOut, q - across).r);
  int q0 = int(imageLoad(uOut, q).r), q1 = int(imageLoad(uOut, q + across).r);
  int e = q0 - p0, t8 = (e + 4) >> 3, t4 = (e + 2) >> 2;
  if ((mask & 1u) != 0u) imageStore(uOut, q - 2 * across, uvec4(uint(ClampPixel(p1 + t8))));
  if ((mask & 2u) != 0u) imageStore(uOut, q - across, uvec4(uint(ClampPixel(p0 + t4))));
  if ((mask & 4u) != 0u) imageStore(uOut, q, uvec4(uint(ClampPixel(q0 - t4))));
  if ((mask & 8u) != 0u) imageStore(uOut, q + across, uvec4(uint(ClampPixel(q1 - t8))));
}
