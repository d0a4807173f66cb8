#!/usr/bin/env bash
# kitbag under resource limits set by prlimit: a descriptor, process, file-size, address-space
# or data limit gives "Error: …" and exit status 1 (or a run that goes on, where only log lines
# are lost), never an abort or a silent death, and no program kitbag started outlives it. Rows
# for an ordinary user run under a throw-away uid, since the process limit does not bind root.
. "$(dirname "$0")/../lib/assert.sh"

skip_unless "needs root to run rows under a throw-away uid (setpriv)" test "$(id -u)" -eq 0
skip_unless "setpriv and prlimit are installed (util-linux)" command -v setpriv prlimit

# A uid that no account has and no process runs under, so its process count is kitbag's own.
user=
for candidate in $(seq 61000 61099); do
  getent passwd "$candidate" >/dev/null && continue
  pgrep -U "$candidate" >/dev/null && continue
  user=$candidate
  break
done
[ -n "$user" ] || {
  fail "no free uid in 61000-61099"
  finish
}
chmod 0755 "$T"
# The throw-away uid runs a copy of kitbag from here: the clone, and the build tree in it, may
# sit under a directory that only its owner may enter. The libraries it loads are the system's.
mkdir -p "$T/exe"
install -m 0755 "$KITBAG" "$T/exe/kitbag"
AS_USER=(/usr/bin/setpriv --reuid="$user" --regid="$user" --clear-groups)
skip_unless "uid $user can enter $T to run kitbag there (TMPDIR open to other users)" \
  "${AS_USER[@]}" test -x "$T/exe/kitbag"

# Stand-ins that write nothing of their own, so that the file-size limit, which they inherit,
# reaches only what a row means it to: `docker save -o FILE` creates FILE empty.
BIN="$T/bin"
mkdir -p "$BIN"
for tool in wget tar; do printf '#!/bin/sh\nexit 0\n' >"$BIN/$tool"; done
cat >"$BIN/docker" <<'SH'
#!/bin/sh
[ "$1" = save ] && : >"$3"
exit 0
SH
# The same, but the save writes 8 KiB: under a smaller limit the default SIGXFSZ ends it.
mkdir -p "$T/bigsave"
cp "$BIN/wget" "$BIN/tar" "$T/bigsave/"
cat >"$T/bigsave/docker" <<'SH'
#!/bin/sh
[ "$1" = save ] && exec /usr/bin/head -c 8192 /dev/zero >"$3"
exit 0
SH
chmod 0755 "$BIN"/* "$T"/bigsave/*

# members_gone PGID: no live process is left in the process group (zombies waiting for init
# to reap them are gone as far as anyone can tell).
members_gone() {
  local p
  for p in $(pgrep -g "$1"); do
    [ "$(sed 's/.*) //' "/proc/$p/stat" 2>/dev/null | cut -d' ' -f1)" = Z ] || return 1
  done
  return 0
}

# limited WHO LIMIT [ENV=VALUE...] -- ARGS...: runs kitbag with the prlimit option LIMIT, as
# root or as the throw-away user, in a process group of its own (timeout makes one) so that any
# program it leaves behind is found; sets $status, $out, $err. WHO=user also runs it in a
# directory of that user's, from the copy of kitbag.
limited() {
  local who=$1 limit=$2 envs=() as=() program=$KITBAG pid
  shift 2
  while [ "$1" != "--" ]; do envs+=("$1"); shift; done
  shift
  rm -rf "$T/run"
  mkdir -p "$T/run"
  if [ "$who" = user ]; then
    chown "$user:$user" "$T/run"
    as=("${AS_USER[@]}")
    program=$T/exe/kitbag
  fi
  # Only the standard descriptors: the descriptor limit counts from the lowest free one.
  (
    for fd in /proc/self/fd/*; do
      fd=${fd##*/}
      [ "$fd" -gt 2 ] && eval "exec $fd>&-"
    done
    cd "$T/run" && exec /usr/bin/timeout -k 5 120 "${as[@]}" env "${envs[@]}" \
      /usr/bin/prlimit "$limit" "$program" "$@"
  ) >"$T/out" 2>"$T/err" </dev/null &
  pid=$!
  wait "$pid"
  status=$?
  out=$(cat "$T/out")
  err=$(cat "$T/err")
  expect_true "prlimit $limit $*: a process of kitbag's group outlived it" \
    wait_until 10 members_gone "$pid"
}

# Without LeakSanitizer, which checks from a thread of its own, where one is refused.
NOLEAK="ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
DEBS=(make --disable-dependency-check --dir "$T/run/b" debs)

# who | limit | environment | expected exit status | expected first line of stderr | command
rows=(
  "root|--nofile=4|PATH=$BIN|1|Error: failed to start the signal watcher: signalfd: Too many open files|${DEBS[*]}"
  "root|--nofile=5|PATH=$BIN|1|Error: failed to start the signal watcher: eventfd: Too many open files|${DEBS[*]}"
  "user|--nproc=1|$NOLEAK|1|Error: failed to start the signal watcher: thread: Resource temporarily unavailable|${DEBS[*]}"
  "user|--nproc=2|PATH=$BIN|1|Error: wget 命令未找到: exec $BIN/wget: Resource temporarily unavailable|make --dir $T/run/b debs"
  "root|--fsize=1000|PATH=$T/bigsave|1|Error: signal: file size limit exceeded|make --dir $T/run/b images"
  "user|--fsize=1000|PATH=$T/bigsave|1|Error: signal: file size limit exceeded|make --dir $T/run/b images"
)
for row in "${rows[@]}"; do
  IFS='|' read -r who limit envs want_status want_err cmd <<<"$row"
  # shellcheck disable=SC2086 # the environment and the command are lists of words
  limited "$who" "$limit" $envs -- $cmd
  expect_status "$want_status" "$who prlimit $limit $cmd"
  expect_eq "$(first_line "$err")" "$want_err" "$who prlimit $limit $cmd: first line of stderr"
done

# The file-size limit on the log: the lines past it are lost and the run goes on, as under a
# full disk; the log holds exactly what fits, and every archive is made.
for who in root user; do
  limited "$who" --fsize=2000 PATH="$BIN" NO_COLOR=1 -- make --dir "$T/run/b" images
  expect_status 0 "$who prlimit --fsize=2000 make images > log"
  expect_eq "$err" "" "$who prlimit --fsize=2000 make images: stderr"
  expect_eq "$(stat -c %s "$T/out")" 2000 "$who prlimit --fsize=2000 make images: log size"
  expect_eq "$(find "$T/run/b/dependency/image" -name '*.tar' | wc -l)" 39 \
    "$who prlimit --fsize=2000 make images: archives"
done

# Address-space and data limits, swept across the range where the binary's libraries, its
# watcher thread's stack and its first allocations stop fitting. Each limit either stops the
# dynamic loader before kitbag runs, or gives "Error: …" and exit status 1, or lets the command
# succeed; the watcher's thread is refused somewhere in the range. A sanitizer build reserves
# terabytes of address space at start-up, so these rows run on the optimised build (./dev test
# runs every test there too).
sweep() {
  local option=$1 from=$2 to=$3 kib outcome thread=0
  for kib in $(seq "$from" 250 "$to"); do
    limited root "--$option=$((kib * 1024))" -- "${DEBS[@]}"
    if [ "$status" -eq 127 ] && grep -q -e 'error while loading shared libraries' \
      -e 'cannot allocate TLS' "$T/err"; then
      outcome=loader
    elif [ "$status" -eq 1 ] && grep -q '^Error: ' "$T/err"; then
      outcome=error
      grep -q '^Error: failed to start the signal watcher: thread: ' "$T/err" && thread=1
    elif [ "$status" -eq 0 ] && [ "$out" != "${out%Building Debian packages...}" ]; then
      outcome=ok
    else
      outcome="status $status, stderr: $err"
    fi
    case "$outcome" in
      loader | error | ok) ;;
      *) fail "prlimit --$option=${kib}KiB: $outcome" ;;
    esac
  done
  expect_eq "$thread" 1 "prlimit --$option from $from to $to KiB: the watcher's thread refused"
}
if [ "${KITBAG_SANITIZED:-}" = 1 ]; then
  echo "address-space and data rows: on the optimised build only (this one is sanitized)"
else
  sweep as 16000 40000
  sweep data 500 16000
  # Room for kitbag's own descriptors but not for the pipe that starts a program. (A sanitizer
  # build fails here inside its own checks, which need a descriptor of their own.)
  limited root --nofile=6 PATH="$BIN" -- make --dir "$T/run/b" debs
  expect_status 1 "prlimit --nofile=6 make debs"
  expect_eq "$(first_line "$err")" "Error: wget 命令未找到: exec $BIN/wget: Too many open files" \
    "prlimit --nofile=6 make debs: first line of stderr"
fi

finish
