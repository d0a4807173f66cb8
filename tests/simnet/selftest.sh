#!/usr/bin/env bash
# The simulated internet itself, driven with the plain docker client: host names resolve to
# the world's loopback addresses only, every reference is served by the registry of its host
# (Docker Hub references included), a stopped registry is unreachable, a paused one stalls,
# and a stopped daemon fails the client while its store survives a restart.
. "$(dirname "$0")/simnet.sh"
simnet_enter "$@"
KITBAG=${KITBAG:-unused}
. "$(dirname "$0")/../lib/assert.sh"

simnet_init
cat >"$T/catalogue.tsv" <<'EOF'
quay.io/k0sproject/pause:3.10.1	-	k0s.pause.tar	0
ghcr.io/flannel-io/flannel:v0.27.4	swr.cn-north-4.myhuaweicloud.com/ddn-k8s/ghcr.io/flannel-io/flannel:v0.27.4	flannel.tar	0
docker.io/longhornio/longhorn-ui:v1.10.0	hub-mirror.orion2.example/longhornio/longhorn-ui:v1.10.0	longhorn.longhorn-ui.tar	0
docker.io/library/percona:8.0.28-20	-	percona.tar	0
registry.orion2.example/external/alpine:3.22.2	-	alpine.tar	1
EOF
simnet_catalogue_file "$T/catalogue.tsv"
simnet_world
simnet_populate

# Only loopback exists, and every name of the world is on it.
expect_eq "$(ip -o addr show | awk '$2 != "lo"')" "" "non-loopback addresses"
for h in quay.io ghcr.io swr.cn-north-4.myhuaweicloud.com registry-1.docker.io \
  hub-mirror.orion2.example registry.orion2.example; do
  addr=$(getent hosts "$h" | awk '{ print $1 }')
  expect_true "$h resolves to [$addr]" test "${addr#127.0.0.}" != "$addr"
done
expect_false "a name outside the world resolves" getent hosts example.com >/dev/null
expect_eq "$(ip route show default)" "" "default route"
start=$SECONDS
expect_false "pull from outside the world" quietly docker pull -q example.com/outside/image:1
expect_true "pull from outside the world took $((SECONDS - start)) s" test $((SECONDS - start)) -lt 30
expect_eq "$(docker image ls -aq)" "" "store after populating"

# Every reference pulls from its own registry and is the image pushed under it.
for r in $(simnet_catalogue_refs); do
  expect_true "docker pull $r" docker pull -q "$r" >/dev/null &&
    expect_eq "$(docker image inspect -f '{{.Id}}' "$r")" "$(simnet_image_id "$r")" "image of $r"
done
# The access logs tell which registry served which pull: one per reference, at its own host.
for h in $(simnet_catalogue_hosts); do
  expect_eq "$(simnet_registry_pulls "$h")" "$(simnet_catalogue_refs | while read -r r; do
    [ "$(simnet_ref_host "$r")" = "$h" ] && echo "$r"; done)" "pulls served by $h"
done
expect_eq "$(cut -f2 "$SIMNET_DIR/images.tsv" | sort -u | wc -l)" "$(simnet_catalogue_refs | wc -l)" \
  "distinct images, one per reference"
simnet_store_clear

# A stopped registry refuses connections; started again, it serves the same images.
simnet_registry_stop quay.io
start=$SECONDS
expect_false "pull from a stopped registry" quietly docker pull quay.io/k0sproject/pause:3.10.1
expect_true "pull from a stopped registry took $((SECONDS - start)) s" test $((SECONDS - start)) -lt 30
simnet_registry_stop docker.io
expect_false "pull from a stopped Hub" quietly docker pull docker.io/library/percona:8.0.28-20
simnet_registry_start quay.io
expect_true "pull after the restart" docker pull -q quay.io/k0sproject/pause:3.10.1 >/dev/null

# A paused registry stalls a pull; resumed, the pull completes.
simnet_registry_pause registry.orion2.example
docker pull -q registry.orion2.example/external/alpine:3.22.2 >/dev/null 2>&1 &
pull=$!
stop_at_exit "$pull"
# unread_request ADDR PORT: a connection to the server at ADDR:PORT holds bytes it has not read.
unread_request() {
  ss -Htn state established "( sport = :$2 )" src "$1" | awk '$1 > 0 { found = 1 } END { exit !found }'
}
read -r paused_addr paused_port <"$SIMNET_DIR/registry/registry.orion2.example/address"
expect_true "the pull never reached the paused registry" \
  wait_until 20 unread_request "$paused_addr" "$paused_port"
expect_true "pull from a paused registry ended at once" simnet_alive "$pull"
simnet_registry_resume registry.orion2.example
wait_until 30 ! simnet_alive "$pull"
expect_false "pull still running 30 s after the registry resumed" simnet_alive "$pull"
expect_true "pull after the registry resumed failed" wait "$pull"

# A stopped daemon fails the client; its store survives a restart.
simnet_dockerd_stop
expect_false "docker info with the daemon stopped" quietly docker info
simnet_dockerd_start
expect_true "the store lost an image across a daemon restart" \
  quietly docker image inspect quay.io/k0sproject/pause:3.10.1

finish
