# Shared helpers for the black-box tests of the kitbag binary. Source it from a test script:
#   . "$(dirname "$0")/../lib/assert.sh"
# Each test script gets a private temporary directory ($T) removed on every exit, and runs
# kitbag through `run_kitbag`, which captures the exit status, stdout and stderr.
set -u

KITBAG=${KITBAG:?KITBAG must name the kitbag binary}
T=$(mktemp -d "${TMPDIR:-/tmp}/kitbag-test.XXXXXX")
_cleanups=()
_failures=0
_checks=0

# Registers a command to run when the script exits (last registered runs first).
on_exit() { _cleanups=("$*" "${_cleanups[@]}"); }
_run_cleanups() {
  local c
  for c in "${_cleanups[@]}"; do eval "$c" || true; done
  rm -rf "$T"
}
trap _run_cleanups EXIT

fail() {
  _failures=$((_failures + 1))
  printf 'FAIL: %s\n' "$*" >&2
}

# run_kitbag [ENV=VALUE...] -- ARGS...: runs kitbag with a timeout, sets $status, $out, $err.
run_kitbag() {
  local envs=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do envs+=("$1"); shift; done
  [ "${1:-}" = "--" ] && shift
  env "${envs[@]}" /usr/bin/timeout -k 5 120 "$KITBAG" "$@" >"$T/out" 2>"$T/err" </dev/null
  status=$?
  out=$(cat "$T/out")
  err=$(cat "$T/err")
}

expect_status() {
  _checks=$((_checks + 1))
  [ "$status" -eq "$1" ] || fail "${2:-command}: exit status $status, want $1; stderr: $err"
}

# expect_contains HAYSTACK NEEDLE [WHAT]
expect_contains() {
  _checks=$((_checks + 1))
  case "$1" in *"$2"*) ;; *) fail "${3:-output} lacks [$2]; got: $1" ;; esac
}

expect_not_contains() {
  _checks=$((_checks + 1))
  case "$1" in *"$2"*) fail "${3:-output} has unwanted [$2]; got: $1" ;; esac
}

expect_eq() {
  _checks=$((_checks + 1))
  [ "$1" = "$2" ] || fail "${3:-value}: got [$1], want [$2]"
}

# Skips the script (exit 77, which ctest reports as skipped) outside CI; under CI=true a
# missing precondition is a failure.
skip_unless() {
  local reason=$1
  shift
  if ! "$@" >/dev/null 2>&1; then
    if [ "${CI:-}" = "true" ]; then
      fail "precondition failed under CI: $reason"
      finish
    fi
    echo "SKIP: $reason"
    exit 77
  fi
}

# Ends the script: prints the plain summary line and exits non-zero on any failure.
finish() {
  if [ "$_failures" -eq 0 ]; then
    echo "$_checks passed, 0 failed"
    exit 0
  fi
  echo "$((_checks - _failures)) passed, $_failures failed"
  exit 1
}
