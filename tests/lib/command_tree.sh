# shellcheck shell=bash
# The commands and flags of the built tree, read from where the tree lists itself, so that a
# test that covers every command or flag needs no list of its own to keep up to date.
#   command_tree    # prints "kitbag make", "kitbag make images", ...: every command that help
#                   # and completion show (hidden ones left out), one path per line, in order
#   command_flags   # prints every flag, one line each, its fields separated by tabs: the path
#                   # of the command that declares it, "persistent" or "local", "--name",
#                   # "bool" or "string", and its default as the man page shows it (a string's
#                   # without its quotes; empty when none is shown). The root's flags come as
#                   # persistent (the root runs nothing of its own), and so does --help, which
#                   # every command takes; the lines are in the order of the man page's OPTIONS.

# The man page's COMMANDS section has one entry per command, its full path in bold.
command_tree() {
  "${KITBAG_MANPAGE:?KITBAG_MANPAGE must name the man page generator}" |
    awk '/^\.SH / { section = $2; next }
      section == "COMMANDS" && previous == ".TP" { print } { previous = $0 }' |
    sed -n 's/^\\fB\(kitbag[^\\]*\)\\fR$/\1/p'
}

# An entry of COMMANDS names the command's flags after ".br", as "Flags for it and its
# subcommands: --a, --b." (persistent) and "Flags: --c." (local); OPTIONS has an entry per
# flag, its name in bold, "string" after a string flag's, and "(default: ...)" ending its text.
command_flags() {
  "${KITBAG_MANPAGE:?KITBAG_MANPAGE must name the man page generator}" |
    awk -v OFS='\t' '
      function plain(s) { gsub(/\\f[BIR]/, "", s); gsub(/\\-/, "-", s); gsub(/\\e/, "\\", s)
        gsub(/\\&/, "", s); return s }
      function declare(line, scope, head,    n, names, i) {
        line = plain(line); sub(head, "", line); sub(/\.$/, "", line)
        n = split(line, names, ", ")
        for (i = 1; i <= n; i++) declared[names[i]] = command OFS scope
      }
      /^\.SH / { section = $2; previous = $0; next }
      section == "COMMANDS" && previous == ".TP" { command = plain($0) }
      section == "COMMANDS" && previous == ".br" && /^Flags for it and its subcommands: / {
        declare($0, "persistent", "^Flags for it and its subcommands: ") }
      section == "COMMANDS" && previous == ".br" && /^Flags: / { declare($0, "local", "^Flags: ") }
      section == "OPTIONS" && name != "" {
        shown = ""
        if (match($0, / \(default: .*\)$/)) shown = plain(substr($0, RSTART + 11, RLENGTH - 12))
        if (kind == "string") { sub(/^"/, "", shown); sub(/"$/, "", shown) }
        print (name in declared ? declared[name] : "kitbag" OFS "persistent"), name, kind, shown
        name = ""
      }
      section == "OPTIONS" && previous == ".TP" && /^\\fB\\-\\-/ {
        kind = index($0, "\\fIstring\\fR") ? "string" : "bool"
        name = $0; sub(/\\fR.*/, "", name); name = plain(name)
      }
      { previous = $0 }
      END { print "kitbag", "persistent", "--help", "bool", "" }'
}
