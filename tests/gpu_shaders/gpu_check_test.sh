#!/usr/bin/env bash
# vexo gpu-check on small movies made by vexo encode (alpha, several slices, a frame size that is
# not a multiple of 32): GPU data mode through the public calls, the reference shaders and the
# CPU reconstruction must equal pixel-mode decoding. Exit 77 (skipped) when the machine has no
# OpenGL 4.3 device. Two of the movies are decoded in slice ranges on two threads.
set -u
vexo=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
skipped=0
run() {  # run NAME CHECK-OPTIONS ENCODE-OPTIONS...
  local name=$1 check=$2; shift 2
  if ! "$vexo" encode "$@" -o "$dir/$name.vx2" >"$dir/out" 2>&1; then
    echo "FAIL $name: encode"; cat "$dir/out"; exit 1
  fi
  "$vexo" gpu-check $check "$dir/$name.vx2" >"$dir/out" 2>&1
  local code=$?
  case $code in
    0) echo "ok   $name: $(head -1 "$dir/out")" ;;
    77) echo "skip $name: $(cat "$dir/out" | tail -2)"; skipped=1 ;;
    *) echo "FAIL $name (exit $code)"; sed 's/^/    /' "$dir/out"; exit 1 ;;
  esac
}
run alpha "" --test-card 96x80 --test-card-alpha --frames 14 --keyint 8
run slices "--threads 2" --test-card 96x208 --frames 6 --slices 3
run odd "--threads 2" --test-card 70x50 --frames 6 --test-card-alpha
[ "$skipped" = 1 ] && exit 77
exit 0
