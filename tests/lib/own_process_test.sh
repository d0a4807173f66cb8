#!/usr/bin/env bash
# tests/lib/own_process.sh against a PID that the kernel has handed to another process: in a PID
# namespace of its own the script ends a process, has the next one get the same PID (through
# ns_last_pid), and checks that the first one's identity reaches neither that process nor its
# exit-time stop, while the new process's own identity still signals it. Needs root for the
# namespace and ns_last_pid; elsewhere it skips (77), never under CI=true.
if [ "${OWN_PROCESS_INSIDE:-}" != 1 ]; then
  why=$(unshare --pid --fork --mount-proc true 2>&1) || {
    if [ "${CI:-}" = true ]; then
      echo "FAIL: no PID namespace under CI: $why" >&2
      exit 1
    fi
    echo "SKIP: no PID namespace: $why"
    exit 77
  }
  OWN_PROCESS_INSIDE=1 exec unshare --pid --fork --mount-proc --kill-child=SIGKILL -- bash "$0"
fi
KITBAG=${KITBAG:-unused}
. "$(dirname "$0")/assert.sh"

# Start times count clock ticks since boot, so two processes started within one tick share one.
# A PID comes back only after the kernel has handed out all the others, which takes far longer
# than a tick; here, where it comes back at once, the new process waits for the next tick.
tick=$(getconf CLK_TCK)
# later_tick START: the clock (since boot, in ticks) has passed START.
later_tick() {
  local up
  read -r up _ </proc/uptime
  up=${up/./}
  [ $((10#$up * tick / 100)) -gt "$1" ]
}

# started_with_pid PID: starts `sleep` with exactly that PID (free by now); its PID goes to $new.
started_with_pid() {
  echo $(($1 - 1)) >/proc/sys/kernel/ns_last_pid || return 1
  sleep 1000 &
  new=$!
  stop_at_exit "$new"
  [ "$new" = "$1" ]
}

sleep 1000 &
old=$!
old_id=$(process_identity "$old")
# A script that registers the ended process's stop at its exit now, and exits on a line from
# the FIFO: once the PID has gone to another process.
mkfifo "$T/exit"
KITBAG=unused bash -c '. "$0"; stop_at_exit "$1" TERM; : >"$3"; read -r _ <"$2"' \
  "$(dirname "$0")/assert.sh" "$old" "$T/exit" "$T/registered" &
registrar=$!
stop_at_exit "$registrar"
wait_until 10 test -e "$T/registered" || fail "the script did not register its stop"
expect_true "no identity for a running process" test -n "$old_id"
expect_true "the identity does not run" process_running "$old_id"
kill -KILL "$old"
wait "$old" 2>/dev/null
wait_until 10 later_tick "${old_id#*:}" || fail "the clock did not pass the ended process's start"
expect_false "the identity of a reaped process runs" process_running "$old_id"

if expect_true "the next process did not get PID $old" started_with_pid "$old"; then
  expect_true "the reused PID does not run" kill -0 "$new"
  expect_false "the reused PID's process taken for the ended one" process_running "$old_id"
  expect_false "the ended process's identity signalled the reused PID" signal_process "$old_id" TERM
  echo >"$T/exit"
  wait "$registrar"
  new_id=$(process_identity "$new")
  expect_true "the exit-time stop of the ended process reached the one with its PID" \
    process_running "$new_id"
  expect_true "its own identity did not signal the new process" signal_process "$new_id" TERM
  wait "$new"
  expect_eq "$?" 143 "the new process's end"
fi

finish
