#!/usr/bin/env bash
# The demo: assembles a complete bundle with the built kitbag inside the simulated internet,
# where every image of the catalogue is served by the registry of its host (and the artifact
# repository serves an archive of Kubernetes binaries), so nothing leaves the machine.
#   tests/simnet/demo.sh OUTDIR BUILD_DIR                   # BUILD_DIR/src/kitbag and
#                                                           # BUILD_DIR/tests/image_catalogue_dump
#   tests/simnet/demo.sh OUTDIR KITBAG IMAGE_CATALOGUE_DUMP
# Needs root. OUTDIR then holds dependency/image/*.tar (one loadable archive per catalogue row)
# and dependency/bin, owned by the owner of OUTDIR's parent directory (or the sudo user).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/simnet.sh"
# The artifact repository, for `make binaries`.
[ ! -e "$here/artifacts.sh" ] || . "$here/artifacts.sh"

usage() {
  sed -n '5,7s/^# \{0,1\}//p' "$0" >&2
  exit 2
}

if [ "${SIMNET_INSIDE:-}" != 1 ]; then
  case $# in
    2)
      [ -d "$2" ] || usage
      set -- "$1" "$2/src/kitbag" "$2/tests/image_catalogue_dump"
      ;;
    3) ;;
    *) usage ;;
  esac
  for f in "$2" "$3"; do
    [ -x "$f" ] || { echo "demo: $f is not an executable (build first)" >&2 && exit 1; }
  done
  mkdir -p "$1" || exit 1
  out=$(cd "$1" && pwd)
  kitbag=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
  dump=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
  # Whether this host has a Docker daemon of its own, asked before entering the world.
  DEMO_HOST_DOCKER=0
  if timeout 20 docker info >/dev/null 2>&1; then DEMO_HOST_DOCKER=1; fi
  export DEMO_HOST_DOCKER
  SIMNET_REQUIRED=1 simnet_enter "$out" "$kitbag" "$dump"
fi
out=$1 kitbag=$2 dump=$3

say() { printf '\ndemo: %s\n' "$*"; }
die() {
  printf 'demo: %s\n' "$*" >&2
  exit 1
}

simnet_init
simnet_catalogue "$dump"
say "starting one registry per catalogue host and a private Docker daemon"
simnet_world
say "pushing a tiny image under each of $(simnet_catalogue_refs | wc -l) references"
simnet_populate
say "the simulated internet (each host on its own loopback address, TLS from a test CA):"
column -t "$SIMNET_DIR/hosts.tsv" 2>/dev/null || cat "$SIMNET_DIR/hosts.tsv"

say "kitbag make images --dir $out"
"$kitbag" make images --dir "$out" </dev/null || die "kitbag make images failed"

if declare -F simnet_artifacts_start >/dev/null; then
  host=$(simnet_artifacts_host_of "$kitbag")
  archive=$(simnet_artifacts_demo_archive "$SIMNET_DIR/demo-binaries")
  simnet_artifacts_start "$host" "$archive"
  say "kitbag make binaries --dir $out"
  "$kitbag" make binaries --dir "$out" </dev/null || die "kitbag make binaries failed"
  diff -r --no-dereference "$SIMNET_DIR/demo-binaries/k8s-bin" "$out/dependency/bin" >/dev/null ||
    die "$out/dependency/bin differs from the archive that was served"
fi

# Every archive loads into an empty store as the image of its primary reference.
say "checking that every archive loads"
simnet_store_clear
rows=$(simnet_rows)
for n in $(seq 1 "$rows"); do
  f="$out/dependency/image/$(simnet_row "$n" 3)"
  docker load -q -i "$f" >/dev/null || die "$f does not load"
  [ "$(docker image inspect -f '{{.Id}}' "$(simnet_row "$n" 1)" 2>/dev/null)" = \
    "$(simnet_image_id "$(simnet_row "$n" 1)")" ] || die "$f does not hold $(simnet_row "$n" 1)"
done

owner=$(stat -c %u:%g "$(dirname "$out")")
[ -n "${SUDO_UID:-}" ] && owner="$SUDO_UID:${SUDO_GID:-$SUDO_UID}"
chown -R "$owner" "$out"
# The hint must work on this host, outside the simulated internet and its private daemon: tar
# is everywhere; docker load only where a daemon answers.
hint="list one with: tar -tvf $out/dependency/image/$(simnet_row 1 3)"
if [ "${DEMO_HOST_DOCKER:-}" = 1 ]; then
  hint="$hint; load it with: docker load -i $out/dependency/image/$(simnet_row 1 3)"
fi
say "done: $rows image archives in $out/dependency/image$([ -d "$out/dependency/bin" ] &&
  echo ", binaries in $out/dependency/bin"); $hint"
