# shellcheck shell=bash
# Catching a `docker save -o ARCHIVE REF` that kitbag runs half-way, however fast it would run:
# its client is stopped (SIGSTOP) as soon as it is seen, then let on in short steps until it
# holds its temporary file with at least 64 KiB in it. Needs tests/simnet/simnet.sh and
# tests/lib/assert.sh.
#
#   import_large_image "$ref" || fail ...              # a save of it that lasts
#   catch_save "$pid" "$archive" "$ref" || fail ...   # sets $child (stopped), $child_id, $temp
# The client is kitbag's child, not the script's, and may end between two steps: it is signalled
# through its identity ($child_id, tests/lib/own_process.sh), never by its PID alone.

# import_large_image REF: REF in the store as an image of 192 MiB that does not compress, so
# that its save starts at once and lasts.
import_large_image() {
  mkdir -p "$T/rootfs"
  head -c $((192 * 1024 * 1024)) /dev/urandom >"$T/rootfs/payload"
  tar -C "$T/rootfs" -cf - payload | docker import - "$1" >/dev/null || return 1
  rm -rf "$T/rootfs"
}

# held_temporary PID DIR: the temporary file of a save in DIR that process PID holds open.
held_temporary() {
  local fd target
  for fd in "/proc/$1/fd/"*; do
    target=$(readlink "$fd" 2>/dev/null) || continue
    case "$target" in "$2/.tmp-"* | "$2/.docker_temp_"*) echo "$target" ;; esac
  done
  return 0
}

# _save_started PID ARCHIVE REF: kitbag (PID) runs the save (its client's PID goes to $child,
# its identity to $child_id), or has ended.
_save_started() {
  child=$(simnet_child_of "$1" "docker save -o $2 $3")
  [ -n "$child" ] && child_id=$(process_identity "$child") && return 0
  child=
  ! simnet_alive "$1"
}

# _save_step ARCHIVE: lets the stopped client run for a hundredth of a second (a slice it gets
# even on a loaded machine, far too short for the whole save); true once it holds its
# temporary file ($temp) with at least 64 KiB in it.
_save_step() {
  signal_process "$child_id" CONT || return 1
  sleep 0.01
  signal_process "$child_id" STOP || return 1
  temp=$(held_temporary "$child" "$(dirname "$1")")
  [ -n "$temp" ] && [ "$(stat -c %s "$temp" 2>/dev/null || echo 0)" -ge 65536 ]
}

# catch_save PID ARCHIVE REF: kitbag (PID) runs the save of REF to ARCHIVE, and its client
# ($child, $child_id) is left stopped half-way, holding its temporary file ($temp). Fails,
# saying why, when no such save is seen within 120 s or does not get that far within 60 s more.
catch_save() {
  child=
  child_id=
  temp=
  wait_until 120 _save_started "$@"
  if [ -z "$child" ]; then
    if simnet_alive "$1"; then echo "catch_save: no save seen"; else echo "catch_save: $1 ended"; fi
    return 1
  fi
  signal_process "$child_id" STOP
  on_exit "signal_process $child_id CONT"
  if ! wait_until 60 _save_step "$2"; then
    echo "catch_save: the save got no further than ${temp:-no temporary file}" \
      "($(stat -c %s "$temp" 2>/dev/null || echo 0) bytes)"
    return 1
  fi
}
