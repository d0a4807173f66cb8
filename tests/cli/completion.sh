#!/usr/bin/env bash
# The completion scripts, loaded into the real shells and asked for completions.
. "$(dirname "$0")/../lib/assert.sh"
. "$(dirname "$0")/../lib/command_tree.sh"

mkdir -p "$T/bin" "$T/work/dirA" "$T/work/dirB"
: >"$T/work/file1"
ln -s "$KITBAG" "$T/bin/kitbag"
export PATH="$T/bin:$PATH"

for shell in bash zsh fish powershell; do
  run_kitbag -- completion "$shell"
  expect_status 0 "completion $shell"
  [ -n "$out" ] || fail "empty $shell script"
  echo "$out" >"$T/kitbag.$shell"
done
run_kitbag -- completion bash --help
expect_contains "$out" "source <(kitbag completion bash)" "bash install hint"

# What completion offers is read from the tree, not listed here. The top-level commands, sorted:
top_commands=$(command_tree | awk 'NF == 2 { print $2 }' | sort)
expect_true "the command tree lists no top-level commands" test -n "$top_commands"
# offered_flags PATH PREFIX: the flags starting with PREFIX that completion offers after the
# words of the command PATH, sorted: what the parser takes after PATH's word (the persistent
# flags of PATH and the commands above it, PATH's local ones), the persistent flags of the
# commands below PATH (the parser takes them before their command's word too), and --help.
offered_flags() {
  command_flags | awk -F'\t' -v path="$1" -v prefix="$2" '
    index($3, prefix) == 1 && (($2 == "local" && $1 == path) || ($2 == "persistent" &&
      (index(path " ", $1 " ") == 1 || index($1 " ", path " ") == 1))) { print $3 }' | sort -u
}
expect_contains "$(offered_flags kitbag --)" "--help" "the tree's flags include --help"

# bash: drive the completion function as readline would, with bash-completion loaded.
bash_complete() {
  bash --norc --noprofile -c '
    [ -f /usr/share/bash-completion/bash_completion ] && . /usr/share/bash-completion/bash_completion
    . "$1"; shift
    cd "$1"; shift
    line=$1
    read -ra COMP_WORDS <<<"$line"
    [ "${line: -1}" = " " ] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMP_LINE=$line; COMP_POINT=${#line}
    __kitbag_complete
    printf "%s\n" "${COMPREPLY[@]}" | sort' _ "$T/kitbag.bash" "$T/work" "$1"
}
expect_eq "$(bash_complete 'kitbag make b')" "bin
binaries" "bash: kitbag make b"
expect_eq "$(bash_complete 'kitbag make B')" "B" "bash: kitbag make B"
expect_eq "$(bash_complete 'kitbag make bin --i')" "$(offered_flags 'kitbag make binaries' --i)" \
  "bash: local flag"
expect_eq "$(bash_complete 'kitbag make --i')" "$(offered_flags 'kitbag make' --i)" \
  "bash: local flag before its command"
expect_eq "$(bash_complete 'kitbag ')" "$top_commands" "bash: kitbag"
expect_eq "$(bash_complete 'kitbag make debs --h')" "$(offered_flags 'kitbag make debs' --h)" \
  "bash: help flag"
expect_eq "$(bash_complete 'kitbag make --d')" "$(offered_flags 'kitbag make' --d)" \
  "bash: persistent flags"
expect_eq "$(bash_complete 'kitbag make --dir ')" "dirA
dirB" "bash: directories after --dir"
# Before the command word: what the parser takes there, make's persistent flags included.
expect_eq "$(bash_complete 'kitbag --')" "$(offered_flags kitbag --)" "bash: kitbag --"
expect_eq "$(bash_complete 'kitbag --dir ')" "dirA
dirB" "bash: directories after --dir before make"
# help takes command words.
expect_eq "$(bash_complete 'kitbag help ')" "$top_commands" "bash: kitbag help"
expect_eq "$(bash_complete 'kitbag help make b')" "bin
binaries" "bash: kitbag help make b"

if command -v zsh >/dev/null; then
  # zsh: the completion function with the completion system's entry points recording calls.
  zsh_complete() {
    zsh -f -c '
      compdef() { :; }
      _describe() { local -a arr; arr=("${(@P)${@[-1]}}"); print -l -- "${(@)arr%%:*}" | sort; }
      _files() { print -- "_files $*"; }
      source "$1"
      cd "$2"
      words=(${=3}); [[ $3 == *" " ]] && words+=("")
      CURRENT=${#words}
      __kitbag_complete' _ "$T/kitbag.zsh" "$T/work" "$1"
  }
  expect_eq "$(zsh_complete 'kitbag make b')" "bin
binaries" "zsh: kitbag make b"
  expect_eq "$(zsh_complete 'kitbag completion ')" "bash
fish
powershell
zsh" "zsh: completion shells"
  expect_eq "$(zsh_complete 'kitbag make --dir ')" "_files -/" "zsh: directories after --dir"
else
  skip_unless "zsh is not installed" false
fi

if command -v fish >/dev/null; then
  fish_complete() {
    (cd "$T/work" && fish --no-config -c "source $T/kitbag.fish; complete -C '$1'" | cut -f1 | sort)
  }
  expect_eq "$(fish_complete 'kitbag make b')" "bin
binaries" "fish: kitbag make b"
  expect_eq "$(fish_complete 'kitbag make --dir ')" "dirA/
dirB/" "fish: directories after --dir"
  expect_eq "$(fish_complete 'kitbag --debug make i')" "images" "fish: after a flag"
else
  skip_unless "fish is not installed" false
fi

finish
