#!/usr/bin/env bash
# README.md's Commands table against the built command tree: every command has a row (a row
# may name its subcommands as the alternatives of its argument, as "completion bash|zsh" does),
# and every row names a command of the tree.
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tests/lib/assert.sh"
. "$root/tests/lib/command_tree.sh"

tree=$(command_tree)
expect_true "the command tree lists no commands" test -n "$tree"
# The first cell of each row, its code span without the backticks, "\|" read as "|".
rows=$(awk '/^## / { on = $0 == "## Commands"; next } on && /^\| `kitbag/' "$root/README.md" |
  sed 's/^| `\([^`]*\)`.*/\1/; s/\\|/|/g')
expect_true "README.md's Commands table has no rows" test -n "$rows"

# covers ROW PATH: the words of ROW begin with those of PATH, the last of PATH perhaps being one
# of the alternatives of ROW's word there.
covers() {
  local -a row path
  local i alt
  read -ra row <<<"$1"
  read -ra path <<<"$2"
  [ ${#row[@]} -ge ${#path[@]} ] || return 1
  for i in "${!path[@]}"; do
    [ "${row[i]}" = "${path[i]}" ] && continue
    [ "$i" -eq $((${#path[@]} - 1)) ] || return 1
    IFS='|' read -ra alt <<<"${row[i]}"
    printf '%s\n' "${alt[@]}" | grep -qxF -- "${path[i]}" || return 1
  done
}

while IFS= read -r path; do
  found=
  while IFS= read -r row; do
    if covers "$row" "$path"; then found=1 && break; fi
  done <<<"$rows"
  expect_true "README.md's Commands table has no row for \`$path\`" test -n "$found"
done <<<"$tree"

# names_command ROW: ROW is a path of the tree, perhaps followed by an argument that is no
# command name ("[command...]", "bash|zsh").
names_command() {
  local -a row path
  local p
  read -ra row <<<"$1"
  while IFS= read -r p; do
    read -ra path <<<"$p"
    [ "${row[*]:0:${#path[@]}}" = "$p" ] || continue
    [ ${#row[@]} -eq ${#path[@]} ] && return 0
    [[ "${row[${#path[@]}]}" =~ ^[a-z]+$ ]] || return 0
  done <<<"$tree"
  return 1
}

while IFS= read -r row; do
  expect_true "README.md's Commands table names \`$row\`, which is no command of the tree" \
    names_command "$row"
done <<<"$rows"
finish
