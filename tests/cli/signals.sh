#!/usr/bin/env bash
# SIGINT, SIGTERM and SIGHUP cancel the work: a running probe is killed and the failure is
# reported like any other, also when standard output is a pipe that nobody reads; a signal by
# itself never ends kitbag. Signals that end kitbag by their default action take the running
# program with it. Closed standard descriptors are not reused.
. "$(dirname "$0")/../lib/assert.sh"
. "$(dirname "$0")/../lib/standin.sh"

# wait_end PID WHAT: waits at most 10 s for kitbag to end, else kills it; sets $status.
wait_end() {
  if ! wait_until 10 ended "$1"; then
    fail "$2: kitbag still running 10 s after the signal"
    kill -9 "$1" 2>/dev/null
  fi
  wait "$1"
  # shellcheck disable=SC2034 # read by expect_status
  status=$?
}

# stalled_probe: stand-ins for the dependency check whose `docker info` never ends.
stalled_probe() {
  standin wget 0
  standin tar 0
  standin_sleep docker info
  rm -f "$T/docker.pid"
}

# await_docker PID WHAT: registers kitbag's PID to be killed at exit and waits (at most 10 s)
# for the stand-in docker to write its pid; sets $child and registers it too, or fails.
await_docker() {
  stop_at_exit "$1"
  if ! wait_until 10 test -s "$T/docker.pid"; then
    fail "$2: docker never started"
    return 1
  fi
  child=$(cat "$T/docker.pid")
  stop_at_exit "$child"
}

# ended PID: no longer running.
ended() { ! kill -0 "$1" 2>/dev/null || dead "$1"; }

# dead PID: gone, or a zombie nobody has reaped yet (kitbag's orphans go to init).
dead() {
  [ -e "/proc/$1" ] || return 0
  [ "$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)" = Z ]
}

for sig in INT TERM HUP; do
  stalled_probe
  PATH="$STANDIN_BIN" NO_COLOR=1 "$KITBAG" make --dir "$T/b" >"$T/out" 2>"$T/err" </dev/null &
  pid=$!
  await_docker "$pid" "SIG$sig" || continue
  kill -s "$sig" "$pid"
  wait_end "$pid" "SIG$sig"
  err=$(cat "$T/err")
  expect_status 1 "SIG$sig"
  expect_eq "$err" "Error: docker 命令未找到: signal: killed
$(PATH="$STANDIN_BIN" "$KITBAG" make --help | sed -n '/^Usage:/,$p')" "SIG$sig report"
  dead "$child" || fail "SIG$sig: the docker child survived"
  [ -e "$T/b" ] && fail "SIG$sig: bundle directory created after the cancelled check"
done

# Started with SIGHUP ignored (nohup): a hangup changes nothing, for kitbag and for docker.
# hup_discarded PID: SIGHUP is ignored by PID and blocked by none of its threads.
hup_discarded() {
  local ignored f blocked
  ignored=$(awk '$1 == "SigIgn:" { print $2 }' "/proc/$1/status") || return 1
  [ $((0x$ignored & 1)) -eq 1 ] || return 1
  for f in /proc/"$1"/task/*/status; do
    blocked=$(awk '$1 == "SigBlk:" { print $2 }' "$f") || return 1
    [ $((0x$blocked & 1)) -eq 0 ] || return 1
  done
}
stalled_probe
(trap '' HUP && PATH="$STANDIN_BIN" exec "$KITBAG" make --dir "$T/b") >/dev/null 2>&1 </dev/null &
pid=$!
if await_docker "$pid" "ignored SIGHUP"; then
  # A signal that a process ignores and none of its threads blocks is discarded as it is
  # sent (signal(7)), so these masks decide what a hangup does, without waiting for it.
  expect_true "ignored SIGHUP: kitbag watches or takes hangups" hup_discarded "$pid"
  expect_true "ignored SIGHUP: docker watches or takes hangups" hup_discarded "$child"
  kill -HUP "$pid"
  kill -0 "$pid" 2>/dev/null || fail "ignored SIGHUP: kitbag ended"
  dead "$child" && fail "ignored SIGHUP: docker ended"
  kill -TERM "$pid"
  wait_end "$pid" "ignored SIGHUP, then SIGTERM"
  expect_status 1 "ignored SIGHUP, then SIGTERM"
fi

# Signals that kitbag leaves to their default action end it, and the running docker with it.
# (A background job of a script starts with SIGQUIT ignored; env puts every signal back.)
for sig in QUIT USR1 ALRM PIPE; do
  stalled_probe
  env --default-signal PATH="$STANDIN_BIN" "$KITBAG" make --dir "$T/b" >/dev/null 2>&1 </dev/null &
  pid=$!
  await_docker "$pid" "SIG$sig" || continue
  kill -s "$sig" "$pid"
  wait_end "$pid" "SIG$sig"
  expect_status "$((128 + $(kill -l "$sig")))" "SIG$sig"
  wait_until 10 dead "$child" || fail "SIG$sig: the docker child outlived kitbag"
done

# Standard output is a FIFO that a reader holds open and never reads, filled to the last byte.
mkfifo "$T/stuck"
exec 7<>"$T/stuck"
on_exit "exec 7>&-"
# Fills it without blocking; the Debian python3, since the stand-in below runs it on a search
# path of stand-ins only.
cat >"$T/fill.py" <<'PY'
import os, sys
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_NONBLOCK)
try:
    while True:
        os.write(fd, b"x" * 4096)
except BlockingIOError:
    pass
PY
cat >"$T/full.py" <<'PY'
import array, fcntl, os, sys, termios
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NONBLOCK)
held = array.array("i", [0])
fcntl.ioctl(fd, termios.FIONREAD, held)
sys.exit(0 if held[0] >= fcntl.fcntl(fd, fcntl.F_GETPIPE_SZ) else 1)
PY
fill_stuck() { /usr/bin/python3 "$T/fill.py" "$T/stuck"; }
# fifo_full: the FIFO holds as many bytes as it can.
fifo_full() { /usr/bin/python3 "$T/full.py" "$T/stuck"; }
drain_stuck() { timeout 5 dd if="$T/stuck" iflag=nonblock of=/dev/null bs=64k count=64 2>/dev/null; }

# The numbers of the calls that wait for room, from the C library's headers for this machine
# (poll exists only on some architectures; ppoll everywhere).
wait_calls=$(printf '#include <sys/syscall.h>\nSYS_poll SYS_ppoll\n' | cpp -P 2>/dev/null | tr -s ' ' '\n' |
  grep -E '^[0-9]+$')
[ -n "$wait_calls" ] || fail "blocked pipe: no system call numbers for poll from <sys/syscall.h>"

# Full before kitbag starts: the first log line waits for room until the cancellation.
drain_stuck
fill_stuck || fail "blocked pipe: cannot fill the FIFO"
standin_tools_ok
: >"$T/calls"
PATH="$STANDIN_BIN" NO_COLOR=1 "$KITBAG" --debug make --dir "$T/b" >"$T/stuck" 2>"$T/err" </dev/null 7>&- &
pid=$!
stop_at_exit "$pid"
# waits_for_room PID: the thread of work (the process's first) is blocked in one of those calls
# (/proc/PID/syscall names the call a blocked thread is in by its number, "running" otherwise)
# while the FIFO it writes to is still full.
waits_for_room() {
  local call
  read -r call _ <"/proc/$1/syscall" 2>/dev/null || return 1
  printf '%s\n' "$wait_calls" | grep -qx -- "$call" && fifo_full
}
wait_until 10 waits_for_room "$pid" || fail "blocked pipe: kitbag never waited for room"
kill -TERM "$pid"
wait_end "$pid" "blocked pipe"
err=$(cat "$T/err")
expect_status 1 "blocked pipe"
expect_contains "$err" "Error: wget 命令未找到: context canceled" "blocked pipe report"
expect_eq "$(cat "$T/calls")" "" "programs run after the cancellation"

# Full while docker pull runs (the stand-in fills it, and only then records its pid): the
# lines of the failure path find no room after the cancellation and are given up at once.
drain_stuck
standin_script docker <<SH
echo "docker \$*" >>'$T/calls'
case "\$1" in
  info) exit 0 ;;
  image) exit 1 ;;
  pull)
    python3 '$T/fill.py' '$T/stuck' || exit 70
    echo \$\$ >'$T/docker.pid'
    exec sleep 60 ;;
esac
exit 0
SH
rm -f "$T/docker.pid"
PATH="$STANDIN_BIN" NO_COLOR=1 "$KITBAG" --debug make images --dir "$T/b" >"$T/stuck" 2>"$T/err" \
  </dev/null 7>&- &
pid=$!
if await_docker "$pid" "pipe filled during pull"; then
  kill -TERM "$pid"
  wait_end "$pid" "pipe filled during pull"
  expect_status 1 "pipe filled during pull"
  expect_contains "$(cat "$T/err")" "Error: " "pipe filled during pull report"
  dead "$child" || fail "pipe filled during pull: docker pull survived"
fi
exec 7>&-

# Started with a standard descriptor closed: it is the null device, not the first descriptor
# kitbag opens, while docker runs.
for n in 0 1 2; do
  stalled_probe
  case $n in
    0) PATH="$STANDIN_BIN" "$KITBAG" make --dir "$T/b" >/dev/null 2>&1 <&- & ;;
    1) PATH="$STANDIN_BIN" "$KITBAG" make --dir "$T/b" >&- 2>/dev/null </dev/null & ;;
    2) PATH="$STANDIN_BIN" "$KITBAG" make --dir "$T/b" >/dev/null 2>&- </dev/null & ;;
  esac
  pid=$!
  if await_docker "$pid" "closed descriptor $n"; then
    expect_eq "$(readlink "/proc/$pid/fd/$n")" /dev/null "descriptor $n of kitbag started without it"
    kill -TERM "$pid"
    wait_end "$pid" "closed descriptor $n"
    expect_status 1 "closed descriptor $n"
  fi
done

# A signal while no external program runs does not end kitbag: the next probe fails. The
# stand-in wget leaves a helper that signals kitbag once wget has ended; the signal then finds
# kitbag between the two probes or running tar (which waits to be killed), and both end the
# same way: tar is the probe reported, and kitbag's own status is 1. The helper outlives its
# parent, so both processes it watches are named by their identities.
own_process=$(cd "$(dirname "$0")/../lib" && pwd)/own_process.sh
standin_script wget <<SH
echo "wget \$*" >>'$T/calls'
. '$own_process'
kitbag=\$(process_identity \$PPID) wget=\$(process_identity \$\$)
(
  i=0
  while process_running \$wget && [ \$i -lt 100 ]; do sleep 0.05; i=\$((i + 1)); done
  signal_process \$kitbag INT || :
) >/dev/null 2>&1 </dev/null &
echo \$! >'$T/signaller.pid'
exit 0
SH
standin_script tar <<SH
echo "tar \$*" >>'$T/calls'
echo \$\$ >'$T/tar.pid'
exec sleep 60
SH
rm -f "$T/tar.pid"
: >"$T/calls"
run_kitbag PATH="$STANDIN_BIN" -- make --dir "$T/b2"
[ -s "$T/signaller.pid" ] && stop_at_exit "$(cat "$T/signaller.pid")"
[ -s "$T/tar.pid" ] && stop_at_exit "$(cat "$T/tar.pid")"
expect_status 1 "signal between probes"
# reported_tar_cut_short: the report names tar, cancelled before it started or killed in it.
reported_tar_cut_short() {
  case $(first_line "$err") in
    "Error: tar 命令未找到: context canceled" | "Error: tar 命令未找到: signal: killed") ;;
    *) false ;;
  esac
}
expect_true "signal between probes: the report names another probe or cause: $err" \
  reported_tar_cut_short
# ran_wget_then_maybe_tar: the probes that ran are wget, then at most tar.
ran_wget_then_maybe_tar() {
  case $(cat "$T/calls") in
    "wget --version" | "wget --version"$'\n'"tar --version") ;;
    *) false ;;
  esac
}
expect_true "signal between probes: programs started: $(cat "$T/calls")" ran_wget_then_maybe_tar
# tar_gone: tar never started, or it is dead.
tar_gone() { [ ! -s "$T/tar.pid" ] || dead "$(cat "$T/tar.pid")"; }
expect_true "signal between probes: tar survived" tar_gone

# A command without external work completes despite a signal before it.
run_kitbag PATH="$STANDIN_BIN" -- make --disable-dependency-check debs
expect_status 0 "placeholder"

finish
