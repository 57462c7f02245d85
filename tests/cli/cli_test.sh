#!/usr/bin/env bash
# The vexo command line as a script sees it: outputs, messages and exit codes.
set -u
source "$(dirname "$0")/../support/script_checks.sh" "$1"

check missing-file 1 "$vexo" info "$dir/missing.vx2"
expect_output missing-file "Error opening file."
head -c 100 /dev/urandom >"$dir/garbage.vx2"
check garbage-file 1 "$vexo" info "$dir/garbage.vx2"
expect_output garbage-file "Not a Vexo file."
check no-command 2 "$vexo"
check bad-option 2 "$vexo" info --no-such-option x

check encode 0 "$vexo" encode --test-card 160x96 --frames 6 -o "$dir/card.vx2"
check info 0 "$vexo" info "$dir/card.vx2"
expect_output info "160 x 96"
expect_output info "frames:      6"
check decode-png 0 "$vexo" decode "$dir/card.vx2" --format png -o "$dir/png"
[ "$(ls "$dir/png" | wc -l)" = 6 ] || { echo "FAIL decode-png: wanted 6 images"; failures=$((failures + 1)); }
check decode-y4m 0 "$vexo" decode "$dir/card.vx2" -o "$dir/card.y4m" --threads 2
header=$(head -c 100 "$dir/card.y4m" | head -n 1)
size=$(stat -c %s "$dir/card.y4m")
want=$(( ${#header} + 1 + 6 * (6 + 160 * 96 + 2 * 80 * 48) ))
[ "$size" = "$want" ] || { echo "FAIL decode-y4m: $size bytes, wanted $want"; failures=$((failures + 1)); }
check decode-range 0 "$vexo" decode "$dir/card.vx2" --format rgba --frames 2:3 -o "$dir/two.rgba"
[ "$(stat -c %s "$dir/two.rgba")" = $((2 * 160 * 96 * 4)) ] || { echo "FAIL decode-range: size"; failures=$((failures + 1)); }
check decode-bad-range 2 "$vexo" decode "$dir/card.vx2" --frames 5:9
# poke FILE OFFSET WORD: stores a little-endian 32-bit word into the file.
poke() {
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($3 & 255)) $(($3 >> 8 & 255)) $(($3 >> 16 & 255)) $(($3 >> 24 & 255)))" |
    dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
# Frame numbers that do not fit are refused, not truncated; so are signs and junk.
for range in 4294967297:4294967298 -1 1:-2 +2 2:x 99999999999999999999999; do
  check "decode-range-$range" 2 "$vexo" decode "$dir/card.vx2" --frames "$range" -o "$dir/range.y4m"
done
[ -e "$dir/range.y4m" ] && { echo "FAIL decode-range: output written"; failures=$((failures + 1)); }
# Frames the library refuses fail the command with their number and leave no output: neither a
# partial file nor a temporary one, and an older file of the same name stays as it was. Frame 4's
# video flags are cleared (its packet starts at index entry 3, after the 44-byte header and the
# card's 4-byte extra header block);
# a 4000x4000 header makes every frame of the 160x96 card refused.
cp "$dir/card.vx2" "$dir/frame4.vx2"
poke "$dir/frame4.vx2" "$(( $(od -An -tu4 -j $((48 + 3 * 4)) -N4 "$dir/card.vx2") & ~3 ))" 0
cp "$dir/card.vx2" "$dir/huge.vx2"
poke "$dir/huge.vx2" 20 4000
poke "$dir/huge.vx2" 24 4000
mkdir "$dir/refused"
for format in y4m rgba png; do
  for movie in frame4 huge; do
    name=refused-$movie-$format
    echo old >"$dir/refused/out"
    check "$name" 1 "$vexo" decode "$dir/$movie.vx2" --format "$format" -o "$dir/refused/out$([ $format = png ] && echo s)"
    [ $movie = frame4 ] && expect_output "$name" "frame 4 could not be decoded"
    [ $movie = huge ] && expect_output "$name" "frame 1 could not be decoded"
    echo old | cmp -s - "$dir/refused/out" || { echo "FAIL $name: older output changed"; failures=$((failures + 1)); }
    [ "$(find "$dir/refused" -type f | wc -l)" = 1 ] ||
      { echo "FAIL $name: files left:"; find "$dir/refused" -type f; failures=$((failures + 1)); }
  done
done
# An output larger than the disk's free space is refused before anything is written.
check encode-many 0 "$vexo" encode --test-card 64x64 --frames 60 -o "$dir/many.vx2"
poke "$dir/many.vx2" 20 32767
poke "$dir/many.vx2" 24 32767
if [ "$(df -B1 --output=avail "$dir" | tail -1)" -lt $((60 * 32767 * 32767 * 4)) ]; then
  check decode-no-space 1 "$vexo" decode "$dir/many.vx2" --format rgba -o "$dir/many.rgba"
  expect_output decode-no-space "are free there"
fi
check decode-track-negative 2 "$vexo" decode "$dir/card.vx2" --wav "$dir/a.wav" --track -1
check decode-track-too-large 2 "$vexo" decode "$dir/card.vx2" --wav "$dir/a.wav" --track 4294967297
check decode-no-audio 1 "$vexo" decode "$dir/card.vx2" --wav "$dir/a.wav"
expect_output decode-no-audio "no audio tracks"
# Audio: a WAV file muxed as two tracks, then track ID 1 decoded back to WAV of the same length.
if command -v python3 >/dev/null; then
  python3 -c "
import wave, struct, math
w = wave.open('$dir/tone.wav', 'wb'); w.setnchannels(2); w.setsampwidth(2); w.setframerate(22050)
w.writeframes(b''.join(struct.pack('<hh', int(8000 * math.sin(i / 7.0)), int(5000 * math.sin(i / 3.0))) for i in range(4410)))
w.close()"
  check encode-audio 0 "$vexo" encode --test-card 96x64 --frames 6 --audio "$dir/tone.wav" --audio "$dir/tone.wav" -o "$dir/av.vx2"
  check info-audio 0 "$vexo" info "$dir/av.vx2"
  expect_output info-audio "track 1: ID 1, 22050 Hz, stereo"
  check decode-wav 0 "$vexo" decode "$dir/av.vx2" --wav "$dir/out.wav" --track 1
  # 6 frames at 30 fps = 0.2 s = 4410 sample frames of 4 bytes after a 44-byte header; frame
  # boundaries fall on 16-byte units of the sample stream, so up to 3 sample frames go.
  wav_size=$(stat -c %s "$dir/out.wav")
  [ "$wav_size" -le $((44 + 4410 * 4)) ] && [ "$wav_size" -ge $((44 + 4407 * 4)) ] ||
    { echo "FAIL decode-wav: $wav_size bytes"; failures=$((failures + 1)); }
  check decode-wav-bad-track 1 "$vexo" decode "$dir/av.vx2" --wav "$dir/out.wav" --track 7
fi
# Subtitles: the cues due at each frame of the 6-frame card (30 fps: frame f is at f * 33 ms).
printf '1\r\n00:00:00,050 --> 00:00:00,120\r\nFirst\r\nline two\r\n\r\n2\r\n00:00:00,100 --> 00:00:00,300\r\nSecond\r\n' >"$dir/card.srt"
check subtitles 0 "$vexo" subtitles "$dir/card.vx2" "$dir/card.srt"
expect_output subtitles "2 cues, 6 frames"
expect_output subtitles "frame 2  00:00:00,066  cue 0  [00:00:00,050 --> 00:00:00,120]  First | line two"
expect_output subtitles "frame 3  00:00:00,100  cue 1  [00:00:00,100 --> 00:00:00,300]  Second"
[ "$(grep -c '^frame' "$dir/out")" = 6 ] || { echo "FAIL subtitles: wanted 6 due cues"; failures=$((failures + 1)); }
printf '\xff\xfe1\x00\n\x00' >"$dir/wide.srt"; head -c 40 /dev/zero >>"$dir/wide.srt"
check subtitles-utf16 1 "$vexo" subtitles "$dir/card.vx2" "$dir/wide.srt"
expect_output subtitles-utf16 "Error: UTF16 subtitles not supported."
check subtitles-missing 1 "$vexo" subtitles "$dir/card.vx2" "$dir/missing.srt"
expect_output subtitles-missing "Error opening file."
check subtitles-usage 2 "$vexo" subtitles "$dir/card.vx2"
check bench 0 "$vexo" bench "$dir/card.vx2"
expect_output bench "frames/s"
check bench-async 0 "$vexo" bench "$dir/card.vx2" --async 3 --passes 2
expect_output bench-async "3 decode threads"
check bench-async-range 2 "$vexo" bench "$dir/card.vx2" --async 8
check bench-async-and-threads 2 "$vexo" bench "$dir/card.vx2" --async 2 --threads 2
check bench-slices 0 "$vexo" bench "$dir/card.vx2" --slices
expect_output bench-slices "share of the decoding time"
check bench-slices-and-threads 2 "$vexo" bench "$dir/card.vx2" --slices --threads 2

# First-generation movies go through info, decode and bench like second-generation ones.
check gen1-encode 0 "$vexo" encode --test-card 104x56 --frames 4 --gen1 -o "$dir/card.vxo"
check gen1-info 0 "$vexo" info "$dir/card.vxo"
expect_output gen1-info "first generation, revision i (VXOi)"
check gen1-decode-png 0 "$vexo" decode "$dir/card.vxo" --format png -o "$dir/png1"
[ "$(ls "$dir/png1" | wc -l)" = 4 ] || { echo "FAIL gen1-decode-png: wanted 4 images"; failures=$((failures + 1)); }
check gen1-decode-y4m 0 "$vexo" decode "$dir/card.vxo" -o "$dir/card1.y4m" --threads 2
check gen1-bench 0 "$vexo" bench "$dir/card.vxo" --threads 2
expect_output gen1-bench "frames/s"
# The built-in logo, decoded from the library's memory.
check logo-png 0 "$vexo" logo --png "$dir/logo.png"
[ -s "$dir/logo.png" ] || { echo "FAIL logo-png: no image"; failures=$((failures + 1)); }
check logo-usage 2 "$vexo" logo

finish
