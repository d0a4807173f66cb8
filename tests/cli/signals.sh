#!/usr/bin/env bash
# SIGINT and SIGTERM cancel the work: a running probe is killed and the failure is reported
# like any other; a signal by itself never ends kitbag.
. "$(dirname "$0")/../lib/assert.sh"
. "$(dirname "$0")/../lib/standin.sh"

# wait_for COND_CMD: polls a condition for at most 10 s.
wait_for() {
  local i
  for i in $(seq 1 100); do
    eval "$1" && return 0
    sleep 0.1
  done
  return 1
}

for sig in INT TERM; do
  standin wget 0
  standin tar 0
  standin_sleep docker info
  rm -f "$T/docker.pid"
  PATH="$STANDIN_BIN" NO_COLOR=1 "$KITBAG" make --dir "$T/b" >"$T/out" 2>"$T/err" </dev/null &
  pid=$!
  on_exit "kill -9 $pid 2>/dev/null"
  if ! wait_for '[ -s "$T/docker.pid" ]'; then
    fail "SIG$sig: docker info never started"
    continue
  fi
  child=$(cat "$T/docker.pid")
  kill -s "$sig" "$pid"
  wait_for '! kill -0 $pid 2>/dev/null' || fail "SIG$sig: kitbag still running 10 s after the signal"
  wait "$pid"
  status=$?
  err=$(cat "$T/err")
  expect_status 1 "SIG$sig"
  expect_eq "$err" "Error: docker 命令未找到: signal: killed
$(PATH="$STANDIN_BIN" "$KITBAG" make --help | sed -n '/^Usage:/,$p')" "SIG$sig report"
  kill -0 "$child" 2>/dev/null && fail "SIG$sig: the docker child survived"
  [ -e "$T/b" ] && fail "SIG$sig: bundle directory created after the cancelled check"
done

# A signal while no external program runs does not end kitbag: the next probe fails at once.
cat >"$STANDIN_BIN/wget" <<SH
#!/bin/sh
echo "wget \$*" >>'$T/calls'
kill -INT \$PPID
exit 0
SH
chmod +x "$STANDIN_BIN/wget"
standin tar 0
: >"$T/calls"
run_kitbag PATH="$STANDIN_BIN" -- make --dir "$T/b2"
expect_status 1 "signal between probes"
expect_contains "$err" "Error: tar 命令未找到: context canceled"
expect_eq "$(cat "$T/calls")" "wget --version" "programs started after the signal"

# A command without external work completes despite a signal before it.
run_kitbag PATH="$STANDIN_BIN" -- make --disable-dependency-check debs
expect_status 0 "placeholder"

finish
