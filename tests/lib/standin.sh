# shellcheck shell=bash
# Stand-in executables for the external tools kitbag runs. Each records its argument list, one
# line per call, in $T/calls and exits with the status that the test chose.
#   standin wget 0            # wget exits 0
#   standin docker 1 'info'   # docker exits 1 when called as "docker info", 0 otherwise
#   standin_sleep docker info # "docker info" sleeps (until killed); its pid goes to $T/docker.pid
STANDIN_BIN="$T/bin"
mkdir -p "$STANDIN_BIN"
: >"$T/calls"

# standin NAME DEFAULT_STATUS [ARGS STATUS]...
standin() {
  local name=$1 status=$2
  shift 2
  {
    echo '#!/bin/sh'
    echo "echo \"$name \$*\" >>'$T/calls'"
    echo "echo 'output of $name that must stay hidden'"
    echo "echo 'errors of $name that must stay hidden' >&2"
    while [ $# -ge 2 ]; do
      echo "[ \"\$*\" = '$1' ] && exit $2"
      shift 2
    done
    echo "exit $status"
  } >"$STANDIN_BIN/$name"
  chmod +x "$STANDIN_BIN/$name"
}

# standin_sleep NAME ARGS: NAME called with exactly ARGS records its pid and sleeps.
standin_sleep() {
  local name=$1 args=$2
  cat >"$STANDIN_BIN/$name" <<SH
#!/bin/sh
echo "$name \$*" >>'$T/calls'
if [ "\$*" = '$args' ]; then
  echo \$\$ >'$T/$name.pid'
  exec /bin/sleep 60
fi
exit 0
SH
  chmod +x "$STANDIN_BIN/$name"
}

standin_tools_ok() {
  standin wget 0
  standin tar 0
  standin docker 0
}
