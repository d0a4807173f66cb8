# shellcheck shell=bash
# A simulated internet for end-to-end runs of kitbag: a private network and mount namespace
# (only loopback) in which every registry host of the image catalogue is served by its own
# `docker-registry` on its own 127.0.0.x address over TLS, next to a private Docker daemon.
# Nothing in it can reach a real network; every process is started and stopped by its PID and
# the world, its mounts and its files are gone when the script ends.
#
# Use from a bash script that runs as root:
#   . tests/simnet/simnet.sh
#   simnet_enter "$@"          # first: re-runs this script inside new namespaces (or skips)
#   . tests/lib/assert.sh      # optional; then the world's cleanup joins its on_exit list
#   simnet_init                # lo, test CA, private /etc/hosts, resolv.conf, trust store
#   simnet_catalogue DUMP      # or: simnet_catalogue_file FILE (same tab-separated rows)
#   simnet_world               # a registry per catalogue host, all running, and the daemon
#   simnet_populate            # every catalogue reference pushed to its registry, store empty
# and then, as a scenario needs: simnet_registry_stop / _start / _pause / _resume HOST,
# simnet_dockerd_stop / _start, simnet_store_clear, simnet_registry_pulls HOST [MARK] (what a
# registry served), simnet_image_id REF (the image pushed under REF), simnet_row N FIELD.
#
# Inside, the world looks like this:
#   - /etc/hosts maps each host to 127.0.0.N (N from 11 up, in the order hosts are added);
#   - the test CA signs one certificate per host; it is the only entry of the trust bundle that
#     is bind-mounted over /etc/ssl/certs/ca-certificates.crt (SSL_CERT_FILE names it too), and
#     /etc/docker/certs.d/HOST/ca.crt holds it for the daemon;
#   - Docker Hub references ("docker.io/...") are served by a stand-in for the daemon's real
#     Hub endpoint, registry-1.docker.io, which the daemon verifies with the trust bundle;
#   - DOCKER_HOST and DOCKER_CONFIG point at the private daemon and a private client
#     configuration; kitbag and every docker client inherit them;
#   - registry logs (access log lines included) are in $SIMNET_DIR/log/registry-HOST.log, the
#     daemon's in $SIMNET_DIR/log/dockerd.log.
#
# Adding another service, for example an HTTPS artifact server (tests/simnet/artifacts.sh is
# built this way):
#   addr=$(simnet_host artifacts.orion2.example)   # loopback address and /etc/hosts line
#   simnet_cert artifacts.orion2.example           # $SIMNET_DIR/tls/NAME.crt and NAME.key
#   simnet_start artifacts nginx -c "$SIMNET_DIR/nginx.conf" -g 'daemon off;'
#   simnet_wait_tcp "$addr" 443
# Clients in the world (curl, wget, kitbag) trust it without options; `simnet_stop artifacts`
# stops it early, the exit trap in any case.

# The world waits for its services as the tests wait for anything: with wait_until.
# shellcheck source-path=SCRIPTDIR source=../lib/wait.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/wait.sh"
# shellcheck source-path=SCRIPTDIR source=../lib/own_process.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/own_process.sh"

# simnet_unavailable: prints why the world cannot be built here, or fails when it can.
simnet_unavailable() {
  local c
  if [ "$(id -u)" -ne 0 ]; then
    echo "needs root (network and mount namespaces, a private Docker daemon)"
    return 0
  fi
  for c in unshare ip mount openssl dockerd docker docker-registry jq tar; do
    if ! command -v "$c" >/dev/null 2>&1; then
      echo "$c is not installed (see deps/debian-packages.txt)"
      return 0
    fi
  done
  if ! unshare --net --mount --pid --fork --mount-proc true >/dev/null 2>&1; then
    echo "unshare --net --mount --pid is not permitted here"
    return 0
  fi
  return 1
}

# simnet_needs CMD...: before the world is entered, the programs a script needs beyond the
# world itself; a missing one skips the script (exit 77), or fails it under CI=true.
simnet_needs() {
  local c
  [ "${SIMNET_INSIDE:-}" != 1 ] || return 0
  for c in "$@"; do
    command -v "$c" >/dev/null 2>&1 && continue
    if [ "${CI:-}" = true ]; then
      echo "FAIL: $c is not installed under CI (see deps/debian-packages.txt)" >&2
      exit 1
    fi
    echo "SKIP: $c is not installed (see deps/debian-packages.txt)"
    exit 77
  done
}

# simnet_child_of PID ARGS: the PID of a child of PID whose command line is ARGS, if any.
simnet_child_of() {
  local s c
  for s in /proc/[0-9]*/stat; do
    c=${s#/proc/}
    c=${c%/stat}
    [ "$(awk '{ print $4 }' "$s" 2>/dev/null)" = "$1" ] || continue
    [ "$(tr '\0' ' ' <"/proc/$c/cmdline" 2>/dev/null)" = "$2 " ] && echo "$c"
  done
  return 0
}

# simnet_enter ARGS...: re-executes the calling script inside private network, mount and PID
# namespaces. Outside them it does not return: it skips with exit status 77 when the world
# cannot be built (fails with 1 under CI=true or when SIMNET_REQUIRED=1, as for the demo), and
# otherwise exits with the inner script's status. Inside, it returns at once.
simnet_enter() {
  local why
  [ "${SIMNET_INSIDE:-}" = 1 ] && return 0
  if why=$(simnet_unavailable); then
    if [ "${SIMNET_REQUIRED:-}" = 1 ]; then
      echo "simnet: cannot build the simulated internet: $why" >&2
      exit 1
    fi
    if [ "${CI:-}" = true ]; then
      echo "FAIL: simulated internet unavailable under CI: $why" >&2
      exit 1
    fi
    echo "SKIP: simulated internet unavailable: $why"
    exit 77
  fi
  # The PID namespace is the backstop: whatever is left when the script ends is killed with it.
  SIMNET_INSIDE=1 unshare --net --mount --pid --fork --mount-proc --kill-child=SIGTERM \
    -- bash "$0" "$@" &
  _simnet_unshare=$!
  # unshare itself ignores SIGINT and SIGTERM: pass them on to the script inside.
  trap _simnet_forward INT TERM
  local status
  while :; do
    wait "$_simnet_unshare"
    status=$?
    simnet_alive "$_simnet_unshare" || break
  done
  exit "$status"
}

_simnet_forward() {
  local inner
  inner=$(cat "/proc/$_simnet_unshare/task/$_simnet_unshare/children" 2>/dev/null)
  # shellcheck disable=SC2086
  [ -z "$inner" ] || kill -TERM $inner 2>/dev/null
}

simnet_log() { printf 'simnet: %s\n' "$*" >&2; }
simnet_die() {
  simnet_log "error: $*"
  exit 1
}

# simnet_init: builds the empty world (call once, inside, before anything else).
simnet_init() {
  [ "${SIMNET_INSIDE:-}" = 1 ] || simnet_die "simnet_init outside the namespaces"
  [ -z "$(ip -o addr show | awk '$2 != "lo"')" ] || simnet_die "not in a private network"
  ip link set lo up
  SIMNET_DIR=$(mktemp -d /tmp/simnet.XXXXXX) && [ -n "$SIMNET_DIR" ] ||
    simnet_die "cannot make the world's directory under /tmp"
  export SIMNET_DIR
  mount -t tmpfs -o mode=0755 simnet "$SIMNET_DIR"
  _simnet_register_cleanup
  mkdir -p "$SIMNET_DIR"/{etc,log,pids,ids,tls,registry,images,docker-etc/certs.d,docker-config}
  mkdir -p "$SIMNET_DIR/docker"
  : >"$SIMNET_DIR/hosts.tsv"
  printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' \
    >"$SIMNET_DIR/etc/hosts"
  # Names that are not in /etc/hosts fail at once: nothing answers on 127.0.0.1:53.
  printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"$SIMNET_DIR/etc/resolv.conf"
  mount --bind "$SIMNET_DIR/etc/hosts" /etc/hosts
  mount --bind "$SIMNET_DIR/etc/resolv.conf" /etc/resolv.conf
  _simnet_ca
  if [ -e /etc/ssl/certs/ca-certificates.crt ]; then
    mount --bind "$SIMNET_DIR/tls/ca.crt" /etc/ssl/certs/ca-certificates.crt
  fi
  export SSL_CERT_FILE="$SIMNET_DIR/tls/ca.crt"
  # The daemon reads registry CAs from /etc/docker/certs.d and, without --config-file, its
  # settings from /etc/docker: both come from the world, not from the host.
  mkdir -p /etc/docker
  mount --bind "$SIMNET_DIR/docker-etc" /etc/docker
  # A containerd socket of the host would be used by the daemon instead of its own.
  if [ -d /run/containerd ]; then mount -t tmpfs -o mode=0711 simnet-containerd /run/containerd; fi
  export DOCKER_CONFIG="$SIMNET_DIR/docker-config"
  export DOCKER_HOST="unix://$SIMNET_DIR/docker/docker.sock"
  unset DOCKER_CONTEXT DOCKER_TLS_VERIFY DOCKER_CERT_PATH
}

# Cleanup runs through tests/lib/assert.sh's on_exit when that is loaded, else its own trap.
_simnet_register_cleanup() {
  if declare -F on_exit >/dev/null; then
    on_exit simnet_cleanup
  else
    trap simnet_cleanup EXIT
  fi
  # A second signal must not cut the cleanup short.
  trap "trap '' INT TERM; exit 130" INT
  trap "trap '' INT TERM; exit 143" TERM
}

# simnet_cleanup: stops every service (last started first), unmounts, removes the files.
simnet_cleanup() {
  local f
  trap '' INT TERM
  [ -n "${SIMNET_DIR:-}" ] && [ -d "$SIMNET_DIR/pids" ] || return 0
  # shellcheck disable=SC2045
  for f in $(ls -t "$SIMNET_DIR/pids" 2>/dev/null); do simnet_stop "$f"; done
  for f in /run/containerd /etc/docker /etc/ssl/certs/ca-certificates.crt /etc/resolv.conf \
    /etc/hosts; do
    if mountpoint -q "$f" 2>/dev/null; then umount -l "$f" || true; fi
  done
  # A store of the daemon may hold mounts of its own.
  { grep -o " $SIMNET_DIR/[^ ]*" /proc/self/mounts || true; } | sort -r |
    while read -r f; do umount -l "$f" || true; done
  umount -l "$SIMNET_DIR" 2>/dev/null
  rmdir "$SIMNET_DIR" 2>/dev/null || rm -rf "$SIMNET_DIR"
  SIMNET_DIR=
  return 0
}

# --- hosts and certificates -------------------------------------------------------------

# simnet_host NAME: prints the loopback address of host NAME, giving it one on first use.
simnet_host() {
  local name=$1 addr n
  addr=$(awk -v h="$name" '$2 == h { print $1 }' "$SIMNET_DIR/hosts.tsv")
  if [ -z "$addr" ]; then
    n=$(($(wc -l <"$SIMNET_DIR/hosts.tsv") + 11))
    [ "$n" -le 250 ] || simnet_die "too many hosts"
    addr="127.0.0.$n"
    ip addr add "$addr/32" dev lo
    printf '%s\t%s\n' "$addr" "$name" >>"$SIMNET_DIR/hosts.tsv"
    printf '%s\t%s\n' "$addr" "$name" >>"$SIMNET_DIR/etc/hosts"
  fi
  echo "$addr"
}

_simnet_ca() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=kitbag simulated internet test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$SIMNET_DIR/tls/ca.key" -out "$SIMNET_DIR/tls/ca.crt" 2>/dev/null ||
    simnet_die "cannot make the test CA"
}

# simnet_cert NAME [ALTNAME...]: a server certificate for NAME (and the other names), signed
# by the test CA: $SIMNET_DIR/tls/NAME.crt and NAME.key.
simnet_cert() {
  local name=$1 san="" n d="$SIMNET_DIR/tls"
  [ -e "$d/$name.crt" ] && return 0
  for n in "$@"; do san="${san:+$san,}DNS:$n"; done
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=$name" \
    -keyout "$d/$name.key" -out "$d/$name.csr" 2>/dev/null || simnet_die "cannot make a key for $name"
  printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$san" \
    >"$d/$name.ext"
  openssl x509 -req -in "$d/$name.csr" -CA "$d/ca.crt" -CAkey "$d/ca.key" -CAcreateserial \
    -days 2 -extfile "$d/$name.ext" -out "$d/$name.crt" 2>/dev/null ||
    simnet_die "cannot sign a certificate for $name"
}

# --- processes --------------------------------------------------------------------------

# simnet_start NAME CMD...: runs CMD in the background, output to $SIMNET_DIR/log/NAME.log. Its
# PID goes to $SIMNET_DIR/pids/NAME (one file per running service, which the cleanup stops), its
# identity (tests/lib/own_process.sh) to $SIMNET_DIR/ids/NAME, for simnet_stop.
simnet_start() {
  local name=$1
  shift
  [ ! -e "$SIMNET_DIR/pids/$name" ] || simnet_die "$name is already running"
  "$@" </dev/null >>"$SIMNET_DIR/log/$name.log" 2>&1 &
  echo $! >"$SIMNET_DIR/pids/$name"
  process_identity $! >"$SIMNET_DIR/ids/$name" || :
}

# simnet_alive PID: true while PID runs (a zombie counts as ended).
simnet_alive() {
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

# simnet_pid NAME: the PID of a running service.
simnet_pid() { cat "$SIMNET_DIR/pids/$1"; }

# simnet_running NAME: true while the service runs.
simnet_running() { [ -e "$SIMNET_DIR/pids/$1" ] && simnet_alive "$(simnet_pid "$1")"; }

# simnet_stop NAME: SIGTERM, then SIGKILL after 20 s; waits for the end. A service that a test
# has killed already is signalled no more: its PID may name another process by now.
simnet_stop() {
  local name=$1 pid id
  [ -e "$SIMNET_DIR/pids/$name" ] || return 0
  pid=$(cat "$SIMNET_DIR/pids/$name")
  id=$(cat "$SIMNET_DIR/ids/$name" 2>/dev/null) || id=
  signal_process "$id" CONT || true
  signal_process "$id" TERM || true
  if ! wait_until 20 ! process_running "$id"; then
    simnet_log "$name ($pid) ignored SIGTERM for 20 s; killing it"
    signal_process "$id" KILL || true
  fi
  # Reaped once ended; without an identity (it had ended before one was taken) there is nothing
  # of ours to wait for.
  [ -z "$id" ] || wait "$pid" 2>/dev/null || true
  rm -f "$SIMNET_DIR/pids/$name" "$SIMNET_DIR/ids/$name"
  return 0
}

# simnet_wait_tcp ADDR PORT: waits at most 10 s until something listens there.
simnet_wait_tcp() {
  wait_until 10 _simnet_listens "$1" "$2" || simnet_die "nothing listens on $1:$2 after 10 s"
}
_simnet_listens() { (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; }

# --- registries -------------------------------------------------------------------------

# The address at which the daemon reaches the registry of reference host HOST: Docker Hub
# references go to the daemon's fixed Hub endpoint.
_simnet_server() {
  case "$1" in
    docker.io | index.docker.io | registry-1.docker.io) echo registry-1.docker.io ;;
    *) echo "${1%%:*}" ;;
  esac
}
_simnet_port() {
  case "$1" in
    *:*) echo "${1##*:}" ;;
    *) echo 443 ;;
  esac
}

# simnet_registry_add HOST: defines the registry serving references on HOST (HOST[:PORT]).
simnet_registry_add() {
  local host=$1 server port addr d
  server=$(_simnet_server "$host")
  port=$(_simnet_port "$host")
  d="$SIMNET_DIR/registry/$host"
  [ -d "$d" ] && return 0
  addr=$(simnet_host "$server")
  simnet_cert "$server"
  mkdir -p "$d/data" "/etc/docker/certs.d/$host"
  cp "$SIMNET_DIR/tls/ca.crt" "/etc/docker/certs.d/$host/ca.crt"
  cat >"$d/config.yml" <<EOF
version: 0.1
log:
  level: error
  formatter: text
  accesslog:
    disabled: false
storage:
  filesystem:
    rootdirectory: $d/data
  delete:
    enabled: true
http:
  addr: $addr:$port
  secret: simulated-internet
  tls:
    certificate: $SIMNET_DIR/tls/$server.crt
    key: $SIMNET_DIR/tls/$server.key
EOF
  printf '%s\t%s\n' "$addr" "$port" >"$d/address"
}

# simnet_registry_start HOST: starts its registry and waits until it listens.
simnet_registry_start() {
  local d="$SIMNET_DIR/registry/$1" addr port
  [ -d "$d" ] || simnet_die "no registry for $1"
  read -r addr port <"$d/address"
  simnet_start "registry-$1" docker-registry serve "$d/config.yml"
  simnet_wait_tcp "$addr" "$port"
}

# simnet_registry_stop HOST: the host becomes unreachable (connections are refused).
simnet_registry_stop() { simnet_stop "registry-$1"; }

# simnet_registry_pause HOST / simnet_registry_resume HOST: the registry stops answering while
# its socket still accepts connections (a stalled server), and resumes.
simnet_registry_pause() { kill -STOP "$(simnet_pid "registry-$1")"; }
simnet_registry_resume() { kill -CONT "$(simnet_pid "registry-$1")"; }

# simnet_registry_log HOST: the path of its log (access log lines included).
simnet_registry_log() { echo "$SIMNET_DIR/log/registry-$1.log"; }

# simnet_registry_lines HOST: the number of lines in its log so far (a mark for the next).
simnet_registry_lines() {
  local f
  f=$(simnet_registry_log "$1")
  if [ -e "$f" ]; then wc -l <"$f"; else echo 0; fi
}

# simnet_registry_pulls HOST [AFTER_LINE]: the references on HOST whose manifest was asked
# for by tag (what a pull of HOST/REPO:TAG does first; a push never does), one "HOST/REPO:TAG"
# per request, from the log lines after line AFTER_LINE (default 0).
simnet_registry_pulls() {
  local f
  f=$(simnet_registry_log "$1")
  [ -e "$f" ] || return 0
  tail -n +"$((${2:-0} + 1))" "$f" |
    sed -En 's#.*"(HEAD|GET) /v2/(.*)/manifests/([^ @:]*) HTTP/[0-9.]*" 200 .*#\2:\3#p' |
    sed "s#^#$1/#"
}

# --- the Docker daemon ------------------------------------------------------------------

# simnet_dockerd_start: starts the private daemon (its store survives a stop and restart) and
# waits at most 60 s until it answers.
simnet_dockerd_start() {
  local d="$SIMNET_DIR/docker"
  [ -e "$d/daemon.json" ] || echo '{}' >"$d/daemon.json"
  simnet_start dockerd dockerd --config-file "$d/daemon.json" --data-root "$d/data" \
    --exec-root "$d/exec" --pidfile "$d/dockerd.pid" -H "$DOCKER_HOST" --storage-driver vfs \
    --iptables=false --ip6tables=false --bridge=none --ip-masq=false
  wait_until 60 _simnet_dockerd_answers || simnet_die "dockerd does not answer after 60 s"
}
# _simnet_dockerd_answers: the daemon answers; dies when it has ended.
_simnet_dockerd_answers() {
  simnet_running dockerd || simnet_die "dockerd ended at start: $(tail -5 "$SIMNET_DIR/log/dockerd.log")"
  docker version >/dev/null 2>&1
}

simnet_dockerd_stop() { simnet_stop dockerd; }

# simnet_store_clear: removes every image from the daemon's store.
simnet_store_clear() {
  local ids
  ids=$(docker image ls -aq | sort -u)
  # shellcheck disable=SC2086
  [ -z "$ids" ] || docker image rm -f $ids >/dev/null
  [ -z "$(docker image ls -aq)" ] || simnet_die "the image store is not empty after clearing it"
}

# --- the catalogue and the images ---------------------------------------------------------

# simnet_catalogue DUMP: reads the catalogue from the image_catalogue_dump program.
simnet_catalogue() {
  "$1" >"$SIMNET_DIR/catalogue.tsv" || simnet_die "$1 failed"
  _simnet_catalogue_check
}

# simnet_catalogue_file FILE: the same from a file of rows
#   <primary>\t<fallback or ->\t<archive file>\t<force 0|1>
simnet_catalogue_file() {
  cp "$1" "$SIMNET_DIR/catalogue.tsv"
  _simnet_catalogue_check
}

_simnet_catalogue_check() {
  [ -s "$SIMNET_DIR/catalogue.tsv" ] || simnet_die "empty catalogue"
  awk -F'\t' 'NF != 4 || $1 == "" || $3 == "" || ($4 != 0 && $4 != 1) { exit 1 }' \
    "$SIMNET_DIR/catalogue.tsv" || simnet_die "malformed catalogue row"
}

# simnet_row N FIELD: field 1 (primary), 2 (fallback, "-" for none), 3 (archive) or 4 (force)
# of catalogue row N (from 1).
simnet_row() { awk -F'\t' -v n="$1" -v f="$2" 'NR == n { print $f }' "$SIMNET_DIR/catalogue.tsv"; }

simnet_rows() { wc -l <"$SIMNET_DIR/catalogue.tsv"; }

# simnet_ref_host REF: the registry host of a reference.
simnet_ref_host() {
  local first=${1%%/*}
  case "$first" in
    "$1") echo docker.io ;;
    *.* | *:* | localhost) echo "$first" ;;
    *) echo docker.io ;;
  esac
}

# simnet_catalogue_refs: every reference of the catalogue, primaries and fallbacks, once each.
simnet_catalogue_refs() {
  awk -F'\t' '{ print $1; if ($2 != "-") print $2 }' "$SIMNET_DIR/catalogue.tsv" | awk '!s[$0]++'
}

# simnet_catalogue_hosts: every registry host of the catalogue, once each.
simnet_catalogue_hosts() {
  local r
  simnet_catalogue_refs | while read -r r; do simnet_ref_host "$r"; done | awk '!s[$0]++'
}

# simnet_world: registries for every catalogue host, all running, and the daemon.
simnet_world() {
  local h
  for h in $(simnet_catalogue_hosts); do simnet_registry_add "$h"; done
  for h in $(simnet_catalogue_hosts); do simnet_registry_start "$h"; done
  simnet_dockerd_start
}

# simnet_populate [REF...]: pushes a tiny image of its own under each reference (default: all
# of the catalogue) to the registry of its host, then empties the daemon's store. The image
# ID of each goes to $SIMNET_DIR/images.tsv ("<ref>\t<id>"); simnet_image_id REF reads it.
simnet_populate() {
  local refs r d="$SIMNET_DIR/images" i=0
  if [ $# -gt 0 ]; then refs=$(printf '%s\n' "$@"); else refs=$(simnet_catalogue_refs); fi
  while read -r r; do
    i=$((i + 1))
    mkdir -p "$d/$i"
    # A root file system of one small file: different bytes, so a different image, per reference.
    printf 'kitbag simulated image %s\n' "$r" >"$d/$i/image-id"
    printf '%s\t%s\n' "$i" "$r"
  done <<<"$refs" >"$d/list"
  # Import and push in parallel, a few at a time.
  # shellcheck disable=SC2016
  xargs -P 6 -L 1 bash -c 'set -e; tar -C "$0/$1" -cf - image-id | docker import - "$2" >/dev/null
      docker push -q "$2" >/dev/null' "$d" <"$d/list" ||
    simnet_die "importing and pushing the images failed"
  while read -r i r; do
    printf '%s\t%s\n' "$r" "$(docker image inspect -f '{{.Id}}' "$r")"
  done <"$d/list" >>"$SIMNET_DIR/images.tsv"
  simnet_store_clear
}

# simnet_image_id REF: the image ID that was pushed under REF.
simnet_image_id() { awk -F'\t' -v r="$1" '$1 == r { print $2 }' "$SIMNET_DIR/images.tsv"; }
