# shellcheck shell=bash
# The Docker clients that the end-to-end runs of `make images` repeat their cases with, each
# put first on PATH in turn: Debian's docker.io client (/usr/bin/docker, listed in
# deps/debian-packages.txt) and the newer client that this kind of machine carries at
# /usr/local/bin/docker (no Debian package has it). They differ where a save goes wrong: the
# newer one renames its temporary file to the archive's name even when the daemon's stream
# ended early, the older one removes it.
#
#   . tests/e2e/docker_clients.sh
#   docker_clients_select            # before simnet_enter
#   simnet_enter "$@"
#   for client in $E2E_DOCKER_CLIENTS; do PATH="$(docker_client_first "$client"):$PATH" ...; done

# docker_clients_select: exports E2E_DOCKER_CLIENTS, the paths of the clients to run with. A
# client that is missing (or does not run) fails the script under CI=true, where both belong
# to the machine; elsewhere its cases are skipped with the reason, and with no client left the
# script skips (77).
docker_clients_select() {
  local c version found=()
  [ "${SIMNET_INSIDE:-}" != 1 ] || return 0
  for c in /usr/bin/docker /usr/local/bin/docker; do
    version=$("$c" --version 2>/dev/null) || version=
    if [[ $version == "Docker version "* ]]; then
      found+=("$c")
      continue
    fi
    if [ "${CI:-}" = true ]; then
      echo "FAIL: the Docker client $c is missing under CI" >&2
      exit 1
    fi
    echo "SKIP: the Docker client $c is not on this machine; its cases are left out"
  done
  if [ ${#found[@]} -eq 0 ]; then
    echo "SKIP: no Docker client"
    exit 77
  fi
  export E2E_DOCKER_CLIENTS="${found[*]}"
}

# docker_client_first CLIENT: prints a directory that holds only `docker`, a link to CLIENT, to
# be put first on PATH (the client's own directory would bring every other program in it
# forward too).
docker_client_first() {
  local d
  d="$T/client-$(echo "$1" | tr / _)"
  mkdir -p "$d"
  ln -sf "$1" "$d/docker"
  echo "$d"
}
