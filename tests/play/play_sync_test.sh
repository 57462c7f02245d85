#!/usr/bin/env bash
# Audio/video sync of `vexo play`, measured: a 20-second movie flashes white for one frame every
# second and clicks in its audio at the same moments. It plays headless, recorded through the
# WAV-file device, once straight through and once with a pause and a seek; every recorded click
# must lie within one frame time of its white frame's due time on the playback clock (the player
# logs it beside the moment the frame was shown; pauses and seeks move it).
# A machine too busy to keep up makes the player skip frames, and a skipped frame's sound is
# dropped with its picture: for up to a second afterwards (the sound queued ahead) the two differ
# by the skipped time. Such a run measures the machine, not the sync: it is run again (three tries
# at most), and the test reports itself skipped (77) when no run kept up.
set -u
vexo=$1
command -v python3 >/dev/null || { echo "python3 is missing: the sync test needs it"; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export SDL_VIDEODRIVER=dummy

python3 - "$dir" <<'PY'
import math, struct, sys, wave
d = sys.argv[1]
w, h, fps, seconds, rate = 64, 48, 30, 20, 48000
with open(d + "/flash.y4m", "wb") as f:
    f.write(b"YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg\n" % (w, h, fps))
    for k in range(fps * seconds):
        y = 235 if k % fps == 0 else 16
        f.write(b"FRAME\n" + bytes([y]) * (w * h) + bytes([128]) * (w * h // 2))
samples = bytearray(rate * seconds * 4)
for s in range(seconds):
    for i in range(240):  # a 5 ms click of 4 kHz at each whole second
        v = int(20000 * math.sin(2 * math.pi * 4000 * i / rate))
        struct.pack_into("<hh", samples, 4 * (s * rate + i), v, v)
out = wave.open(d + "/click.wav", "wb")
out.setnchannels(2); out.setsampwidth(2); out.setframerate(rate); out.writeframes(bytes(samples)); out.close()
PY
"$vexo" encode "$dir/flash.y4m" --audio "$dir/click.wav" --keyint 30 -o "$dir/sync.vx2" >/dev/null 2>&1 ||
  { echo "FAIL: cannot encode the sync movie"; exit 1; }

failures=0
unmeasured=0
measure() {  # measure NAME KEYS
  local name=$1 keys=$2 try
  for try in 1 2 3; do
    measure_once "$name" "$keys" && return
    [ "$try" = 3 ] || echo "  $name: frames were skipped (the machine is busy): once more"
  done
  echo "  $name: frames were skipped in every try: not measured"
  unmeasured=$((unmeasured + 1))
}
measure_once() {  # measure_once NAME KEYS; returns 1 when the player skipped frames
  local name=$1 keys=$2
  if ! "$vexo" play "$dir/sync.vx2" --record "$dir/$name.wav" --frame-log "$dir/$name.log" --seconds 21 \
       ${keys:+--keys "$keys"} >"$dir/$name.out" 2>&1; then
    echo "FAIL $name: vexo play failed"; sed 's/^/    /' "$dir/$name.out"; failures=$((failures + 1)); return
  fi
  sed 's/^/    /' "$dir/$name.out"
  grep -q "^frames skipped: 0$" "$dir/$name.out" || return 1
  python3 - "$dir/$name.wav" "$dir/$name.log" "$name" <<'PY' || failures=$((failures + 1))
import sys, wave
wav, log, name = sys.argv[1:4]
fps, period_ms = 30, 10.0  # the WAV device mixes 10 ms periods: a period is heard as it ends
frame_ms = 1000.0 / fps
r = wave.open(wav); rate = r.getframerate(); data = r.readframes(r.getnframes())
left = [int.from_bytes(data[i:i + 2], "little", signed=True) for i in range(0, len(data), 4)]
clicks, last = [], -rate
for i, v in enumerate(left):
    if abs(v) > 8000 and i - last > rate // 4:
        clicks.append(i * 1000.0 / rate + period_ms)
    if abs(v) > 8000:
        last = i
shown, due = [], []  # of each white frame, in milliseconds since the device started
for line in open(log):
    frame, shown_ms, due_ms = line.split()
    if (int(frame) - 1) % fps == 0:
        shown.append(float(shown_ms))
        due.append(float(due_ms))
def offsets(flashes):  # click minus flash, for the click nearest each flash
    return [min(clicks, key=lambda c: abs(c - f)) - f if clicks else float("inf") for f in flashes]
def figures(label, o):
    a = [abs(x) for x in o] or [0.0]
    return "click minus %s: mean |%.1f| ms, max |%.1f| ms, mean %+.1f ms" % (label, sum(a) / len(a), max(a), sum(o) / max(1, len(o)))
to_due, to_shown = offsets(due), offsets(shown)
unmatched = [c for c in clicks if not due or min(abs(c - f) for f in due) > frame_ms]
bad = [o for o in to_due if abs(o) > frame_ms]
print("  %s: %d flashes, %d clicks (limit %.1f ms)" % (name, len(due), len(clicks), frame_ms))
print("    " + figures("due", to_due))
print("    " + figures("shown", to_shown))
ok = len(due) >= 15 and not bad and not unmatched
if not ok:
    print("FAIL %s: %d flashes off their due time by more than a frame, %d clicks without a flash" % (name, len(bad), len(unmatched)))
    print("  due (ms):   ", " ".join("%.0f" % f for f in due))
    print("  shown (ms): ", " ".join("%.0f" % f for f in shown))
    print("  clicks (ms):", " ".join("%.0f" % c for c in clicks))
sys.exit(0 if ok else 1)
PY
  return 0
}
measure straight ""
measure pause-seek "4500:space,5500:space,9200:right"

echo "$(( 2 - failures - unmeasured )) passed, $failures failed, $unmeasured not measured"
[ "$failures" = 0 ] || exit 1
[ "$unmeasured" = 0 ] || exit 77
