# shellcheck shell=bash
# The one way a test waits for something: a bounded poll. Free of side effects, so that
# tests/simnet/simnet.sh can use it without tests/lib/assert.sh.
#   wait_until 10 test -s "$T/docker.pid"   # until the file has content, at most 10 s
#   wait_until 20 ! simnet_alive "$pid"     # until the process has ended, at most 20 s

# wait_until SECONDS [!] CMD...: runs CMD in this shell every tenth of a second until it
# succeeds (with "!": until it fails). Returns 1 once SECONDS (whole seconds) have passed
# or ten tries a second have been made, whichever comes first, however long CMD takes.
wait_until() {
  local seconds=$1 want=0 got tries deadline
  shift
  if [ "${1:-}" = "!" ]; then
    want=1
    shift
  fi
  tries=$((seconds * 10))
  deadline=$((${EPOCHREALTIME//[!0-9]/} + seconds * 1000000))
  while :; do
    if "$@"; then got=0; else got=1; fi
    [ "$got" = "$want" ] && return 0
    tries=$((tries - 1))
    if [ "$tries" -le 0 ] || [ "${EPOCHREALTIME//[!0-9]/}" -ge "$deadline" ]; then
      return 1
    fi
    sleep 0.1
  done
}
