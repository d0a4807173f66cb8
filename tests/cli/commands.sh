#!/usr/bin/env bash
# Black-box tests of the command line: the tree, flags, hooks and their effects on the bundle
# directory and the output streams, with stand-in wget, tar and docker executables on a private
# PATH, and first the stand-ins themselves. The fixed texts (help, usage, error reports) are
# compared whole by golden.sh.
. "$(dirname "$0")/../lib/assert.sh"
. "$(dirname "$0")/../lib/standin.sh"
. "$(dirname "$0")/../lib/command_tree.sh"

P="PATH=$STANDIN_BIN"
B="$T/bundle"
NC="NO_COLOR=1"

# The stand-ins themselves, found on the PATH that the tests give kitbag: a row is a stand-in's
# body, the exit status and output it ends with, and the line it leaves in $STANDIN_ERRORS.
for row in \
  "uses-a-tool|ls -d \"\$0\"; exit 3|3|$STANDIN_BIN/uses-a-tool|" \
  "lacks-a-tool|no-such-tool-here --version; exit 0|127||stand-in lacks-a-tool (a b): no-such-tool-here --version: exit status 127" \
  "unset-variable|echo \"\$no_such_variable\"; exit 0|1||stand-in unset-variable (a b): echo \"\$no_such_variable\": exit status 1"; do
  IFS='|' read -r name body want_status want_out want_log <<<"$row"
  printf '%s\n' "$body" | standin_script "$name"
  : >"$STANDIN_ERRORS"
  got=$(env PATH="$STANDIN_BIN" "$name" a b 2>/dev/null)
  expect_eq "$?" "$want_status" "stand-in $name: exit status"
  expect_eq "$got" "$want_out" "stand-in $name: output"
  expect_eq "$(cat "$STANDIN_ERRORS")" "$want_log" "stand-in $name: what it logged"
  rm "$STANDIN_BIN/$name"
done
: >"$STANDIN_ERRORS"

# make: the hook probes the three tools in order, creates the bundle directory, prints its line.
standin_tools_ok
run_kitbag "$P" "$NC" -- make --dir "$B"
expect_status 0 "make"
expect_eq "$out" "Running make command..." "make output"
expect_eq "$(cat "$T/calls")" "wget --version
tar --version
docker info" "probes"
[ -d "$B" ] || fail "make did not create $B"
expect_not_contains "$out$err" "must stay hidden" "probe output"

# A misspelt make subcommand is a positional argument of make itself: the checks run and make
# prints its line, after a Warn line that names the word (its text: golden/make-misspelt-*.txt).
: >"$T/calls"
run_kitbag "$P" "$NC" -- make image --dir "$B"
expect_status 0 "make image"
expect_eq "$(sed -n 2p <<<"$out")" "Running make command..." "make image: the line after the Warn"
expect_contains "$(sed -n 1p <<<"$out")" '"image" is not a command of "kitbag make"' \
  "make image: the Warn line"
expect_eq "$(cat "$T/calls")" "wget --version
tar --version
docker info" "make image: probes"

# Placeholder subcommands and install.
for c in "debs|Building Debian packages..." "flannel|Building Flannel resources..." \
  "longhorn|Building Longhorn resources..." "mysql|Building MySQL resources..." \
  "redis|Building Redis resources..."; do
  run_kitbag "$P" "$NC" -- make "${c%%|*}" --dir "$B" extra words
  expect_status 0 "make ${c%%|*}"
  expect_eq "$out" "${c#*|}" "make ${c%%|*} output"
done
: >"$T/calls"
run_kitbag "$P" "$NC" -- install a b
expect_status 0 install
expect_eq "$out" "Running install command..."
expect_eq "$(cat "$T/calls")" "" "install runs no probe"

# Debug mode: the two hooks differ in the capital letter.
run_kitbag "$P" "$NC" -- --debug install
expect_status 0 "--debug install"
expect_contains "$out" "Warn  | "
expect_contains "$out" " | running in debug mode
Running install command..."
run_kitbag "$P" "$NC" -- make debs --debug --dir "$B"
expect_contains "$out" " | Running in debug mode"
expect_contains "$out" "Debug | "
expect_contains "$out" " | Running make prerun success"
run_kitbag "$P" "$NC" -- make debs --debug=false --dir "$B"
expect_eq "$out" "Building Debian packages..." "--debug=false"

# make's flags before the word make, and both value forms.
rm -rf "$B"
run_kitbag "$P" "$NC" -- --dir "$B" make debs
expect_status 0 "--dir before make"
[ -d "$B" ] || fail "--dir before make was not used"
rm -rf "$B"
run_kitbag "$P" "$NC" -- make "--dir=$B/sub" debs
[ -d "$B/sub" ] || fail "--dir=value form not used"

# A relative bundle directory is relative to the working directory.
(cd "$T" && env "$P" "$NC" "$KITBAG" make --dir ./rel/b debs >/dev/null 2>&1)
[ -d "$T/rel/b" ] || fail "relative --dir"

# Disabled check: no probes, no bundle directory.
rm -rf "$B"
: >"$T/calls"
run_kitbag "$P" "$NC" -- make --disable-dependency-check debs --dir "$B"
expect_status 0 "disabled check"
expect_contains "$out" "Info  | "
expect_contains "$out" " | Dependency check disabled
Building Debian packages..."
expect_eq "$(cat "$T/calls")" "" "probes with the check disabled"
[ -e "$B" ] && fail "bundle directory created with the check disabled"

# A failed dependency check creates no bundle directory.
standin docker 0 info 3
rm -rf "$B"
run_kitbag "$P" -- make debs --dir "$B"
expect_status 1 "failing docker info"
[ -e "$B" ] && fail "bundle directory created after a failed check"
standin_tools_ok

# A too deep bundle directory: the system's reason, nothing created.
deep=$(printf 'a/%.0s' $(seq 1 25000))
run_kitbag "$P" -- make --dir "$T/deep/$deep"
expect_status 1 "25,000-element bundle directory"
expect_contains "$err" "Error: mkdir $T/deep/a/a/a/"
expect_contains "$err" ": File name too long"
[ -e "$T/deep" ] && fail "directories made for a too deep bundle directory"

# Output that is the command's product and cannot be written fails the command; log lines
# of a make command that did its work do not.
run_full() {
  env "$P" "$NC" /usr/bin/timeout -k 5 120 "$@" >/dev/full 2>"$T/err" </dev/null
  status=$?
  err=$(cat "$T/err")
}
# Every command's help, taken from the tree, and the commands whose output is their product.
mapfile -t helps < <(command_tree | sed 's/^kitbag *//; s/$/ --help/')
expect_true "the command tree lists no commands" test ${#helps[@]} -gt 0
for args in "completion bash" "completion zsh" "--help" "${helps[@]}" "help make" \
  "install" "completion __complete make b"; do
  # shellcheck disable=SC2086 # the words of one case
  run_full "$KITBAG" $args
  expect_status 1 "kitbag $args > /dev/full"
  expect_contains "$err" "Error: write /dev/stdout: No space left on device" "kitbag $args > /dev/full"
done
run_full "${KITBAG_MANPAGE:?KITBAG_MANPAGE must name the man page generator}"
expect_status 1 "man page generator > /dev/full"
expect_eq "$err" "Error: write /dev/stdout: No space left on device" "man page generator > /dev/full"
standin_tools_ok
rm -rf "$B"
run_full "$KITBAG" --debug make images --dir "$B"
expect_status 0 "make images with its log lines lost"
expect_eq "$err" "" "make images with its log lines lost"

# Colour: on a terminal the tag is coloured, piped it is not.
if command -v script >/dev/null; then
  env -u NO_COLOR "$P" TERM=xterm /usr/bin/script -qec "$KITBAG make --disable-dependency-check debs" /dev/null \
    >"$T/tty" 2>&1 </dev/null
  expect_contains "$(cat "$T/tty")" $'\e[32mInfo  \e[0m| ' "tty output"
  env "$P" TERM=xterm NO_COLOR=1 /usr/bin/script -qec "$KITBAG make --disable-dependency-check debs" /dev/null \
    >"$T/tty" 2>&1 </dev/null
  expect_not_contains "$(cat "$T/tty")" $'\e[' "tty output with NO_COLOR"
  env -u NO_COLOR "$P" TERM=dumb /usr/bin/script -qec "$KITBAG make --disable-dependency-check debs" /dev/null \
    >"$T/tty" 2>&1 </dev/null
  expect_not_contains "$(cat "$T/tty")" $'\e[' "tty output with TERM=dumb"
fi
run_kitbag "$P" TERM=xterm -- make --disable-dependency-check debs
expect_not_contains "$out" $'\e[' "piped output"

finish
