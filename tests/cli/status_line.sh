#!/usr/bin/env bash
# The status line of `make images` on a terminal, driven through a pseudo-terminal with a slow
# stand-in docker: what it shows, that log lines start on a clean line, that it is gone after
# exit (also after SIGINT), and that nothing changes where standard error is no terminal.
. "$(dirname "$0")/../lib/assert.sh"
. "$(dirname "$0")/../lib/standin.sh"
PTY_RUN="$(dirname "$0")/../lib/pty_run.py"

skip_unless "python3 runs the pseudo-terminal" command -v python3

# A docker whose image store is always empty; the coredns pull takes 2.5 s (its pid goes to
# $T/docker.pid), flannel's primary pull fails and its fallback's pull and tag take a while.
slow_docker() {
  standin_script docker <<SH
echo "docker \$*" >>'$T/calls'
echo 'output of docker that must stay hidden'
echo 'errors of docker that must stay hidden' >&2
case "\$*" in
  "image inspect "*) exit 1 ;;
  "pull quay.io/k0sproject/coredns:"*) echo \$\$ >'$T/docker.pid'; exec sleep 2.5 ;;
  "pull "*/ddn-k8s/*/flannel:*) exec sleep 0.6 ;;
  "pull "*/flannel:*) exit 1 ;;
  "tag "*/ddn-k8s/*/flannel:*) exec sleep 0.6 ;;
  "save -o "*/k0s.coredns.tar*) exec sleep 0.6 ;;
  "save -o "*) [ ! -e '$T/fail-save' ] || exit 21 ;;
esac
exit 0
SH
}
standin wget 0
standin tar 0
slow_docker

# on_pty NAME [pty_run options] -- ENV...: runs kitbag make images on a terminal; the findings
# of pty_run go to $T/NAME.find and $find.
on_pty() {
  local name=$1
  shift
  local opts=()
  while [ "$1" != "--" ]; do opts+=("$1"); shift; done
  shift
  rm -rf "$T/b" "$T/docker.pid"
  python3 "$PTY_RUN" --timeout 100 --raw "$T/$name.raw" "${opts[@]}" -- \
    env PATH="$STANDIN_BIN" "$@" "$KITBAG" make images --dir "$T/b" >"$T/$name.find"
  find=$(cat "$T/$name.find")
}

# expect_clean WHAT: no finding of a log line off column 0, nothing left on the line.
expect_clean() {
  expect_eq "$(grep '^problem:' "$T/$1.find" | head -5)" "" "$1: problems"
  expect_eq "$(grep '^final:' "$T/$1.find")" "final: " "$1: the line under the cursor at the end"
}

# --- what it shows ----------------------------------------------------------------------------

on_pty wide --cols 200 -- TERM=xterm
expect_contains "$find" "exit: 0" "exit status on a terminal"
expect_clean wide
expect_contains "$find" "colour: yes" "colour on a terminal"
status=$(grep '^status:' "$T/wide.find")
expect_contains "$status" \
  "status: [1/39] quay.io/k0sproject/apiserver-network-proxy-agent:v0.32.0  checking  0:00  (total 0:00)"
expect_contains "$status" "status: [3/39] quay.io/k0sproject/coredns:1.12.2  pulling  0:00  (total 0:0"
# The time keeps moving while one docker command runs.
expect_contains "$status" "status: [3/39] quay.io/k0sproject/coredns:1.12.2  pulling  0:02  (total 0:0"
expect_contains "$status" "status: [3/39] quay.io/k0sproject/coredns:1.12.2  saving  0:0"
fallback=$(printf '%s\n' "$status" | sed -n 's/^status: \[8\/39\] \([^ ]*\)  pulling the fallback  .*/\1/p' | head -n 1)
expect_contains "$fallback" "/ddn-k8s/" "fallback reference shown"
# Tagged as the row's own reference, the one the archive holds.
primary=$(tr -d '\r' <"$T/wide.raw" | sed -n 's/.*开始获取镜像: \([^ ]*\) (.*ddn-k8s.*)$/\1/p' | head -n 1)
expect_contains "$primary" "flannel" "the primary reference of the fallback row"
expect_contains "$status" "status: [8/39] $primary  tagging  0:0" "tagging the fallback"
# The log is all there, each line whole.
expect_true "not 39 whole save lines in the terminal's output" \
  test "$(tr -d '\r' <"$T/wide.raw" | grep -ac '保存到 .* 成功$')" -eq 39
expect_not_contains "$(cat "$T/wide.raw")" "must stay hidden" "docker's output"

# Every row is drawn at once, also those whose docker commands take no time at all.
for n in $(seq 1 39); do
  expect_contains "$status" "status: [$n/39] " "row $n drawn"
done

# No colour under NO_COLOR; fitted, never wrapped, on a narrow terminal, where the reference
# gives way before the row, the step and this image's time do.
on_pty narrow --cols 30 -- TERM=xterm NO_COLOR=1
expect_contains "$find" "exit: 0" "exit status on a narrow terminal"
expect_clean narrow
expect_contains "$find" "colour: no" "colour under NO_COLOR"
expect_contains "$find" "status: [3/39]   pulling  0:0" "a status line at 30 columns"

# At 80 columns every line keeps the row, the step and both times; a long reference loses its
# middle. The catalogue's longest references are all drawn, since every row is.
on_pty eighty --cols 80 -- TERM=xterm
expect_contains "$find" "exit: 0" "exit status at 80 columns"
expect_clean eighty
moving='^status: \[[0-9]+/39\] .*  (checking|pulling|pulling the fallback|tagging|saving)  [0-9]+:[0-9]{2}  \(total [0-9]+:[0-9]{2}\)$'
expect_eq "$(grep '^status:' "$T/eighty.find" | grep -vE "$moving" | head -3)" "" \
  "status lines at 80 columns without their moving parts"
longest=$(tr -d '\r' <"$T/eighty.raw" | sed -n 's/.*开始获取镜像: \([^ ]*\)$/\1/p' |
  awk '{ print length($0), $0 }' | sort -n | tail -n 1 | cut -d' ' -f2)
row=$(tr -d '\r' <"$T/eighty.raw" | sed -n 's/.*开始获取镜像: \([^ ]*\)$/\1/p' | grep -nxF "$longest" | head -n 1 | cut -d: -f1)
expect_contains "$(grep "^status: \[$row/39\] " "$T/eighty.find")" \
  "status: [$row/39] ${longest:0:8}" "the longest reference ($longest) keeps its start"
expect_contains "$(grep "^status: \[$row/39\] " "$T/eighty.find")" "…" \
  "the longest reference ($longest) loses its middle"
expect_contains "$(grep "^status: \[$row/39\] " "$T/eighty.find")" "${longest: -8}  " \
  "the longest reference ($longest) keeps its end"

# The terminal narrowed while the line shows: the rows the old line now covers are erased
# before anything else is written, so the screen holds the log and nothing else.
on_pty resized --cols 100 --resize 30 --resize-when "$T/docker.pid" -- TERM=xterm
expect_contains "$find" "exit: 0" "exit status after a resize"
expect_clean resized
expect_eq "$(grep '^screen: ' "$T/resized.find" | grep -vE '^screen: ((Info  |Debug |Warn  )\| |$)' | head -3)" "" \
  "stale rows on the screen after narrowing the terminal"
expect_contains "$find" "status: [3/39]   pulling  0:0" "the line drawn again at 30 columns"

# --- interrupted ------------------------------------------------------------------------------

for sig in INT TERM; do
  on_pty "sig$sig" --cols 80 --signal "$sig" --when "$T/docker.pid" -- TERM=xterm
  expect_contains "$find" "exit: 1" "exit status after SIG$sig"
  expect_clean "sig$sig"
  expect_contains "$(cat "$T/sig$sig.raw")" "Error: " "error report after SIG$sig"
  expect_false "SIG$sig: the docker child survived" quietly kill -0 "$(cat "$T/docker.pid")"
done

# A second signal ends kitbag at once: the line is erased and one line says why. pty_run sends
# both while kitbag is stopped, so the second is there before the first can end the run.
on_pty twice --cols 80 --signal INT,TERM --when "$T/docker.pid" -- TERM=xterm
expect_contains "$find" "exit: 1" "exit status after a second signal"
expect_clean twice
expect_contains "$(tr -d '\r' <"$T/twice.raw")" "Error: interrupted" "the last line after a second signal"
# gone PID: no such process, or only its exit status is left (it was killed, not yet reaped).
gone() {
  [ -e "/proc/$1" ] || return 0
  [ "$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)" = Z ]
}
expect_true "second signal: the docker child survived" wait_until 10 gone "$(cat "$T/docker.pid")"

# --- the log into a pipe, a file ----------------------------------------------------------------

# Standard output a pipe (| tee): the reader writes the log to the terminal behind kitbag's back,
# so no line is drawn; the terminal shows the log all the same.
for how in tee cat; do
  rm -rf "$T/b"
  to=$T/pipe.out
  [ "$how" = tee ] && to=/dev/tty
  python3 "$PTY_RUN" --cols 80 --timeout 100 --raw "$T/pipe$how.raw" -- \
    env TERM=xterm /bin/bash -c \
    'PATH="$3" "$0" make images --dir "$1" | '"$(command -v "$how")"' >"$2"; exit "${PIPESTATUS[0]}"' \
    "$KITBAG" "$T/b" "$to" "$STANDIN_BIN" >"$T/pipe$how.find"
  expect_contains "$(cat "$T/pipe$how.find")" "exit: 0" "| $how"
  expect_clean "pipe$how"
  expect_not_contains "$(cat "$T/pipe$how.find")" "status:" "status line with | $how"
  expect_false "an erase sequence with | $how" grep -aq $'\x1b\\[K' "$T/pipe$how.raw"
done
expect_true "the log through the pipe" grep -q '保存到 .*app.network-agent.tar 成功$' "$T/pipe.out"

# Standard output a file: nothing copies it back, so the line is drawn; the file is the log.
on_pty tofile --cols 80 --stdout "$T/tofile.out" -- TERM=xterm
expect_contains "$find" "exit: 0" "> file"
expect_clean tofile
expect_contains "$find" "status: [3/39] quay.io/k0sproject/coredns:1.12.2  pulling  0:0" \
  "status line with > file"
expect_false "control bytes in the log file" grep -aq $'[\r\x1b]' "$T/tofile.out"

# --- no terminal on standard error ------------------------------------------------------------

# Timestamps as T, carriage returns of the terminal's line endings and colour codes removed.
normalise() { sed -E 's/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}/T/' | tr -d '\r'; }

# Files and pipes: exactly the log lines, no byte of a status line, standard error empty.
run_kitbag "PATH=$STANDIN_BIN" TERM=xterm -- make images --dir "$T/b"
expect_status 0 "make images into files"
expect_eq "$err" "" "stderr into a file"
expect_false "control bytes in stdout written to a file" grep -aq $'[\r\x1b]' "$T/out"
expect_eq "$(grep -avcE '^(Info  |Debug |Warn  )\| [0-9T:-]{19} \| ' "$T/out")" 0 \
  "lines that are no log lines"
# The terminal saw the same log, and the status line besides.
expect_eq "$(sed -E 's/\r\x1b\[K//g; s/\r[^\r\n]*\x1b\[K//g; s/\x1b\[[0-9]+m//g' "$T/wide.raw" |
  normalise)" "$(normalise <"$T/out")" "the log on a terminal and in a file"

# Standard output on the terminal, standard error not: colour as ever, no status line.
for where in file null; do
  target="$T/stderr.$where"
  [ "$where" = null ] && target=/dev/null
  on_pty "err$where" --cols 80 --stderr "$target" -- TERM=xterm
  expect_contains "$find" "exit: 0" "2> $where"
  expect_not_contains "$find" "status:" "status line with 2> $where"
  expect_contains "$find" "colour: yes" "log colour with 2> $where"
  expect_false "an erase sequence with 2> $where" grep -aq $'\x1b\\[K' "$T/err$where.raw"
  [ "$where" = file ] && expect_eq "$(cat "$target")" "" "stderr in a file"
  expect_eq "$(sed -E 's/\x1b\[[0-9]+m//g' "$T/err$where.raw" | normalise)" \
    "$(normalise <"$T/out")" "the log with 2> $where"
done

# TERM=dumb: a terminal, but no status line and no colour.
on_pty dumb --cols 80 -- TERM=dumb
expect_contains "$find" "exit: 0" "TERM=dumb"
expect_not_contains "$find" "status:" "status line under TERM=dumb"
expect_contains "$find" "colour: no" "colour under TERM=dumb"
expect_eq "$(normalise <"$T/dumb.raw")" "$(normalise <"$T/out")" "the log under TERM=dumb"

# A failure: the error report is exactly what it is without a terminal.
touch "$T/fail-save"
run_kitbag "PATH=$STANDIN_BIN" TERM=xterm -- make images --dir "$T/b"
expect_status 1 "failing save into files"
expect_eq "$err" "Error: exit status 21
$(PATH="$STANDIN_BIN" "$KITBAG" make images --help | sed -n '/^Usage:/,$p')" "error report in a file"
on_pty failing --cols 80 -- TERM=xterm
expect_contains "$find" "exit: 1" "failing save on a terminal"
expect_clean failing
expect_contains "$(tr -d '\r' <"$T/failing.raw")" "$err" "error report on a terminal"

# --- rows that are always pulled ----------------------------------------------------------------

# alpine (row 21) and the product's own services (rows 32-39) inspect nothing: from their first
# draw they say what they do.
for n in 21 $(seq 32 39); do
  row=$(grep "^status: \[$n/39\] " "$T/wide.find")
  expect_contains "$row" "  pulling  " "row $n drawn pulling"
  expect_not_contains "$row" "  checking  " "row $n starts in its first step"
done

finish
