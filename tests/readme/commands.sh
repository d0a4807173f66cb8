#!/usr/bin/env bash
# Every command that README.md shows in an sh code block, run as an operator would type it
# (only /srv, /etc and the home directory are moved under the test's own directory), or named
# below with the test of its own that runs it. A README command in neither list fails, so the
# README cannot show a command that nothing runs.
#   tests/readme/commands.sh      (run by ./dev test after the release build; needs root)
root=$(cd "$(dirname "$0")/../.." && pwd)
# The short ./dev test of check_dev_test_jobs ends with this script too; there it only records
# that it ran, and how.
if [ -n "${KITBAG_README_SHORT_RUN:-}" ]; then
  echo "tests/readme/commands.sh KITBAG_DEV_TEST=${KITBAG_DEV_TEST:-}" >>"$KITBAG_README_SHORT_RUN"
  exit 0
fi
build=$root/build/release
KITBAG=${KITBAG:-$build/src/kitbag}
. "$root/tests/lib/assert.sh"
. "$root/tests/lib/standin.sh"

skip_unless "needs root: the demo and the benchmarks make namespaces of their own" \
  test "$(id -u)" -eq 0
skip_unless "needs the release build in $build" test -x "$KITBAG"
# kitbag on the search path, as installed.
mkdir -p "$T/kbin"
ln -s "$KITBAG" "$T/kbin/kitbag"

# covered_by COMMAND: the check below that runs COMMAND, or ctest:NAME for the test of its own.
covered_by() {
  case "$1" in
    "./dev demo") echo check_demo ;;
    "./dev shell") echo check_shell ;;
    "./dev test" | "ctest --preset release") echo check_inside_dev_test ;;
    "CMAKE_BUILD_PARALLEL_LEVEL="*" ./dev test") echo check_dev_test_jobs ;;
    "./dev run make --help" | "./build/release/src/kitbag --help") echo check_help ;;
    "./dev bench") echo check_bench ;;
    "./dev package") echo check_package ;;
    "kitbag make images --dir /srv/bundle") echo ctest:e2e_images ;;
    "kitbag make bin --dir /srv/bundle" | "kitbag make bin --insecure-skip-verify")
      echo ctest:e2e_binaries ;;
    "kitbag make --dir /srv/bundle" | "kitbag --debug make debs" | \
      "kitbag make --disable-dependency-check debs" | "kitbag help make")
      echo check_example ;;
    "source <(kitbag completion bash)" | \
      "kitbag completion bash > /etc/bash_completion.d/kitbag" | \
      'kitbag completion zsh > "${fpath[1]}/_kitbag"' | \
      "kitbag completion fish > ~/.config/fish/completions/kitbag.fish")
      echo check_completion ;;
    # No PowerShell in Debian: its test checks the generated script.
    "kitbag completion powershell | Out-String | Invoke-Expression") echo ctest:cli_completion ;;
    # Installing on this host would change it: the package test installs into a fresh root.
    "sudo apt-get install ./build/release/kitbag_"*".deb" | "man kitbag" | \
      "sudo apt-get install man-db bash-completion")
      echo ctest:package_install ;;
    "sudo apt-get install \$(sed 's/#.*//' deps/debian-packages.txt)") echo check_package_list ;;
    "./dev package -DKITBAG_"* | "cmake --preset release"* | "cmake --build --preset release")
      echo check_in_copy ;;
    *) return 1 ;;
  esac
}

# in_root COMMAND: runs COMMAND in the source tree, sets $status, $out and $err.
in_root() {
  (cd "$root" && eval "$1") >"$T/out" 2>"$T/err" </dev/null
  status=$?
  out=$(cat "$T/out")
  err=$(cat "$T/err")
}

# The catalogue as built: one row per archive, <primary>\t<fallback>\t<archive>\t<force>.
catalogue() { "$build/tests/image_catalogue_dump"; }

# repo_tag REF: REF as docker save records it (Docker Hub's host and library/ left out).
repo_tag() {
  local ref=${1#docker.io/}
  echo "${ref#library/}"
}

check_demo() {
  local dir=$T/demo-bundle rows n=0 primary file tags
  in_root "$1 \"$dir\""
  expect_status 0 "$1" || return
  expect_contains "$out" "demo: done: " "$1"
  rows=$(catalogue)
  expect_eq "$(find "$dir/dependency/image" -type f | wc -l)" "$(printf '%s\n' "$rows" | wc -l)" \
    "$1: archives in dependency/image"
  while IFS=$'\t' read -r primary _ file _; do
    n=$((n + 1))
    tags=$(tar -xOf "$dir/dependency/image/$file" manifest.json 2>/dev/null |
      jq -r '.[].RepoTags[]?' 2>/dev/null)
    expect_true "$1: $file does not hold $primary (tags: $tags)" \
      grep -qxF "$(repo_tag "$primary")" <<<"$tags"
  done <<<"$rows"
  expect_eq "$n" 39 "$1: catalogue rows"
  # The shape of the tree the demo serves; the demo itself compares every byte.
  expect_eq "$(stat -c %F:%s "$dir/dependency/bin/bin/k0s")" "regular file:$((24 << 20))" \
    "$1: bin/k0s"
  expect_eq "$(readlink "$dir/dependency/bin/cni/bin/k0s")" ../../bin/k0s "$1: link cni/bin/k0s"
  expect_eq "$(stat -c %a "$dir/dependency/bin/etc/k0s/token")" 600 "$1: mode of etc/k0s/token"
  expect_eq "$(cat "$dir/dependency/bin/文档/说明.txt")" "安装说明：先运行 bin/k0s install controller。" \
    "$1: 文档/说明.txt"
}

# The shell of the simulated internet, fed its commands on standard input as a script would:
# kitbag (this release build) on PATH, the bundle directory in $BUNDLE, and the daemon, a
# registry and the artifact repository answering; the shell's exit status is the script's.
check_shell() {
  local dir=$T/shell-bundle ref
  ref=$(catalogue | head -n 1 | cut -f1)
  # shellcheck disable=SC2016 # expanded by the shell inside
  (cd "$root" && printf '%s\n' 'readlink -f "$(command -v kitbag)"' 'echo "$BUNDLE"' \
    'kitbag make --dir "$BUNDLE" 2>&1' "docker pull -q $ref" \
    'kitbag make binaries --dir "$BUNDLE" >/dev/null && test -f "$BUNDLE/dependency/bin/bin/k0s" && echo binaries' \
    'exit 7' | eval "$1 \"$dir\"") >"$T/out" 2>"$T/err"
  status=$?
  out=$(cat "$T/out")
  err=$(cat "$T/err")
  expect_status 7 "$1: the exit status of the shell's last command"
  expect_eq "$out" "$(readlink -f "$KITBAG")
$dir
Running make command...
$ref
binaries" "$1: what the commands printed inside"
}

# ./dev test runs this script after its ctest runs, the release one among them.
check_inside_dev_test() {
  expect_eq "${KITBAG_DEV_TEST:-}" 1 "$1: this script runs outside ./dev test"
}

# ./dev test under the knob, in a short run: the builds are up to date by now, the fuzzer runs
# for a second, a stand-in ctest records its arguments and passes, and this script, which
# ./dev test runs last, only records that it ran. Both test runs take the knob as their -j.
check_dev_test_jobs() {
  local bin=$T/short-run-bin runs=$T/short-run n
  n=$(sed -n 's/^CMAKE_BUILD_PARALLEL_LEVEL=\([0-9]*\) .*/\1/p' <<<"$1")
  mkdir -p "$bin"
  standin_script ctest "$bin" <<SH
echo "ctest \$*" >>'$runs'
exit 0
SH
  : >"$runs"
  in_root "PATH=\"$bin:\$PATH\" FUZZ_SECONDS=1 KITBAG_DEV_TEST= KITBAG_README_SHORT_RUN='$runs' $1"
  expect_status 0 "$1 (short)" || return
  expect_eq "$(cat "$runs")" "ctest --preset dev -j $n --label-exclude package
ctest --preset release -j $n
tests/readme/commands.sh KITBAG_DEV_TEST=1" "$1 (short): what it ran"
}

check_help() {
  local want
  in_root "$1"
  expect_status 0 "$1"
  case "$1" in
    "./dev run make --help") want=$("$KITBAG" make --help) ;;
    *) want=$("$KITBAG" --help) ;;
  esac
  expect_eq "$out" "$want" "$1"
}

check_bench() {
  in_root "$1 --smoke"
  expect_status 0 "$1 --smoke"
  expect_contains "$out" "bench: tables and chart written to" "$1 --smoke: the archiver benchmark"
  expect_contains "$out" "kitbag's own overhead: " "$1 --smoke: the images benchmark"
  expect_not_contains "$out" "skipped" "$1 --smoke"
}

# The package the README names, for this machine's architecture.
readme_deb() {
  sed -n 's|^sudo apt-get install \./\(build/release/kitbag_[^ ]*\.deb\).*|\1|p' "$root/README.md" |
    sed "s/_[a-z0-9]*\.deb\$/_$(dpkg --print-architecture).deb/"
}

check_package() {
  rm -f "$build"/kitbag_*.deb
  in_root "$1"
  expect_status 0 "$1"
  expect_true "$1: no $(readme_deb), the package that the README installs" test -f "$root/$(readme_deb)"
}

check_package_list() {
  local cmd=${1#sudo }
  in_root "${cmd/apt-get install/apt-get install --simulate -qq}"
  expect_status 0 "$1 (simulated)"
}

# A copy of the source tree, for the commands that configure the build with other endpoints.
copy=$T/src
check_in_copy() {
  local v
  if [ ! -d "$copy" ]; then
    mkdir -p "$copy"
    git -C "$root" ls-files -z -co --exclude-standard |
      tar -C "$root" --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -C "$copy" -xf -
  fi
  (cd "$copy" && eval "$1") >"$T/out" 2>"$T/err" </dev/null
  status=$?
  err=$(cat "$T/err")
  expect_status 0 "$1" || return
  # Every value set is in the cache and, once built, in the man page's ENDPOINTS.
  for v in $(grep -o -- '-DKITBAG_[A-Z_]*=[^ ]*' <<<"$1"); do
    v=${v#-D}
    expect_true "$1: ${v%%=*} is not ${v#*=} in the cache" \
      grep -qxF "${v%%=*}:STRING=${v#*=}" "$copy/build/release/CMakeCache.txt"
    case "$1" in
      "./dev package"*)
        expect_true "$1: the man page lacks ${v#*=}" \
          zgrep -qF -- "${v#*=}" "$copy/build/release/packaging/kitbag.1.gz"
        ;;
    esac
  done
}

check_example() {
  local cmd=${1//\/srv\//$T/srv/}
  standin_tools_ok
  : >"$T/calls"
  ln -sf "$KITBAG" "$STANDIN_BIN/kitbag"
  (export PATH="$STANDIN_BIN:/usr/bin:/bin" NO_COLOR=1 && eval "$cmd") >"$T/out" 2>"$T/err" </dev/null
  status=$?
  out=$(cat "$T/out")
  err=$(cat "$T/err")
  expect_status 0 "$1"
  case "$1" in
    "kitbag make --dir /srv/bundle")
      expect_contains "$out" "Running make command..." "$1"
      expect_true "$1: no $T/srv/bundle" test -d "$T/srv/bundle"
      ;;
    "kitbag --debug make debs")
      expect_prefix "$out" "Warn " "$1"
      expect_contains "$out" "Building Debian packages..." "$1"
      ;;
    "kitbag make --disable-dependency-check debs")
      expect_eq "$(cat "$T/calls")" "" "$1: programs run"
      expect_contains "$out" "Building Debian packages..." "$1"
      ;;
    "kitbag help make") expect_eq "$out" "$("$KITBAG" make --help)" "$1" ;;
  esac
}

# completes SHELL_COMMAND: the shell completes "kitbag mak" to make after SHELL_COMMAND.
check_completion() {
  local home=$T/home cmd=${1//\/etc\//$T/etc/} got
  mkdir -p "$home/.config/fish/completions" "$T/etc/bash_completion.d" "$T/zsh"
  case "$1" in
    "source <(kitbag completion bash)" | "kitbag completion bash >"*)
      got=$(PATH="$T/kbin:$PATH" bash --norc --noprofile -c '
        . /usr/share/bash-completion/bash_completion
        eval "$1"
        [ -f "$2" ] && . "$2"
        COMP_WORDS=(kitbag mak) COMP_CWORD=1 COMP_LINE="kitbag mak" COMP_POINT=10
        "$(complete -p kitbag | sed "s/.*-F \([^ ]*\).*/\1/")" kitbag mak kitbag
        printf "%s\n" "${COMPREPLY[@]}"' _ "$cmd" "$T/etc/bash_completion.d/kitbag" 2>&1)
      ;;
    "kitbag completion zsh"*)
      got=$(PATH="$T/kbin:$PATH" zsh -fc 'fpath=("$2" $fpath); eval "$1"; autoload -Uz compinit
        compinit -u -d "$2/.zcompdump"; print -r -- $_comps[kitbag]' _ "$cmd" "$T/zsh" 2>&1)
      expect_eq "$got" _kitbag "$1: the function zsh completes kitbag with"
      return
      ;;
    "kitbag completion fish"*)
      got=$(PATH="$T/kbin:$PATH" HOME=$home fish -c "$cmd; complete -C 'kitbag mak'" 2>&1)
      ;;
  esac
  expect_contains "$got" make "$1: completions of \"kitbag mak\""
}

# ./dev names a command it does not know before its usage (exit status 2); the usage is what
# ./dev --help prints, and it lists the shell.
in_root "./dev bogus"
expect_status 2 "./dev bogus"
expect_eq "$(head -n 1 <<<"$err")" 'dev: unknown command "bogus"' "./dev bogus: the first line"
usage=$(sed 1d <<<"$err")
in_root "./dev --help"
expect_status 0 "./dev --help"
expect_eq "$usage" "$out" "./dev bogus: the usage after the first line"
expect_contains "$out" "./dev shell [DIR]" "./dev --help"
commands=$(python3 "$(dirname "$0")/commands.py" "$root/README.md")
expect_true "README.md shows no commands" test -n "$commands"
while IFS= read -r cmd; do
  if ! how=$(covered_by "$cmd"); then
    fail "README command that nothing runs: $cmd (add it to tests/readme/commands.sh)"
    continue
  fi
  case "$how" in
    ctest:*)
      expect_true "$cmd: no test ${how#ctest:} in the build" \
        grep -q "Total Tests: 1\$" <<<"$(ctest --test-dir "$build" -N -R "^${how#ctest:}\$")"
      ;;
    *) "$how" "$cmd" ;;
  esac
done < <(awk '!seen[$0]++' <<<"$commands")

finish
