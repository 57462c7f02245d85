// Intra macroblocks of one plane: each 8x8 block is the inverse transform of its record's
// coefficients with coefficient 0 from the final DC (predict_intra_dc has run), clamped to
// 0..255. Blocks without AC coefficients are repainted later by repaint_flat. One invocation per
// block.
layout(local_size_x = 8, local_size_y = 8) in;

void main() {
  uint bx = gl_GlobalInvocationID.x, by = gl_GlobalInvocationID.y;
  if (bx >= BlocksWide() || by >= BlocksHigh()) return;
  uint n = BlocksPerMb(), blocks = n * n;
  uint j = bx / n, r = by / n, m = r * uColumns + j;
  if (!MbIntra(m)) return;
  uint i = RecordIndex(blocks, bx % n, by % n);
  int c[64], o[64];
  LoadBlock(RecordAt(m), blocks, i, int(Word(int(bx), int(by)) & 0x1FFFu), c);
  InverseTransform(c, o);
  for (uint y = 0u; y < 8u; ++y)
    for (uint x = 0u; x < 8u; ++x)
      imageStore(uOut, ivec2(8u * bx + x, 8u * by + y), uvec4(uint(ClampPixel(o[8u * y + x]))));
}
