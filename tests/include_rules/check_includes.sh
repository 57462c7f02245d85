#!/usr/bin/env bash
# Include rules: which rooms of the tree a file may include from. Every quoted include of a file
# under src/, tools/, bench/ and fuzz/ is checked against the table below; an include that its
# room does not allow fails the check, with the file, the line and the rule. Includes of the
# public header (vexo.h), of the standard library and of system headers are always allowed, and
# a room may always include its own files. No file reaches into another folder with "../".
#
#   check_includes.sh <source root>
set -euo pipefail
root=${1:-$(dirname "$0")/../..}
cd "$root"

# room -> what it may include besides itself (a folder, or one file of a folder).
declare -A allowed=(
  [src/platform]=""
  [src/runtime]="platform"
  [src/io]="runtime platform"
  [src/video2]="runtime"
  [src/video1]="runtime"
  [src/audio]="runtime"
  [src/pixels]="runtime"
  [src/sound]="runtime platform"
  [src/async]="runtime platform"
  [src/subtitles]="runtime io/os_file.h"
  [src/core]="runtime platform io video2 video1 audio sound pixels async subtitles data"
  [src/encoder]="runtime video2 video1 audio core/container.h"
  [src/gpu_reference]="runtime video2"
  [src/gpu_shaders]="runtime video2 gpu_reference"
  [tools]="encoder gpu_reference gpu_shaders core/container.h core/movie.h core/skip_decision.h platform/audio_engine.h"
  [bench]="runtime io video2 video1 audio pixels sound async subtitles core encoder gpu_reference gpu_shaders support"
  [fuzz]="runtime io video2 video1 audio pixels sound async subtitles core encoder gpu_reference gpu_shaders support"
  [tests]="*"
)

failures=0
report() {
  echo "$1:$2: includes \"$3\": $4" >&2
  failures=$((failures + 1))
}

for room in "${!allowed[@]}"; do
  [ -d "$room" ] || continue
  own=${room#src/}
  while IFS= read -r match; do
    file=${match%%:*}
    rest=${match#*:}
    line=${rest%%:*}
    target=$(sed -E 's/.*#include[[:space:]]*"([^"]+)".*/\1/' <<<"$rest")
    case "$target" in
      ../*|*/../*) report "$file" "$line" "$target" "reaches into another folder through ../"; continue ;;
      vexo.h) continue ;;
    esac
    # A plain name is a file of the same folder (tools/, bench/ and fuzz/ keep theirs flat).
    [[ "$target" == */* ]] || continue
    top=${target%%/*}
    [ "$top" = "$own" ] && continue
    [ "${allowed[$room]}" = "*" ] && continue
    ok=0
    for rule in ${allowed[$room]}; do
      if [ "$rule" = "$top" ] || [ "$rule" = "$target" ]; then ok=1; break; fi
    done
    [ $ok = 1 ] || report "$file" "$line" "$target" "${room} may include only: ${allowed[$room]:-nothing outside itself}"
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$room" --include='*.h' --include='*.cpp' --include='*.c' || true)
done

if [ $failures -ne 0 ]; then
  echo "$failures include(s) break the rules in tests/include_rules/check_includes.sh" >&2
  exit 1
fi
echo "include rules hold"
