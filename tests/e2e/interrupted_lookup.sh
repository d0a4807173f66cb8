#!/usr/bin/env bash
# An interrupt while the artifact host's name is being looked up ends kitbag at once: with the
# host in no hosts file and a name server that takes every query and never answers, SIGINT or
# SIGTERM ends `kitbag make binaries` with exit status 1 and an error report long before the
# resolver's own timeout (30 s here) would have.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../simnet/simnet.sh"
. "$here/../simnet/artifacts.sh"
simnet_needs python3
simnet_enter "$@"
. "$here/../lib/assert.sh"

simnet_init
host=$(simnet_artifacts_host_of "$KITBAG") || {
  fail "kitbag does not log its download address"
  finish
}
case "$host" in
  *[!0-9.]*) ;;
  *)
    fail "the artifact host $host is an address: kitbag looks up no name"
    finish
    ;;
esac

# A name server on 127.0.0.1:53 that marks the first query it takes and answers none.
printf 'nameserver 127.0.0.1\noptions timeout:30 attempts:1\n' >"$SIMNET_DIR/etc/resolv.conf"
python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
open(sys.argv[1] + "/listening", "w").close()
while True:
    s.recv(4096)
    open(sys.argv[1] + "/asked", "w").close()
' "$T" &
dns=$!
stop_at_exit "$dns" TERM
wait_until 10 test -e "$T/listening" || fail "the name server did not start"

# ended PID: kitbag has exited (or is a zombie not reaped yet).
ended() {
  [ -e "/proc/$1" ] || return 0
  [ "$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)" = Z ]
}

for sig in INT TERM; do
  rm -f "$T/asked"
  NO_COLOR=1 "$KITBAG" make binaries --disable-dependency-check --dir "$T/b" \
    >"$T/out" 2>"$T/err" </dev/null &
  pid=$!
  stop_at_exit "$pid"
  if ! wait_until 10 test -e "$T/asked"; then
    fail "SIG$sig: kitbag never asked the name server"
    kill -9 "$pid"
  else
    kill -s "$sig" "$pid"
    # Far below the resolver's timeout, with room for a loaded machine.
    wait_until 5 ended "$pid" || fail "SIG$sig: kitbag still running 5 s after the signal"
  fi
  kill -9 "$pid" 2>/dev/null
  wait "$pid"
  status=$?
  expect_status 1 "SIG$sig during the name lookup"
  expect_prefix "$(cat "$T/err")" "Error: failed to download: " "SIG$sig report"
  expect_contains "$(first_line "$(cat "$T/err")")" "context canceled" "SIG$sig report"
  expect_contains "$(cat "$T/out")" "❌ 下载并解压二进制文件失败" "SIG$sig log"
  expect_not_contains "$(cat "$T/out")" "✅" "SIG$sig log"
done
finish
