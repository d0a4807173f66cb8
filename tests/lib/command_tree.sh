# shellcheck shell=bash
# The commands of the built tree, read from where the tree lists itself, so that a test that
# covers every command needs no list of its own to keep up to date.
#   command_tree    # prints "kitbag make", "kitbag make images", ...: every command that help
#                   # and completion show (hidden ones left out), one path per line, in order

# The man page's COMMANDS section has one entry per command, its full path in bold.
command_tree() {
  "${KITBAG_MANPAGE:?KITBAG_MANPAGE must name the man page generator}" |
    awk '/^\.SH / { section = $2; next }
      section == "COMMANDS" && previous == ".TP" { print } { previous = $0 }' |
    sed -n 's/^\\fB\(kitbag[^\\]*\)\\fR$/\1/p'
}
