#!/usr/bin/env bash
# Saves that go wrong on the real daemon of the simulated internet (tests/simnet), with each
# Docker client of tests/e2e/docker_clients.sh first on PATH in turn:
#   a. the daemon dies half-way through row 3's save over a whole archive of an earlier run:
#      kitbag reports the client's exit status; a broken archive that the client renamed into
#      place is removed, an untouched earlier archive stays;
#   b. two runs into one directory, the first interrupted while the second saves the same row:
#      the first removes only its own client's temporary file (and its log names the test's
#      SIGINT and this script as its sender), and the second ends well with every archive
#      whole, cancelled by no signal (if one ever reaches it, its log names the sender);
#   c. the bundle on a small file system (a tmpfs) that row 3's save fills: the report is the
#      client's exit status as before, after a Warn line that says the file system has no room
#      left, with the room and the size the save had reached;
#   d. the same file system with room left when the daemon dies half-way through that save:
#      no such Warn line (nor in a, on the test's own file system).
# Each case ends with every archive at a final name whole (a tar whose manifest.json names
# its row's primary reference) and no temporary file of a save left.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../simnet/simnet.sh"
. "$here/docker_clients.sh"
. "$here/catch_save.sh"
simnet_needs sha256sum
docker_clients_select
simnet_enter "$@"
. "$here/../lib/assert.sh"
DUMP=${IMAGE_CATALOGUE_DUMP:?IMAGE_CATALOGUE_DUMP must name the image_catalogue_dump program}

simnet_init
simnet_catalogue "$DUMP"
simnet_world
simnet_populate

# Row 3's image is large and already in the store, so its save starts at once and lasts.
big=$(simnet_row 3 1)
import_large_image "$big" || { fail "importing the large image failed"; finish; }

dir="$T/b/dependency/image"
row3="$dir/$(simnet_row 3 3)"

# familiar REF: the name under which the daemon reports a reference (Docker Hub's host and its
# "library/" namespace left out).
familiar() {
  local r=$1
  case "$r" in docker.io/*) r=${r#docker.io/} && r=${r#library/} ;; esac
  echo "$r"
}

# temporaries: the names of the saves' temporary files in the image directory.
temporaries() {
  find "$dir" -maxdepth 1 \( -name '.tmp-*' -o -name '.docker_temp_*' \) -printf '%f\n' | sort
}

# check_archives WHAT ROW...: the image directory holds the archives of exactly these rows
# and no temporary file, and every archive in it is whole and names its row's primary
# reference.
check_archives() {
  local what=$1 row name want=() got
  shift
  for row in "$@"; do want+=("$(simnet_row "$row" 3)"); done
  got=$(find "$dir" -maxdepth 1 -type f ! -name '.*' -printf '%f\n' | sort)
  expect_eq "$got" "$(printf '%s\n' "${want[@]}" | sort)" "$what: the archives at final names"
  expect_eq "$(temporaries)" "" "$what: temporary files left"
  for name in $got; do
    row=$(awk -F'\t' -v f="$name" '$3 == f { print NR }' "$SIMNET_DIR/catalogue.tsv")
    expect_true "$what: $dir/$name is not a whole tar archive" quietly tar -tf "$dir/$name" &&
      expect_eq "$(tar -xOf "$dir/$name" manifest.json | jq -r '.[0].RepoTags | join(" ")')" \
        "$(familiar "$(simnet_row "$row" 1)")" "$what: the reference in $dir/$name"
  done
}

# start NAME: `kitbag make images --debug` into $T/b in the background, as from a terminal (the
# signals at their defaults); its PID goes to the variable NAME, its streams to $T/NAME.out and
# $T/NAME.err.
start() {
  env --default-signal=INT,TERM NO_COLOR=1 "$KITBAG" make images --dir "$T/b" --debug \
    >"$T/$1.out" 2>"$T/$1.err" </dev/null &
  printf -v "$1" '%s' "$!"
  stop_at_exit "$!"
}

# ended NAME: waits at most SECONDS for the run whose PID is in NAME; its exit status goes to
# NAME_status.
ended() {
  local pid=${!1}
  wait_until "$2" ! simnet_alive "$pid"
  expect_false "$1 still running after $2 s" simnet_alive "$pid" || kill -9 "$pid"
  wait "$pid"
  printf -v "$1_status" '%s' "$?"
}

# show CASE NAME: the run's exit status and the lines it printed about the save of row 3, for
# the log.
show() {
  local v="$2_status"
  echo "$1: exit status ${!v}"
  sed 's/^/  stderr: /' "$T/$2.err" | head -n 1
  grep -E "保存镜像 $big|镜像 $big 保存|删除保存失败" "$T/$2.out" | sed 's/^/  stdout: /'
}

# lines NAME: the last lines the run printed, for the log of a case that went wrong.
lines() {
  tail -n 5 "$T/$1.out" "$T/$1.err" | sed 's/^/  /'
}

dockerd_restart() {
  simnet_dockerd_stop
  simnet_dockerd_start
}

# case_daemon_dies CLIENT: case a.
case_daemon_dies() {
  local what="$1, daemon killed during the save" earlier full size
  rm -rf "$T/b"
  mkdir -p "$dir"
  docker save -o "$row3" "$big" || fail "$what: the earlier archive could not be written"
  earlier=$(sha256sum <"$row3")
  full=$(stat -c %s "$row3")
  start run
  if expect_true "$what: no docker save of row 3 caught half-way within 180 s" \
    catch_save "$run" "$row3" "$big"; then
    size=$(stat -c %s "$temp")
    expect_true "$what: the save was not caught half-way ($size of $full bytes)" \
      test "$size" -lt "$full"
    # The stream from the daemon ends early.
    kill -KILL "$(simnet_pid dockerd)"
    signal_process "$child_id" CONT
  fi
  ended run 60
  show "$what" run
  expect_eq "$run_status" 1 "$what: exit status"
  expect_eq "$(head -n 1 "$T/run.err")" "Error: exit status 1" "$what: report"
  expect_not_contains "$(cat "$T/run.out")" "磁盘空间不足" "$what: a Warn line about the room"
  dockerd_restart
  if [ -e "$row3" ]; then
    # The client kept the earlier archive (docker.io's does): nothing of kitbag's to remove.
    expect_not_contains "$(cat "$T/run.out")" "删除保存失败" "$what: a removal"
    expect_eq "$(sha256sum <"$row3")" "$earlier" "$what: the earlier archive"
    check_archives "$what" 1 2 3
  else
    # The client renamed the broken file to the archive's name (docker 28 does), replacing
    # the earlier archive, and kitbag removed it.
    expect_contains "$(cat "$T/run.out")" "删除保存失败留下的归档 $row3" "$what: the removal"
    check_archives "$what" 1 2
  fi
}

# case_two_runs CLIENT: case b.
case_two_runs() {
  local what="$1, two runs into one directory" first_temp second_temp second_child_id rows
  rm -rf "$T/b"
  # The first run's save held still half-way...
  start first
  expect_true "$what: no save of row 3 by the first run caught within 180 s" \
    catch_save "$first" "$row3" "$big" || { lines first; kill -9 "$first"; return; }
  first_temp=$temp
  # The second run saves the same row, also held still half-way.
  start second
  expect_true "$what: no save of row 3 by the second run caught within 180 s" \
    catch_save "$second" "$row3" "$big" || { lines second; kill -9 "$first" "$second"; return; }
  second_temp=$temp
  second_child_id=$child_id
  kill -INT "$first"
  ended first 20
  show "$what, the first run" first
  expect_eq "$first_status" 1 "$what: the first run's exit status"
  expect_eq "$(head -n 1 "$T/first.err")" "Error: signal: killed" "$what: the first run's report"
  expect_contains "$(cat "$T/first.out")" "删除保存失败留下的临时文件 $first_temp" \
    "$what: the first run's removal"
  expect_not_contains "$(cat "$T/first.out")" "$second_temp" "$what: the second run's file"
  # This script is the namespace's first process: the sender's pid as kitbag sees it.
  expect_contains "$(cat "$T/first.out")" "cancelled by SIGINT from process $$ (uid $(id -u))" \
    "$what: the first run's cancellation"
  expect_true "$what: the second run's temporary file is gone" test -e "$second_temp"
  signal_process "$second_child_id" CONT
  ended second 300
  show "$what, the second run" second
  expect_eq "$second_status" 0 "$what: the second run's exit status"
  expect_not_contains "$(cat "$T/second.out")" "cancelled by" \
    "$what: a signal that nothing in this test sent to the second run"
  expect_contains "$(cat "$T/second.out")" "镜像 $big 保存到 $row3 成功" "$what: the second run's save"
  rows=$(simnet_rows)
  # shellcheck disable=SC2046
  check_archives "$what" $(seq 1 "$rows")
}

# small_bundle: the bundle directory on a tmpfs of 64 MiB of its own, which row 3's image (192
# MiB) fills and rows 1 and 2 (tiny) do not.
small_bundle() {
  mountpoint -q "$T/b" && umount "$T/b"
  rm -rf "$T/b"
  mkdir -p "$T/b"
  mount -t tmpfs -o size=64m kitbag-small "$T/b" || return 1
  on_exit "umount -l '$T/b' 2>/dev/null"
}

# caught_and_held WHAT: row 3's save of the run ($run) caught half-way (its client $child_id
# stopped, its file $temp), and kitbag holding that file, as it does once it has seen it.
caught_and_held() {
  expect_true "$1: no docker save of row 3 caught half-way within 180 s" \
    catch_save "$run" "$row3" "$big" || return 1
  expect_true "$1: kitbag does not hold $temp within 60 s" \
    wait_until 60 eval '[ -n "$(held_temporary "$run" "$dir")" ]'
}

# case_disk_full CLIENT: case c.
case_disk_full() {
  local what="$1, the bundle's file system fills" warn
  small_bundle || { fail "$what: no tmpfs for the bundle"; return; }
  start run
  if caught_and_held "$what"; then
    signal_process "$child_id" CONT
  fi
  ended run 60
  show "$what" run
  expect_eq "$run_status" 1 "$what: exit status"
  expect_eq "$(head -n 1 "$T/run.err")" "Error: exit status 1" "$what: report"
  expect_contains "$(cat "$T/run.out")" "保存镜像 $big 到 $row3 失败: exit status 1" \
    "$what: the save's Debug line"
  warn=$(grep '^Warn ' "$T/run.out" | grep -v 'Running in debug mode')
  expect_eq "$(grep -c . <<<"$warn")" 1 "$what: Warn lines about the save"
  # The room is what the tmpfs had left for an unprivileged writer (none), the size what the
  # client had written: at least the 64 KiB it was caught with, at most the file system.
  if expect_true "$what: the Warn line [$warn]" \
    grep -qE "^Warn  \| [0-9T:-]+ \| 保存镜像 $big 到 $row3 时磁盘空间不足: 文件系统只剩 0 字节可用，保存的文件写到 [0-9]+ 字节时失败\$" <<<"$warn"; then
    reached=$(sed 's/.*保存的文件写到 \([0-9]*\) 字节时失败$/\1/' <<<"$warn")
    expect_true "$what: the size reached, $reached bytes" \
      test "$reached" -ge 65536 -a "$reached" -le $((64 << 20))
  fi
  # The Warn line follows the save's failure (and comes before the report).
  expect_eq "$(grep -oE "保存镜像 $big 到 [^ ]+ (失败|时磁盘空间不足)" "$T/run.out" | tr '\n' '|')" \
    "保存镜像 $big 到 $row3 失败|保存镜像 $big 到 $row3 时磁盘空间不足|" "$what: the order of the lines"
  check_archives "$what" 1 2
}

# case_room_left CLIENT: case d.
case_room_left() {
  local what="$1, room left when the daemon dies"
  small_bundle || { fail "$what: no tmpfs for the bundle"; return; }
  start run
  if caught_and_held "$what"; then
    kill -KILL "$(simnet_pid dockerd)"
    signal_process "$child_id" CONT
  fi
  ended run 60
  show "$what" run
  expect_eq "$run_status" 1 "$what: exit status"
  expect_eq "$(head -n 1 "$T/run.err")" "Error: exit status 1" "$what: report"
  expect_true "$what: the tmpfs has room left" test "$(stat -f -c %a "$T/b")" -gt 0
  expect_not_contains "$(cat "$T/run.out")" "磁盘空间不足" "$what: a Warn line about the room"
  dockerd_restart
}

for client in $E2E_DOCKER_CLIENTS; do
  PATH="$(docker_client_first "$client"):$PATH"
  echo "== $client: $(docker --version)"
  case_daemon_dies "$client"
  case_two_runs "$client"
  case_disk_full "$client"
  case_room_left "$client"
  umount "$T/b"
  PATH=${PATH#*:}
done

finish
