#!/usr/bin/env bash
# A fast kernel file is compiled for a newer instruction set than the rest of the library. Any
# function of ours that such a file emits as a weak (shared) symbol may be the copy the linker
# keeps for every caller, plain code included, and then runs on a processor without that
# instruction set. The files are built again without optimisation (where nothing is inlined) and
# none of them may define such a symbol: shared helpers live in an anonymous namespace per file
# or are force-inlined.
#
#   check_weak_symbols.sh <folder of the unoptimised objects>
set -euo pipefail
dir=$1
count=0
failures=0
while IFS= read -r object; do
  count=$((count + 1))
  while IFS= read -r symbol; do
    echo "$(basename "$object"): weak function $symbol" >&2
    failures=$((failures + 1))
  done < <(nm -C --defined-only "$object" | awk '$2 == "W" || $2 == "V" { $1 = ""; $2 = ""; sub(/^  /, ""); print }' |
           grep -E '^vexo::' | grep -v '^vexo::k' || true)
done < <(find "$dir" -name '*.o')
if [ "$count" -eq 0 ]; then
  echo "no objects under $dir" >&2
  exit 1
fi
if [ "$failures" -ne 0 ]; then
  echo "$failures weak function(s) in fast kernel files" >&2
  exit 1
fi
echo "$count fast kernel files define no shared functions"
