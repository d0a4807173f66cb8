#!/usr/bin/env bash
# An interrupt while the real docker client writes a large archive, inside the simulated
# internet of tests/simnet: docker writes into a temporary file beside the archive (".tmp-" and
# the archive's name, or ".docker_temp_" for older clients) and renames it only at the end;
# kitbag kills it, and the image directory then holds only the whole archives of the rows
# before, not the piece of the one that was cut short. Once with each Docker client of
# tests/e2e/docker_clients.sh first on PATH.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../simnet/simnet.sh"
. "$here/docker_clients.sh"
. "$here/catch_save.sh"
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
for client in $E2E_DOCKER_CLIENTS; do
  PATH="$(docker_client_first "$client"):$PATH"
  echo "== $client: $(docker --version)"
  rm -rf "$T/b"
  # As from a terminal: the signals at their defaults, not ignored as for a background job.
  env --default-signal=INT,TERM NO_COLOR=1 "$KITBAG" make images --dir "$T/b" --debug \
    >"$T/out" 2>"$T/err" </dev/null &
  pid=$!
  stop_at_exit "$pid"
  # The client held still, so that the interrupt finds the archive half written however fast
  # the disk is.
  if expect_true "no docker save of row 3 caught half-way within 180 s" \
    catch_save "$pid" "$dir/$(simnet_row 3 3)" "$big"; then
    kill -INT "$pid"
    wait_until 20 ! simnet_alive "$pid"
    expect_false "kitbag still running 20 s after SIGINT" simnet_alive "$pid"
    expect_false "the docker save child outlived kitbag" simnet_alive "$child"
  else
    kill -9 "$pid"
  fi
  wait "$pid"
  status=$?
  out=$(cat "$T/out")
  err=$(cat "$T/err")
  expect_status 1 "SIGINT during a save"
  expect_eq "$(first_line "$err")" "Error: signal: killed" "report"
  expect_contains "$out" "删除保存失败留下的临时文件 $temp" "the Debug line of the removal"

  # Only whole archives: those of rows 1 and 2, each readable to its end and holding its image.
  expect_eq "$(find "$dir" -mindepth 1 -printf '%f\n' | sort)" \
    "$(printf '%s\n' "$(simnet_row 1 3)" "$(simnet_row 2 3)" | sort)" "the image directory"
  for row in 1 2; do
    f="$dir/$(simnet_row "$row" 3)"
    expect_true "row $row: $f is not a whole tar archive" quietly tar -tf "$f" &&
      expect_eq "$(tar -xOf "$f" manifest.json | jq -r '.[0].Config')" \
        "$(simnet_image_id "$(simnet_row "$row" 1)" | sed 's/^sha256://').json" "row $row: image"
  done

  PATH=${PATH#*:}
done

finish
