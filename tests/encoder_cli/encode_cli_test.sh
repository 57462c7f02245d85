#!/usr/bin/env bash
# `vexo encode` as a script sees it: movies from Y4M files and the test card, and the messages
# and exit codes for bad input.
set -u
source "$(dirname "$0")/../support/script_checks.sh" "$1"
# y4m NAME HEADER FRAMES BYTES_PER_FRAME: a file of constant grey frames.
y4m() {
  { printf '%s\n' "$2"; for _ in $(seq "$3"); do printf 'FRAME\n'; head -c "$4" /dev/zero | tr '\0' '\200'; done; } >"$dir/$1"
}

y4m grey420.y4m "YUV4MPEG2 W48 H40 F25:1 C420jpeg" 3 $((48 * 40 + 2 * 24 * 20))
check y4m-420 0 "$vexo" encode "$dir/grey420.y4m" -o "$dir/a.vx2" -q 40 --keyint 2
check y4m-420-info 0 "$vexo" info "$dir/a.vx2"
expect_output y4m-420-info "frames:      3"
expect_output y4m-420-info "25/1"
y4m grey444.y4m "YUV4MPEG2 W33 H17 C444alpha" 2 $((4 * 33 * 17))
check y4m-444alpha 0 "$vexo" encode "$dir/grey444.y4m" -o "$dir/b.vx2" --fps 24000/1001 --bitrate 200k
check y4m-444alpha-info 0 "$vexo" info "$dir/b.vx2"
expect_output y4m-444alpha-info "alpha plane"
expect_output y4m-444alpha-info "24000/1001"
check card-slices 0 "$vexo" encode --test-card 64x160 --frames 3 --slices 3 -o "$dir/c.vx2"
check card-slices-info 0 "$vexo" info "$dir/c.vx2"
expect_output card-slices-info "8 slices"

for rev in f g h i k; do
  check gen1-$rev 0 "$vexo" encode "$dir/grey444.y4m" --gen1 --revision "$rev" -o "$dir/g$rev.vxo"
  check gen1-$rev-info 0 "$vexo" info "$dir/g$rev.vxo"
  expect_output gen1-$rev-info "first generation, revision $rev (VXO$rev)"
  expect_output gen1-$rev-info "alpha plane"
done
check gen1-card 0 "$vexo" encode --test-card 40x24 --frames 3 --gen1 -o "$dir/card.vxo"
expect_output gen1-card "3 frames 40x24, 1 key"

check missing 1 "$vexo" encode "$dir/none.y4m" -o "$dir/x.vx2"
expect_output missing "cannot read"
printf 'RIFF0000WAVEfmt ' >"$dir/wav.y4m"
check not-y4m 1 "$vexo" encode "$dir/wav.y4m" -o "$dir/x.vx2"
expect_output not-y4m "not a Y4M file"
y4m c422.y4m "YUV4MPEG2 W16 H16 C422" 1 512
check colour-space 1 "$vexo" encode "$dir/c422.y4m" -o "$dir/x.vx2"
expect_output colour-space "unsupported colour space"
y4m zero.y4m "YUV4MPEG2 W0 H16 C420" 0 0
check zero-size 1 "$vexo" encode "$dir/zero.y4m" -o "$dir/x.vx2"
expect_output zero-size "zero-sized frames"
y4m short.y4m "YUV4MPEG2 W16 H16 C420" 1 100
check truncated 1 "$vexo" encode "$dir/short.y4m" -o "$dir/x.vx2"
expect_output truncated "truncated frame"
y4m empty.y4m "YUV4MPEG2 W16 H16 C420" 0 0
check no-frames 1 "$vexo" encode "$dir/empty.y4m" -o "$dir/x.vx2"
expect_output no-frames "holds no frames"
check unwritable 1 "$vexo" encode --test-card 32x32 --frames 1 -o "$dir/no/such/dir/x.vx2"
expect_output unwritable "cannot write"
check both-sources 2 "$vexo" encode "$dir/grey420.y4m" --test-card 32x32 --frames 1 -o "$dir/x.vx2"
check no-source 2 "$vexo" encode -o "$dir/x.vx2"
check card-no-frames 2 "$vexo" encode --test-card 32x32 -o "$dir/x.vx2"
check card-bad-size 2 "$vexo" encode --test-card 32y32 --frames 1 -o "$dir/x.vx2"
check quality-and-bitrate 2 "$vexo" encode --test-card 32x32 --frames 1 -q 5 --bitrate 1M -o "$dir/x.vx2"
check bad-quality 2 "$vexo" encode --test-card 32x32 --frames 1 -q 101 -o "$dir/x.vx2"
check bad-fps 2 "$vexo" encode --test-card 32x32 --frames 1 --fps 30/0 -o "$dir/x.vx2"
check bad-slices 2 "$vexo" encode --test-card 32x32 --frames 1 --slices 4 -o "$dir/x.vx2"
check no-output 2 "$vexo" encode --test-card 32x32 --frames 1
check revision-without-gen1 2 "$vexo" encode --test-card 32x32 --frames 1 --revision k -o "$dir/x.vx2"
check bad-revision 2 "$vexo" encode --test-card 32x32 --frames 1 --gen1 --revision j -o "$dir/x.vxo"
check gen1-bitrate 2 "$vexo" encode --test-card 32x32 --frames 1 --gen1 --bitrate 1M -o "$dir/x.vxo"
check gen1-slices 2 "$vexo" encode --test-card 32x32 --frames 1 --gen1 --slices 1 -o "$dir/x.vxo"

finish
