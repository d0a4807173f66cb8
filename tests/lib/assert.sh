# shellcheck shell=bash
# Shared helpers for the black-box tests of the kitbag binary. Source it from a test script:
#   . "$(dirname "$0")/../lib/assert.sh"
# Each test script gets a private temporary directory ($T) removed on every exit, and runs
# kitbag through `run_kitbag`, which captures the exit status, stdout and stderr. Every check
# goes through an expect_* function (or `fail`), which counts it; `finish` prints the count.
# Each expect_* returns non-zero when its check failed, so a script can skip what depends on it.
# Waiting is tests/lib/wait.sh's `wait_until`, and signalling a process the script started is
# tests/lib/own_process.sh's, both loaded with this file.
set -u
# shellcheck source-path=SCRIPTDIR source=wait.sh
. "$(dirname "${BASH_SOURCE[0]}")/wait.sh"
# shellcheck source-path=SCRIPTDIR source=own_process.sh
. "$(dirname "${BASH_SOURCE[0]}")/own_process.sh"

KITBAG=${KITBAG:?KITBAG must name the kitbag binary}
# Without its own directory a script would write its stand-ins and trees under / instead.
T=$(mktemp -d "${TMPDIR:-/tmp}/kitbag-test.XXXXXX") && [ -n "$T" ] || {
  echo "FAIL: cannot make a temporary directory under ${TMPDIR:-/tmp}" >&2
  exit 1
}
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

# fail WHAT: a check that failed, found by the script itself.
fail() {
  _checks=$((_checks + 1))
  _failed "$@"
}

# _failed WHAT: the failure of a check that is already counted.
_failed() {
  _failures=$((_failures + 1))
  printf 'FAIL: %s\n' "$*" >&2
  return 1
}

# run_kitbag [ENV=VALUE...] -- ARGS...: runs kitbag with a timeout, sets $status, $out, $err.
run_kitbag() {
  local envs=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do envs+=("$1"); shift; done
  [ "${1:-}" = "--" ] && shift
  env "${envs[@]}" /usr/bin/timeout -k 5 120 "$KITBAG" "$@" >"$T/out" 2>"$T/err" </dev/null
  status=$?
  # shellcheck disable=SC2034 # read by the scripts
  out=$(cat "$T/out")
  err=$(cat "$T/err")
}

expect_status() {
  _checks=$((_checks + 1))
  [ "$status" -eq "$1" ] || _failed "${2:-command}: exit status $status, want $1; stderr: $err"
}

# expect_contains HAYSTACK NEEDLE [WHAT]
expect_contains() {
  _checks=$((_checks + 1))
  case "$1" in *"$2"*) ;; *) _failed "${3:-output} lacks [$2]; got: $1" ;; esac
}

expect_not_contains() {
  _checks=$((_checks + 1))
  case "$1" in *"$2"*) _failed "${3:-output} has unwanted [$2]; got: $1" ;; esac
}

expect_eq() {
  _checks=$((_checks + 1))
  [ "$1" = "$2" ] || _failed "${3:-value}: got [$1], want [$2]"
}

# first_line TEXT
first_line() { printf '%s\n' "$1" | head -n 1; }

# expect_prefix TEXT PREFIX [WHAT]: the first line of TEXT begins with PREFIX.
expect_prefix() {
  _checks=$((_checks + 1))
  case "$(first_line "$1")" in
    "$2"*) ;;
    *) _failed "${3:-output}: the first line does not begin with [$2]; got: $1" ;;
  esac
}

# expect_true WHAT CMD...: CMD (run in this shell) succeeds, else fail with WHAT. Redirections
# written after the call apply to the report too: silence CMD with `quietly` instead.
expect_true() {
  local what=$1
  shift
  _checks=$((_checks + 1))
  "$@" || _failed "$what"
}

# expect_false WHAT CMD...: CMD fails, else fail with WHAT.
expect_false() {
  local what=$1
  shift
  _checks=$((_checks + 1))
  ! "$@" || _failed "$what"
}

# quietly CMD...: CMD with its standard output and error discarded.
quietly() { "$@" >/dev/null 2>&1; }

# expect_empty_dir DIR WHAT: DIR exists and holds nothing.
expect_empty_dir() {
  _checks=$((_checks + 1))
  if [ ! -d "$1" ]; then
    _failed "$2: $1 is missing"
  elif [ -n "$(find "$1" -mindepth 1 | head -3)" ]; then
    _failed "$2: $1 is not empty: $(find "$1" -mindepth 1 | head -3)"
  fi
}

# tree_manifest DIR [MASK]: one line per entry below DIR, sorted by path: type, permission
# bits ANDed with MASK (octal, default 07777), and the SHA-256 of a file's content or the text
# of a link.
tree_manifest() {
  local dir=$1 mask=${2:-07777} p m
  (
    cd "$dir" || exit 1
    find . -mindepth 1 | LC_ALL=C sort | while IFS= read -r p; do
      if [ -L "$p" ]; then
        printf '%s\tlink\t%s\n' "$p" "$(readlink "$p")"
      else
        m=$(printf '%o' $((0$(stat -c %a "$p") & mask)))
        if [ -d "$p" ]; then
          printf '%s\tdir\t%s\n' "$p" "$m"
        elif [ -f "$p" ]; then
          printf '%s\tfile\t%s\t%s\n' "$p" "$m" "$(sha256sum <"$p" | cut -d' ' -f1)"
        else
          printf '%s\tother\n' "$p"
        fi
      fi
    done
  )
}

# expect_tree MANIFEST DIR WHAT: DIR holds exactly the tree that the file MANIFEST (written by
# tree_manifest) describes, with all of its permission bits (set-user-ID and the like) compared.
expect_tree() {
  local got
  _checks=$((_checks + 1))
  got=$(tree_manifest "$2")
  if [ "$got" != "$(cat "$1")" ]; then
    _failed "$3: the tree in $2 differs from the one wanted:
$(diff <(cat "$1") <(printf '%s\n' "$got") | head -20)"
  fi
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

# Ends the script: prints the plain summary line and exits non-zero on any failure, a stand-in
# that failed by itself (tests/lib/standin.sh) included.
finish() {
  if [ -s "${STANDIN_ERRORS:-}" ]; then
    fail "stand-ins failed by themselves: $(cat "$STANDIN_ERRORS")"
  fi
  if [ "$_failures" -eq 0 ]; then
    echo "$_checks passed, 0 failed"
    exit 0
  fi
  echo "$((_checks - _failures)) passed, $_failures failed"
  exit 1
}
