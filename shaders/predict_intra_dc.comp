// Intra DC prediction of one plane and the block words of the whole plane. One invocation per
// slice (the invocation of a macroblock row that starts a slice walks the slice's macroblocks in
// raster order: each intra macroblock predicts from the one before it). Each block's DC is the
// median prediction from its left, top and top-left neighbours plus the delta of its info word,
// clamped to 0..2047; neighbours outside the macroblock come from intra neighbours' final DCs, or
// from the reconstructed pixels of other neighbours (reconstruct_inter has run). The first row of
// a slice has no row above. Writes every block word of the slice: intra final words, 0 otherwise.
layout(local_size_x = 8) in;

// Pixel-derived DC of the 8x8 block whose top-left sample is (x, y): per column the rounded-up
// pairwise averages of its 8 samples, summed over the columns.
int PixelDc(int x, int y) {
  int sum = 0;
  for (int i = 0; i < 8; ++i) {
    int s[8];
    for (int k = 0; k < 8; ++k) s[k] = int(imageLoad(uOut, ivec2(x + i, y + k)).r);
    int a = (((s[0] + s[1] + 1) >> 1) + ((s[2] + s[3] + 1) >> 1) + 1) >> 1;
    int b = (((s[4] + s[5] + 1) >> 1) + ((s[6] + s[7] + 1) >> 1) + 1) >> 1;
    sum += (a + b + 1) >> 1;
  }
  return sum;
}

int WordDc(uint w) { return SignExtend(w & 0xFFFu, 12); }

void main() {
  uint first = gl_GlobalInvocationID.x;
  if (first >= uMbRows || !SliceStart(first)) return;
  uint n = BlocksPerMb(), blocks = n * n, size = MbSize(), bw = BlocksWide();
  for (uint r = first; r < uMbRows && (r == first || !SliceStart(r)); ++r) {
    bool hasTop = r != first;
    for (uint j = 0u; j < uColumns; ++j) {
      uint m = r * uColumns + j;
      int bx0 = int(j * n), by0 = int(r * n);
      if (!MbIntra(m)) {
        for (uint i = 0u; i < blocks; ++i) {
          uvec2 b = RecordBlock(blocks, i);
          gWords[uWords + uint(by0 + int(b.y)) * bw + uint(bx0 + int(b.x))] = 0u;
        }
        continue;
      }
      int px = int(j * size), py = int(r * size);
      int left[4], top[4], topLeft = 0;
      bool hasLeft = j > 0u;
      if (hasLeft) {
        bool leftIntra = MbIntra(m - 1u);
        for (uint by = 0u; by < n; ++by)
          left[by] = leftIntra ? int(Word(bx0 - 1, by0 + int(by)) & 0x1FFFu) : PixelDc(px - 8, py + 8 * int(by));
      }
      if (hasTop) {
        bool aboveLeftIntra = (WordY(int(4u * j) - 1, int(4u * r) - 1) & 0x8000u) != 0u;
        bool aboveIntra = (WordY(int(4u * j), int(4u * r) - 1) & 0x8000u) != 0u;
        if (hasLeft) topLeft = aboveLeftIntra ? WordDc(Word(bx0 - 1, by0 - 1)) : PixelDc(px - 8, py - 8);
        for (uint b = 0u; b < n; ++b)
          top[b] = aboveIntra ? WordDc(Word(bx0 + int(b), by0 - 1)) : PixelDc(px + 8 * int(b), py - 8);
      }
      int v[16];  // final DCs, row-major over the n x n blocks
      for (uint by = 0u; by < n; ++by)
        for (uint bx = 0u; bx < n; ++bx) {
          bool l = bx > 0u || hasLeft, t = by > 0u || hasTop;
          int L = bx > 0u ? v[by * n + bx - 1u] : (hasLeft ? left[by] : 0);
          int T = by > 0u ? v[(by - 1u) * n + bx] : (hasTop ? top[bx] : 0);
          int p;
          if (l && t) {
            int TL = (bx > 0u && by > 0u) ? v[(by - 1u) * n + bx - 1u]
                                          : (by > 0u ? left[by - 1u] : (bx > 0u ? top[bx - 1u] : topLeft));
            p = clamp(L + T - TL, min(L, min(T, TL)), max(L, max(T, TL)));
          } else if (l) {
            p = L;
          } else if (t) {
            p = T;
          } else {
            p = 1024;
          }
          uint info = InfoWord(uInfo, blocks * m + RecordIndex(blocks, bx, by));
          int dc = clamp(W16(p + SignExtend(info & 0x1FFFu, 13)), 0, 2047);
          v[by * n + bx] = dc;
          gWords[uWords + uint(by0 + int(by)) * bw + uint(bx0 + int(bx))] =
              uint(dc) | (info & 0x6000u) | 0x8000u;
        }
    }
  }
}
