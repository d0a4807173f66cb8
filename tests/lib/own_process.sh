# shellcheck shell=bash
# Signalling a process the test started, and no other. By the time a signal is sent the process
# may have ended and been reaped (bash reaps its children as they end), and its PID handed to an
# unrelated process: PIDs are given out again once they wrap, which on a busy machine with the
# default pid_max takes seconds. So a process is named by its PID and its start time (field 22 of
# /proc/PID/stat), which no later process with that PID shares, and signalled only while both
# still match (checked a moment before the signal, as close as a shell gets).
#   id=$(process_identity "$pid")   # while it surely runs: just started, or stopped by the test
#   signal_process "$id" TERM       # sends nothing once that process is gone
#   stop_at_exit "$pid"             # SIGKILL at the script's exit (tests/lib/assert.sh's on_exit)

# process_identity PID: "PID:START" for the process that has that PID now; fails when none has.
process_identity() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  # The fields after the command name, which may itself hold spaces and parentheses.
  # shellcheck disable=SC2086 # split into fields on purpose
  set -- "$1" ${stat##*) }
  [ $# -ge 21 ] || return 1
  echo "$1:${21}"
}

# signal_process ID SIGNAL: sends SIGNAL to the process ID names, while it is that process.
signal_process() {
  [ -n "$1" ] && [ "$(process_identity "${1%%:*}")" = "$1" ] || return 1
  kill -s "$2" "${1%%:*}" 2>/dev/null
}

# process_running ID: the process ID names runs (a zombie counts as ended).
process_running() {
  local state
  [ -n "$1" ] && [ "$(process_identity "${1%%:*}")" = "$1" ] || return 1
  read -r state 2>/dev/null <"/proc/${1%%:*}/stat" || return 1
  state=${state##*) }
  state=${state%% *}
  [ "$state" != Z ] && [ "$state" != X ]
}

# stop_at_exit PID [SIGNAL]: sends SIGNAL (KILL unless named) at the script's exit to the process
# that has PID now, if it still runs then; nothing when none has PID now.
stop_at_exit() {
  local id
  id=$(process_identity "$1") || return 0
  on_exit "signal_process $id ${2:-KILL}"
}
