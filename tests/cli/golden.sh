#!/usr/bin/env bash
# The texts of the command line that are fixed byte for byte (help, usage, error reports),
# compared whole against one expected file per case under tests/cli/golden/.
#
# A case file starts with optional "setup: SHELL-COMMAND" lines (run in this script, after the
# stand-in tools are reset to succeed), then the command line "kitbag ARGS" (shell words; $T
# is the test's scratch directory), then what it must produce: "exit N", "--- stdout", the
# standard output, "--- stderr", the standard error, "--- calls", the calls of the stand-in
# tools (tests/lib/standin.sh) in order. $T in the output is written as $T, and the time of a
# log line ("Warn  | 2025-10-21T14:03:09 | ...") as TIME. A stream that does not end in a
# newline is followed by the line "\ no newline at end".
#
# The command line "kitbag_manpage" runs the man page generator instead; of its page only the
# outline is compared: every section heading, and NAME, COMMANDS and OPTIONS whole (the rest
# names this build's version and endpoints).
#
# After an intended change of a text, rewrite the expected files from the binary's output and
# review the diff:
#   KITBAG_GOLDEN_UPDATE=1 ctest --preset dev -R cli_golden
. "$(dirname "$0")/../lib/assert.sh"
. "$(dirname "$0")/../lib/standin.sh"

dir=$(cd "$(dirname "$0")/golden" && pwd)
update=${KITBAG_GOLDEN_UPDATE:-}
if [ -n "$update" ] && [ "${CI:-}" = true ]; then
  fail "KITBAG_GOLDEN_UPDATE is set under CI=true: the expected files are not rewritten there"
  finish
fi

# stream FILE: FILE's bytes with the scratch directory written as $T and log lines' times as
# TIME, closed by a newline.
stream() {
  local t
  t=$(printf '%s' "$T" | sed 's/[][\.*^$|]/\\&/g')
  sed -e "s|$t|\$T|g" \
    -e 's/^\(Debug\|Info \|Warn \) | [0-9]\{4\}-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9] | /\1 | TIME | /' \
    "$1"
  [ ! -s "$1" ] || [ -z "$(tail -c 1 "$1")" ] || printf '\n\\ no newline at end\n'
}

shopt -s nullglob
cases=("$dir"/*.txt)
[ ${#cases[@]} -gt 0 ] || fail "no case files in $dir"
for file in "${cases[@]}"; do
  name=$(basename "$file" .txt)
  header=()
  found=
  while IFS= read -r line; do
    header+=("$line")
    case "$line" in
      "setup: "*) ;;
      "kitbag "* | kitbag | kitbag_manpage) found=1 && break ;;
      *) break ;;
    esac
  done <"$file"
  if [ -z "$found" ]; then
    fail "$name: a case file starts with setup: lines, then the kitbag command line"
    continue
  fi
  cmdline=${header[-1]#kitbag}
  program=$KITBAG
  if [ "${header[-1]}" = kitbag_manpage ]; then
    program=${KITBAG_MANPAGE:?KITBAG_MANPAGE must name the man page generator}
    cmdline=
  fi
  rm -rf "$T/case"
  mkdir "$T/case"
  standin_tools_ok
  : >"$T/calls"
  for line in "${header[@]}"; do
    case "$line" in "setup: "*) eval "${line#setup: }" ;; esac
  done
  eval "args=($cmdline)"
  # shellcheck disable=SC2154 # set by the eval above
  env "PATH=$STANDIN_BIN" /usr/bin/timeout -k 5 120 "$program" "${args[@]}" \
    >"$T/out" 2>"$T/err" </dev/null
  status=$?
  if [ "$program" = "${KITBAG_MANPAGE:-}" ]; then
    awk '/^\.SH / { section = $2; print; next }
      section == "NAME" || section == "COMMANDS" || section == "OPTIONS"' "$T/out" >"$T/outline"
    mv "$T/outline" "$T/out"
  fi
  {
    printf '%s\n' "${header[@]}"
    printf 'exit %d\n--- stdout\n' "$status"
    stream "$T/out"
    printf -- '--- stderr\n'
    stream "$T/err"
    printf -- '--- calls\n'
    stream "$T/calls"
  } >"$T/got"
  if [ -n "$update" ]; then
    cmp -s "$T/got" "$file" || { cp "$T/got" "$file" && echo "golden: rewrote $name"; }
    continue
  fi
  expect_true "$name: output differs from tests/cli/golden/$name.txt:
$(diff -u "$file" "$T/got" | head -40)" cmp -s "$file" "$T/got"
done
finish
