#!/usr/bin/env bash
# `kitbag make binaries` under a file-size limit (prlimit), against the artifact repository of
# the simulated internet: the write past the limit fails with EFBIG and is reported as any
# failed write of the extraction, with exit status 1, instead of the limit's signal ending
# kitbag without a word. Under small descriptor limits an archive of many small files comes out
# whole: the files held for closing together never take the descriptor the next entry needs.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../simnet/simnet.sh"
. "$here/../simnet/artifacts.sh"
simnet_needs nginx prlimit
simnet_enter "$@"
. "$here/../lib/assert.sh"

simnet_init
unset SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE
host=$(simnet_artifacts_host_of "$KITBAG") || {
  fail "kitbag does not log its download address"
  finish
}

# An 8 MiB executable after a small file, written by GNU tar.
mkdir -p "$T/tree/bin"
printf 'v1\n' >"$T/tree/VERSION"
head -c $((8 * 1024 * 1024)) /dev/urandom >"$T/tree/bin/kubelet"
tar --format=gnu -C "$T/tree" -cf "$T/k8s.tar" VERSION bin
simnet_artifacts_start "$host" "$T/k8s.tar"

bin="$T/b/dependency/bin"
NO_COLOR=1 /usr/bin/timeout -k 5 120 /usr/bin/prlimit --fsize=1048576 \
  "$KITBAG" make binaries --dir "$T/b" --disable-dependency-check >"$T/out" 2>"$T/err" </dev/null
status=$?
err=$(cat "$T/err")
expect_status 1 "make binaries under --fsize=1048576"
expect_prefix "$err" \
  "Error: failed to extract tar: failed to write file $bin/bin/kubelet: " "report"
expect_contains "$(first_line "$err")" ": File too large" "report"
# What fitted stays, as after any failed write: the small file whole, the large one cut at the
# limit.
expect_eq "$(cat "$bin/VERSION")" "v1" "the file before the large one"
expect_eq "$(stat -c %s "$bin/bin/kubelet")" 1048576 "the large file's size"

# The same on a terminal, the archive sent slowly enough for the status line to be drawn: the
# report starts on a clean line and the status line is gone when kitbag has ended.
rm -rf "$T/b"
simnet_artifacts_start --rate 2m "$host" "$T/k8s.tar"
python3 "$here/../lib/pty_run.py" --cols 100 --timeout 100 --raw "$T/pty.raw" -- \
  env TERM=xterm /usr/bin/prlimit --fsize=1048576 \
  "$KITBAG" make binaries --dir "$T/b" --disable-dependency-check >"$T/pty.find"
find=$(cat "$T/pty.find")
expect_contains "$find" "exit: 1" "make binaries on a terminal under --fsize=1048576"
expect_contains "$find" "status: k8s-bin.tar  " "the status line while the archive arrives"
expect_eq "$(grep '^problem:' "$T/pty.find" | head -5)" "" "problems on the terminal"
expect_eq "$(grep '^final:' "$T/pty.find")" "final: " "the line at the end"
expect_contains "$(tr -d '\r' <"$T/pty.raw")" \
  "Error: failed to extract tar: failed to write file $bin/bin/kubelet: " "the report on the terminal"


# 10,000 small files in one directory, written by GNU tar, under descriptor limits from just
# above what kitbag holds before it extracts (about 10) to a few dozen.
mkdir -p "$T/many/bin"
python3 - "$T/many/bin" <<'PY'
import sys
for f in range(10000):
    with open(f"{sys.argv[1]}/f{f}", "w") as out:
        out.write(f"{f}\n")
PY
tar --format=gnu -C "$T/many" -cf "$T/many.tar" bin
simnet_artifacts_start "$host" "$T/many.tar"
limits=(12 13 16 32 64)
if [ "${KITBAG_SANITIZED:-}" = 1 ]; then
  # A sanitizer's own checks need descriptors beyond kitbag's (UBSan's check of a helper
  # thread's state was seen to fail under 16).
  echo "descriptor limits 12, 13 and 16: on the optimised build only (this one is sanitized)"
  limits=(32 64)
fi
# Only the standard descriptors reach kitbag, as from a shell under `ulimit -n`, whatever the
# test runner leaves open.
standard_fds_only() {
  local fd
  for fd in $(ls "/proc/$BASHPID/fd"); do
    if [ "$fd" -gt 2 ] && [ "$fd" -ne 255 ]; then eval "exec $fd>&-"; fi
  done
  exec "$@"
}
for nofile in "${limits[@]}"; do
  what="make binaries of 10,000 files under --nofile=$nofile"
  (NO_COLOR=1 standard_fds_only /usr/bin/timeout -k 5 120 /usr/bin/prlimit --nofile="$nofile" \
    "$KITBAG" make binaries --dir "$T/n$nofile" --disable-dependency-check) \
    >"$T/out" 2>"$T/err" </dev/null
  status=$?
  err=$(cat "$T/err")
  expect_status 0 "$what"
  expect_eq "$(diff -r "$T/many" "$T/n$nofile/dependency/bin" 2>&1 | head -3)" "" "$what: the tree"
  rm -rf "$T/n$nofile"
done

finish
