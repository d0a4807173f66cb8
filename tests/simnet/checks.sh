# shellcheck shell=bash
# Two more checks beside those of tests/lib/assert.sh (source it after that):
#   expect_true WHAT CMD...    CMD succeeds, else fail with WHAT
#   expect_false WHAT CMD...   CMD fails, else fail with WHAT
expect_true() {
  local what=$1
  shift
  _checks=$((_checks + 1))
  "$@" || fail "$what"
}
expect_false() {
  local what=$1
  shift
  _checks=$((_checks + 1))
  ! "$@" || fail "$what"
}
