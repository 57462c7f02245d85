# The shared start of the command-line test scripts, sourced with the vexo program as its first
# argument. It sets `vexo`, a temporary folder `dir` (removed at exit) and the counters, and
# defines:
#   check NAME EXPECTED_CODE COMMAND...   runs the command, its output going to $dir/out
#   expect_output NAME TEXT               the last command's output must hold TEXT
#   finish                                prints "N passed, N failed"; fails if any check did
vexo=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
total=0
check() {
  local name=$1 want=$2; shift 2
  total=$((total + 1))
  "$@" >"$dir/out" 2>&1
  local got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL $name: exit $got, wanted $want"; sed 's/^/    /' "$dir/out"; failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}
expect_output() {
  if ! grep -qF -- "$2" "$dir/out"; then
    echo "FAIL $1: output lacks '$2'"; sed 's/^/    /' "$dir/out"; failures=$((failures + 1))
  fi
}
finish() {
  echo "$(( total - failures )) passed, $failures failed"
  [ "$failures" = 0 ]
}
