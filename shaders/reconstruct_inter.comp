// Inter and skipped macroblocks of one plane: motion-compensated prediction from the previous
// frame, plus the residual of the macroblock's record when it has one (inverse transform, then
// the smoothing of the residual across the 8x8 block edges inside the macroblock, vertical edges
// first). One invocation per macroblock (x column, y row); intra macroblocks are left to the intra passes.
layout(local_size_x = 8, local_size_y = 1) in;

int gArea[1024];  // residual, 32 x 32 (chroma uses 16 x 16 of it with stride 16)

uint SmoothMaskRow(uint a, uint b) {
  if ((a | b) < 0x2000u) return 0u;
  if ((a & b) >= 0x6000u) {
    int d = int(a ^ 0x1000u) - int(b ^ 0x1000u);
    if (d >= -32 && d <= 32) return 0u;
  }
  return 4u * BlockClass(b) + BlockClass(a);
}

// Smooths 8 lines across one edge: q0 = index of the first line's sample right of or below the
// edge, across = step over the edge, along = step to the next line.
void Smooth(int q0, int across, int along, uint a, uint b) {
  uint mask = kEdgeMasks[SmoothMaskRow(a, b)];
  if (mask == 0u) return;
  for (int i = 0; i < 8; ++i) {
    int q = q0 + i * along;
    int p1 = gArea[q - 2 * across], p0 = gArea[q - across], s0 = gArea[q], s1 = gArea[q + across];
    int e = W16(s0 - p0);
    int t4 = W16(e + 2) >> 2, t8 = W16(e + 4) >> 3;
    if ((mask & 1u) != 0u) gArea[q - 2 * across] = W16(p1 + t8);
    if ((mask & 2u) != 0u) gArea[q - across] = W16(p0 + t4);
    if ((mask & 4u) != 0u) gArea[q] = W16(s0 - t4);
    if ((mask & 8u) != 0u) gArea[q + across] = W16(s1 - t8);
  }
}

void main() {
  uint j = gl_GlobalInvocationID.x, r = gl_GlobalInvocationID.y;
  if (j >= uColumns || r >= uMbRows) return;
  uint m = r * uColumns + j;
  if (MbIntra(m)) return;
  ivec2 pos[4];
  for (uint k = 0u; k < 4u; ++k) pos[k] = Position(m, j, r, k);
  uint size = MbSize(), halfSize = size / 2u, blocks = IsChroma() ? 4u : 16u;
  ivec2 origin = ivec2(j * size, r * size);
  uint record = RecordAt(m);
  if (record == 0u) {  // motion only (skipped macroblocks have zero vectors)
    for (uint y = 0u; y < size; ++y)
      for (uint x = 0u; x < size; ++x) {
        uint k = (x / halfSize) + 2u * (y / halfSize);
        int v = Predict(pos[k], int(x % halfSize), int(y % halfSize));
        imageStore(uOut, origin + ivec2(x, y), uvec4(uint(v)));
      }
    return;
  }
  uint stride = size;
  uint info[16];
  for (uint i = 0u; i < blocks; ++i) {
    info[i] = InfoWord(uInfo, blocks * m + i);
    uvec2 b = RecordBlock(blocks, i);
    int c[64], o[64];
    LoadBlock(record, blocks, i, SignExtend(info[i] & 0x1FFFu, 13), c);
    InverseTransform(c, o);
    for (uint y = 0u; y < 8u; ++y)
      for (uint x = 0u; x < 8u; ++x) gArea[(8u * b.y + y) * stride + 8u * b.x + x] = o[8u * y + x];
  }
  uint n = BlocksPerMb();
  bool wide = (uGpuFlags & 8u) != 0u;
  if ((uGpuFlags & 1u) != 0u && !wide)
    for (uint by = 0u; by < n; ++by)
      for (uint bx = 1u; bx < n; ++bx)
        Smooth(int(8u * by * stride + 8u * bx), 1, int(stride), info[RecordIndex(blocks, bx - 1u, by)],
               info[RecordIndex(blocks, bx, by)]);
  if ((uGpuFlags & 2u) != 0u && !wide)
    for (uint by = 1u; by < n; ++by)
      for (uint bx = 0u; bx < n; ++bx)
        Smooth(int(8u * by * stride + 8u * bx), int(stride), 1, info[RecordIndex(blocks, bx, by - 1u)],
               info[RecordIndex(blocks, bx, by)]);
  for (uint y = 0u; y < size; ++y)
    for (uint x = 0u; x < size; ++x) {
      uint k = (x / halfSize) + 2u * (y / halfSize);
      int v = Predict(pos[k], int(x % halfSize), int(y % halfSize)) + gArea[y * stride + x];
      imageStore(uOut, origin + ivec2(x, y), uvec4(uint(ClampPixel(v))));
    }
}
