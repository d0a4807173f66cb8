#!/usr/bin/env bash
# A shell inside the demo's simulated internet, to try kitbag by hand as an operator would: a
# registry per catalogue host serving its images, a private Docker daemon and the artifact
# repository, built as the demo builds them; kitbag on PATH and the demo's bundle directory
# in $BUNDLE. Nothing leaves the machine, and the world is gone when the shell ends.
#   tests/simnet/shell.sh BUNDLE BUILD_DIR        # BUILD_DIR/src/kitbag and
#                                                 # BUILD_DIR/tests/image_catalogue_dump
# On a terminal the shell is interactive; otherwise it reads its commands from standard input
# (printf 'kitbag make binaries --dir "$BUNDLE"\n' | ./dev shell) and the script ends with its
# exit status. Needs root.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/simnet.sh"
[ ! -e "$here/artifacts.sh" ] || . "$here/artifacts.sh"

usage() {
  sed -n '6,7s/^# \{0,1\}//p' "$0" >&2
  exit 2
}

if [ "${SIMNET_INSIDE:-}" != 1 ]; then
  [ $# -eq 2 ] && [ -d "$2" ] || usage
  for f in "$2/src/kitbag" "$2/tests/image_catalogue_dump"; do
    [ -x "$f" ] || { echo "shell: $f is not an executable (build first)" >&2 && exit 1; }
  done
  mkdir -p "$1" || exit 1
  out=$(cd "$1" && pwd)
  build=$(cd "$2" && pwd)
  # simnet_enter starts the script inside in the background, where standard input would be
  # /dev/null: it is handed in as descriptor 3 instead.
  exec 3<&0
  SIMNET_REQUIRED=1 simnet_enter "$out" "$build/src/kitbag" "$build/tests/image_catalogue_dump"
fi
out=$1 kitbag=$2 dump=$3
exec <&3 3<&-

simnet_init
simnet_catalogue "$dump"
simnet_world
simnet_populate
if declare -F simnet_artifacts_demo_start >/dev/null; then
  simnet_artifacts_demo_start "$kitbag" "$SIMNET_DIR/demo-binaries"
fi
mkdir -p "$SIMNET_DIR/bin"
ln -s "$kitbag" "$SIMNET_DIR/bin/kitbag"
export PATH="$SIMNET_DIR/bin:$PATH" BUNDLE="$out"

{
  echo "shell: the simulated internet (each host on its own loopback address, TLS from a test CA):"
  column -t "$SIMNET_DIR/hosts.tsv" 2>/dev/null || cat "$SIMNET_DIR/hosts.tsv"
  echo "shell: kitbag is $kitbag; the bundle directory is \$BUNDLE ($out); try"
  echo "         kitbag make images --dir \"\$BUNDLE\""
  echo "         kitbag make binaries --dir \"\$BUNDLE\""
  echo "       docker talks to the world's own daemon; exit ends the world."
} >&2

if [ -t 0 ]; then
  rc="$SIMNET_DIR/bashrc"
  # The user's own start-up file, then a prompt that says where the shell is.
  { [ ! -f ~/.bashrc ] || echo '. ~/.bashrc'; echo "PS1='(kitbag simnet) \\w\\\$ '"; } >"$rc"
  bash --rcfile "$rc" -i
else
  bash -s
fi
