# shellcheck shell=bash
# Stand-in executables for the external tools kitbag runs. Each records its argument list, one
# line per call, in $T/calls and exits with the status that the test chose.
#   standin wget 0            # wget exits 0
#   standin docker 1 'info'   # docker exits 1 when called as "docker info", 0 otherwise
#   standin_sleep docker info # "docker info" sleeps (until killed); its pid goes to $T/docker.pid
#   standin_script docker <<SH ... SH   # a stand-in of the test's own: the body after the prelude
# The tests run kitbag with $STANDIN_BIN alone on its PATH, so a tool a test leaves out is not
# found (tests/readme/commands.sh puts the system's directories after it: the README's examples
# run as typed there).
# Every stand-in starts with the prelude of standin_prelude: it finds the system's tools on a
# search path of its own, and a command of its own that fails (a tool not found, exit status
# 127, included) or an unset variable ends it with that status and a line in $STANDIN_ERRORS,
# which `finish` reports as a failure. It ends with a status of its choice only by `exit N`.
STANDIN_BIN="$T/bin"
STANDIN_ERRORS="$T/standin-errors"
mkdir -p "$STANDIN_BIN"
: >"$T/calls"

# standin_prelude NAME: the first lines of the stand-in NAME.
standin_prelude() {
  cat <<SH
#!/bin/bash
set -euo pipefail
PATH=/usr/bin:/bin
standin_failed() {
  local s=\$?
  [ "\$s" -ne 0 ] || return 0
  case \$BASH_COMMAND in "exit "* | exit) return 0 ;; esac
  echo "stand-in $1 (\$*): \$BASH_COMMAND: exit status \$s" >>'$STANDIN_ERRORS'
}
trap 'standin_failed "\$@"' EXIT
SH
}

# standin_script NAME [DIR]: writes the stand-in NAME into DIR (default $STANDIN_BIN), its
# prelude followed by the body read from standard input.
standin_script() {
  local file=${2:-$STANDIN_BIN}/$1
  {
    standin_prelude "$1"
    cat
  } >"$file"
  chmod +x "$file"
}

# standin NAME DEFAULT_STATUS [ARGS STATUS]...
standin() {
  local name=$1 status=$2
  shift 2
  {
    echo "echo \"$name \$*\" >>'$T/calls'"
    echo "echo 'output of $name that must stay hidden'"
    echo "echo 'errors of $name that must stay hidden' >&2"
    while [ $# -ge 2 ]; do
      echo "[ \"\$*\" = '$1' ] && exit $2"
      shift 2
    done
    echo "exit $status"
  } | standin_script "$name"
}

# standin_sleep NAME ARGS: NAME called with exactly ARGS records its pid and sleeps.
standin_sleep() {
  local name=$1 args=$2
  standin_script "$name" <<SH
echo "$name \$*" >>'$T/calls'
if [ "\$*" = '$args' ]; then
  echo \$\$ >'$T/$name.pid'
  exec sleep 60
fi
exit 0
SH
}

standin_tools_ok() {
  standin wget 0
  standin tar 0
  standin docker 0
}
