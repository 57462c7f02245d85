// Flat intra blocks (intra, no AC level: word >= 0xE000) of one plane are repainted with a
// surface interpolated from their DC and the DCs of usable neighbours: a neighbour N of centre C
// is usable when FilterStrength > |int16(N - C)|. Rows above the frame's first block row and below
// the grid's last read the block's own row. One invocation per block of the picture.
layout(local_size_x = 8, local_size_y = 8) in;

int MulHigh(int w, int d) { return W16((w * d) >> 16); }

// Eight values across a line from base toward left (positions 0..3) and right (4..7).
void Line(int base, int left, int right, int round, out int o[8]) {
  const int kNear[4] = int[4](26624, 18432, 12288, 7168);
  const int kFar[4] = int[4](0, 7, 5, 4);
  int dl = W16(left - base), dr = W16(right - base);
  for (int k = 0; k < 4; ++k) {
    int nl = W16(base + round + MulHigh(kNear[k], dl));
    int nr = W16(base + round + MulHigh(kNear[k], dr));
    if (k > 0) {
      nl = W16(nl + (dr >> kFar[k]));
      nr = W16(nr + (dl >> kFar[k]));
    }
    o[k] = nl;
    o[7 - k] = nr;
  }
}

void main() {
  int bx = int(gl_GlobalInvocationID.x), by = int(gl_GlobalInvocationID.y);
  if (bx >= int(BlocksWide()) || by >= int(PlaneRows() / 8u)) return;
  uint centre = Word(bx, by);
  if (centre < 0xE000u) return;
  int ya = by > 0 ? by - 1 : by, yb = by + 1 < int(BlocksHigh()) ? by + 1 : by;
  int threshold = int(uFilterStrength);
  uint w[9] = uint[9](Word(bx - 1, ya), Word(bx, ya), Word(bx + 1, ya), Word(bx - 1, by), centre, Word(bx + 1, by),
                      Word(bx - 1, yb), Word(bx, yb), Word(bx + 1, yb));
  bool usable[9];
  for (int k = 0; k < 9; ++k) {
    int d = W16(int(w[k]) - int(centre));
    usable[k] = d < threshold && -d < threshold;
  }
  int c = int(centre & 0x1FFFu);
  int lv = usable[3] ? int(w[3] & 0x1FFFu) : c, rv = usable[5] ? int(w[5] & 0x1FFFu) : c;
  int av = usable[1] ? int(w[1] & 0x1FFFu) : c, bv = usable[7] ? int(w[7] & 0x1FFFu) : c;
  int alv = usable[0] ? int(w[0] & 0x1FFFu) : lv, blv = usable[6] ? int(w[6] & 0x1FFFu) : lv;
  int arv = usable[2] ? int(w[2] & 0x1FFFu) : rv, brv = usable[8] ? int(w[8] & 0x1FFFu) : rv;
  int ha[8], hc[8], hb[8];
  Line(av, alv, arv, 4, ha);
  Line(c, lv, rv, 4, hc);
  Line(bv, blv, brv, 4, hb);
  for (int x = 0; x < 8; ++x) {
    int col[8];
    Line(hc[x], ha[x], hb[x], 0, col);
    for (int y = 0; y < 8; ++y)
      imageStore(uOut, ivec2(8 * bx + x, 8 * by + y), uvec4(uint(ClampPixel(col[y] >> 3))));
  }
}
