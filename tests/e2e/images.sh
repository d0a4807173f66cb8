#!/usr/bin/env bash
# `kitbag make images` end to end, inside the simulated internet of tests/simnet: a real
# Docker daemon pulls from real registries, one per catalogue host, each serving a tiny image
# of its own under every reference of the catalogue (taken from image_catalogue_dump, so the
# test follows the catalogue as built). One world serves the scenarios in turn:
#   1. everything reachable, empty store: one archive per row, each holding the image of its
#      primary reference under that name, each primary pulled once, no fallback;
#   2. the same again on the warm store: only the rows with Force pull, every archive is saved
#      again;
#   3. the k0s registry, the GitHub registry and Docker Hub down: row 1 from the product
#      registry; with one of rows 2 to 7 absent the run stops there (exit 1, the earlier
#      archives stay); with all six present every other row comes from its fallback;
#   4. SIGINT (and SIGTERM) during a pull: the docker child is killed, kitbag ends with exit
#      status 1;
#   5. the daemon stopped: the dependency check fails with the client's exit status, after a
#      Warn line that names the client found and the daemon; with the daemon up (1.) there is
#      no Warn line.
. "$(dirname "$0")/../simnet/simnet.sh"
simnet_enter "$@"
. "$(dirname "$0")/../lib/assert.sh"
DUMP=${IMAGE_CATALOGUE_DUMP:?IMAGE_CATALOGUE_DUMP must name the image_catalogue_dump program}

simnet_init
simnet_catalogue "$DUMP"
simnet_world
simnet_populate

rows=$(simnet_rows)
expect_eq "$rows" 39 "catalogue rows"
k0s=$(simnet_ref_host "$(simnet_row 1 1)")
github=$(simnet_ref_host "$(simnet_row 8 1)")
hub=$(simnet_ref_host "$(simnet_row 10 1)")
cloud=$(simnet_ref_host "$(simnet_row 8 2)")
mirror=$(simnet_ref_host "$(simnet_row 10 2)")
product=$(simnet_ref_host "$(simnet_row 21 1)")
expect_eq "$(printf '%s\n' "$k0s" "$github" "$hub" "$cloud" "$mirror" "$product" | sort -u | wc -l)" \
  6 "distinct endpoint hosts"
hosts=$(simnet_catalogue_hosts)

# images DIR ARGS...: runs `kitbag make images --dir DIR ARGS...`; sets status, out, err.
images() {
  local dir=$1
  shift
  NO_COLOR=1 timeout -k 5 300 "$KITBAG" make images --dir "$dir" "$@" \
    >"$T/out" 2>"$T/err" </dev/null
  status=$?
  out=$(cat "$T/out")
  err=$(cat "$T/err")
}

# familiar REF: the name under which the daemon reports a reference (Docker Hub's host and
# its "library/" namespace left out).
familiar() {
  local r=$1
  case "$r" in docker.io/*) r=${r#docker.io/} && r=${r#library/} ;; esac
  echo "$r"
}

# check_archive DIR ROW SOURCE: the row's archive holds exactly one image, tagged with the
# row's primary reference, and it is the image that was pushed under SOURCE.
check_archive() {
  local f primary want got
  f="$1/dependency/image/$(simnet_row "$2" 3)"
  primary=$(simnet_row "$2" 1)
  expect_true "row $2: no archive $f" test -s "$f" || return 0
  want=$(simnet_image_id "$3")
  got=$(tar -xOf "$f" manifest.json | jq -r 'length, .[0].Config, (.[0].RepoTags | join(" "))')
  expect_eq "$got" "1
${want#sha256:}.json
$(familiar "$primary")" "row $2: archive $f (image from $3)"
}

# archives DIR: the archive names in DIR's image directory, sorted.
archives() { find "$1/dependency/image" -mindepth 1 -printf '%f\n' 2>/dev/null | sort; }

# marks / pulls_since: what every registry served (manifests asked for by tag) after a mark.
marks() {
  local h
  for h in $hosts; do printf '%s %s\n' "$h" "$(simnet_registry_lines "$h")"; done >"$T/marks"
}
pulls_since() {
  local h n
  while read -r h n; do simnet_registry_pulls "$h" "$n"; done <"$T/marks"
}

# rows_where AWK_CONDITION: catalogue row numbers (fields $1..$4 as in the dump) that match.
rows_where() { awk -F'\t' "$1 { print NR }" "$SIMNET_DIR/catalogue.tsv" | tr '\n' ' '; }

# --- 1. everything reachable, empty store ---------------------------------------------------
b1="$T/b1"
marks
images "$b1"
expect_status 0 "all reachable"
expect_eq "$(archives "$b1")" "$(cut -f3 "$SIMNET_DIR/catalogue.tsv" | sort)" "archives, all reachable"
for n in $(seq 1 "$rows"); do
  p=$(simnet_row "$n" 1)
  check_archive "$b1" "$n" "$p"
  expect_contains "$out" "成功获取镜像: $p" "stdout, all reachable"
  expect_contains "$out" "镜像 $p 保存到 $b1/dependency/image/$(simnet_row "$n" 3) 成功" \
    "stdout, all reachable"
done
expect_not_contains "$out" "已存在" "stdout, all reachable"
expect_not_contains "$out" "Warn  |" "stdout, all reachable"
expect_eq "$(pulls_since | sort)" "$(cut -f1 "$SIMNET_DIR/catalogue.tsv" | sort)" \
  "pulls, all reachable (each primary once, no fallback)"

# Every archive loads into an empty store as the image of its primary reference.
simnet_store_clear
for n in $(seq 1 "$rows"); do
  p=$(simnet_row "$n" 1)
  if docker load -q -i "$b1/dependency/image/$(simnet_row "$n" 3)" >/dev/null 2>"$T/load.err"; then
    expect_eq "$(docker image inspect -f '{{.Id}}' "$p" 2>&1)" "$(simnet_image_id "$p")" "loaded row $n"
  else
    fail "row $n: docker load: $(cat "$T/load.err")"
  fi
done
expect_eq "$(docker image ls -q | sort -u | wc -l)" "$rows" "images after loading every archive"

# --- 2. warm store --------------------------------------------------------------------------
force_rows=$(rows_where "\$4 == 1")
expect_eq "$force_rows" "21 32 33 34 35 36 37 38 39 " "rows with Force"
touch -d '-2 seconds' "$T/before-warm"
marks
images "$b1"
expect_status 0 "warm store"
expect_eq "$(pulls_since)" "$(awk -F'\t' '$4 == 1 { print $1 }' "$SIMNET_DIR/catalogue.tsv")" \
  "pulls, warm store (only the rows with Force, in order)"
for n in $(seq 1 "$rows"); do
  p=$(simnet_row "$n" 1)
  f="$b1/dependency/image/$(simnet_row "$n" 3)"
  expect_true "warm store: row $n's archive was not saved again" test "$f" -nt "$T/before-warm"
  check_archive "$b1" "$n" "$p"
  if [ "$(simnet_row "$n" 4)" = 0 ]; then
    expect_contains "$out" "镜像 $p 已存在" "stdout, warm store"
  else
    expect_contains "$out" "成功获取镜像: $p" "stdout, warm store"
  fi
done

# --- 3. the k0s registry, the GitHub registry and Docker Hub down -----------------------------
simnet_store_clear
absent=5
for n in 2 3 4 6 7; do
  expect_true "pre-pull of row $n" docker pull -q "$(simnet_row "$n" 1)" >/dev/null
done
for h in "$k0s" "$github" "$hub"; do simnet_registry_stop "$h"; done
docker save -o "$T/absent.tar" "$(simnet_row "$absent" 1)" >/dev/null 2>&1
save_status=$?
b3="$T/b3"
marks
images "$b3"
expect_status 1 "row $absent absent, its registry down"
expect_eq "$(head -n 1 <<<"$err")" "Error: exit status $save_status" "report, row $absent absent"
check_archive "$b3" 1 "$(simnet_row 1 2)"
for n in 2 3 4; do check_archive "$b3" "$n" "$(simnet_row "$n" 1)"; done
expect_eq "$(archives "$b3")" "$(for n in 1 2 3 4; do simnet_row "$n" 3; done | sort)" \
  "archives when row $absent is absent (the earlier ones stay)"
expect_contains "$out" "开始获取镜像: $(simnet_row 1 1) ($(simnet_row 1 2))" "stdout, row 1 fallback"
expect_contains "$out" "成功获取镜像: $(simnet_row 1 1) ($(simnet_row 1 2))" "stdout, row 1 fallback"
expect_contains "$out" "开始获取镜像: $(simnet_row "$absent" 1)" "stdout, row $absent"
expect_not_contains "$out" "开始获取镜像: $(simnet_row $((absent + 1)) 1)" "stdout after row $absent"
expect_eq "$(pulls_since)" "$(simnet_row 1 2)" "pulls when row $absent is absent"

# With row 5 present too, the run goes through, every reachable fallback standing in.
simnet_registry_start "$k0s"
expect_true "pre-pull of row $absent" docker pull -q "$(simnet_row "$absent" 1)" >/dev/null
simnet_registry_stop "$k0s"
expect_eq "$(rows_where "\$2 != \"-\"")" "1 8 9 10 11 12 13 14 15 16 17 18 19 20 23 24 25 26 27 28 " \
  "rows with a fallback"
marks
images "$b3"
expect_status 0 "k0s, GitHub and Hub down, rows 2 to 7 present"
expect_eq "$(archives "$b3")" "$(cut -f3 "$SIMNET_DIR/catalogue.tsv" | sort)" "archives, with fallbacks"
for n in $(seq 1 "$rows"); do
  p=$(simnet_row "$n" 1)
  fb=$(simnet_row "$n" 2)
  case "$(simnet_ref_host "$p")" in
    "$k0s" | "$github" | "$hub")
      if [ "$fb" = - ]; then
        check_archive "$b3" "$n" "$p" # present before the run
      else
        check_archive "$b3" "$n" "$fb"
        expect_eq "$(docker image inspect -f '{{.Id}}' "$p" 2>&1)" "$(simnet_image_id "$fb")" \
          "row $n retagged with its primary name"
      fi
      ;;
    *) check_archive "$b3" "$n" "$p" ;;
  esac
done
expect_eq "$(pulls_since | grep "^$cloud/" | sort)" "$(for n in 8 9; do simnet_row $n 2; done | sort)" \
  "pulls from the cloud mirror"
expect_eq "$(pulls_since | grep "^$mirror/" | sort)" \
  "$(for n in $(seq 10 20) $(seq 23 27); do simnet_row "$n" 2; done | sort)" "pulls from the Hub mirror"
expect_contains "$(pulls_since | grep "^$product/")" "$(simnet_row 28 2)" "pulls from the product registry"
expect_not_contains "$(pulls_since)" "$(simnet_row 1 2)" "pulls (row 1 present since the last run)"
for h in "$k0s" "$github" "$hub"; do simnet_registry_start "$h"; done

# --- 4. SIGINT (and SIGTERM) during a pull ---------------------------------------------------
# pull_child_or_ended: kitbag ($pid) runs row 1's docker pull (its PID goes to $child), or has
# ended.
pull_child_or_ended() {
  child=$(simnet_child_of "$pid" "docker pull $(simnet_row 1 1)")
  [ -n "$child" ] || ! simnet_alive "$pid"
}
simnet_registry_pause "$k0s" # row 1's pull stalls
for sig in INT TERM; do
  simnet_store_clear
  b4="$T/b4-$sig"
  # As from a terminal: the signals at their defaults, not ignored as for a background job.
  env --default-signal=INT,TERM NO_COLOR=1 "$KITBAG" make images --dir "$b4" --debug \
    >"$T/out" 2>"$T/err" </dev/null &
  pid=$!
  stop_at_exit "$pid"
  wait_until 20 pull_child_or_ended
  if expect_true "SIG$sig: no docker pull child of kitbag within 20 s" test -n "$child"; then
    kill -s "$sig" "$pid"
    wait_until 20 ! simnet_alive "$pid"
    expect_false "SIG$sig: kitbag still running 20 s after the signal" simnet_alive "$pid"
    expect_false "SIG$sig: the docker pull child survived" simnet_alive "$child"
  fi
  wait "$pid"
  # shellcheck disable=SC2034 # read by expect_status
  status=$?
  out=$(cat "$T/out")
  err=$(cat "$T/err")
  expect_status 1 "SIG$sig during a pull"
  expect_contains "$out" "获取原始镜像 $(simnet_row 1 1) 失败： signal: killed" "stdout, SIG$sig"
  expect_eq "$(head -n 1 <<<"$err")" "Error: context canceled" "report, SIG$sig"
  expect_not_contains "$out" "开始获取镜像: $(simnet_row 2 1)" "stdout after SIG$sig"
  expect_eq "$(archives "$b4")" "" "archives after SIG$sig"
done
simnet_registry_resume "$k0s"

# --- 5. the daemon stopped ------------------------------------------------------------------
simnet_dockerd_stop
docker info >/dev/null 2>&1
info_status=$?
expect_true "docker info succeeds with the daemon stopped" test "$info_status" -ne 0
images "$T/b5"
expect_status 1 "daemon stopped"
expect_eq "$(head -n 1 <<<"$err")" "Error: docker 命令未找到: exit status $info_status" \
  "report, daemon stopped"
# The line before the report, with its time left out.
expect_eq "$(sed -n 's/^Warn  | [0-9T:-]* | //p' <<<"$out")" \
  "在 $(command -v docker) 找到了 docker，但 docker info 失败: exit status $info_status，Docker 守护进程可能已停止或无法连接 (检查 DOCKER_HOST 和套接字的权限)" \
  "Warn line, daemon stopped"
expect_eq "$(wc -l <<<"$out")" 1 "stdout lines, daemon stopped"
expect_false "bundle directory created although the dependency check failed" test -e "$T/b5"

finish
