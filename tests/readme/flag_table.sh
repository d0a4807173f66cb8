#!/usr/bin/env bash
# README.md's Flags table against the built command tree: every flag has a row, and every row
# names a flag of the tree, with its value word when it takes one, the commands that accept it
# and its default as the tree has them.
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tests/lib/assert.sh"
. "$root/tests/lib/command_tree.sh"

flags=$(command_flags)
expect_true "the command tree lists no flags" test -n "$flags"
# The rows, their cells stripped of the spaces around them and separated by a character that
# no cell holds (a tab would merge an empty cell into its neighbours when read).
sep=$'\x1f'
rows=$(awk '/^## / { on = $0 == "## Flags"; next } on && /^\| `-/' "$root/README.md" |
  sed "s/^| *//; s/ *|\$//; s/ *| */$sep/g")
expect_true "README.md's Flags table has no rows" test -n "$rows"

# The long flag that a row's first cell names ("`--dir PATH`" or "`-h`, `--help`"): its name,
# a tab, and its value word if any.
row_flag() {
  grep -o '`--[^`]*`' <<<"$1" | tr -d '`' | sed 's/ /\t/'
}

while IFS=$'\t' read -r path scope name kind shown; do
  row=
  while IFS= read -r r; do
    if [ "$(row_flag "${r%%"$sep"*}" | cut -f1)" = "$name" ]; then row=$r && break; fi
  done <<<"$rows"
  expect_true "README.md's Flags table has no row for \`$name\`" test -n "$row"
  [ -n "$row" ] || continue
  IFS=$sep read -r first accepted default _ <<<"$row"
  value=$(row_flag "$first" | cut -sf2)
  if [ "$kind" = string ]; then
    expect_true "the row of \`$name\` names no value (\`$name VALUE\`): it takes one" test -n "$value"
  else
    expect_eq "$value" "" "the row of \`$name\`, which takes no value, names one"
  fi
  command=${path#kitbag}
  command=${command# }
  if [ -z "$command" ]; then
    want="every command"
  elif [ "$scope" = persistent ]; then
    want="\`$command\` and its subcommands"
  else
    want="\`$command\` only"
  fi
  case "$accepted" in
    "$want" | "$want,"*) ;;
    *) fail "the row of \`$name\` says it is accepted by \"$accepted\"; the tree: \"$want\"" ;;
  esac
  expect_eq "$(tr -d '`' <<<"$default")" "$shown" "the default in the row of \`$name\`"
done <<<"$flags"

while IFS= read -r r; do
  name=$(row_flag "${r%%"$sep"*}" | cut -f1)
  expect_true "README.md's Flags table has a row for \`${name:-${r%%"$sep"*}}\`, which is no flag of the tree" \
    grep -qP "^[^\t]*\t[^\t]*\t\Q$name\E\t" <<<"$flags"
done <<<"$rows"
finish
