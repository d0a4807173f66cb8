# shellcheck shell=bash
# The product's artifact repository in the simulated internet: nginx over HTTPS on the artifact
# host's own loopback address, port 443, serving one tar archive at the path kitbag downloads.
# Source it after simnet.sh, inside the world (after simnet_init):
#   . tests/simnet/simnet.sh
#   . tests/simnet/artifacts.sh
#   simnet_enter "$@"; simnet_init
#   host=$(simnet_artifacts_host_of "$KITBAG")  # the host compiled into kitbag
#   simnet_artifacts_start "$host" ARCHIVE      # ... [options] before ARCHIVE, see below
#   simnet_artifacts_stop                       # the host stays, connections are refused
#
# The server certificate is signed by the world's test CA, which the world trusts as its system
# store, so kitbag verifies it as it would verify a real one. Options of simnet_artifacts_start:
#   --gzip          compress responses on the fly (Content-Encoding: gzip) when asked to
#   --rate RATE     send bodies at most RATE bytes a second (nginx limit_rate, e.g. 2m)
#   --untrusted     a certificate for the host from a CA that nobody trusts
#   --wrong-name    a certificate from the test CA for another host name
#   --redirects N   the archive path answers with N redirects in a row before the archive
#   --status CODE   the archive path answers with status CODE and nginx's own reason phrase
# Without ARCHIVE every path answers 404 Not Found.
#
# The access log ($SIMNET_DIR/log/artifacts-access.log, simnet_artifacts_requests) has one line
# per request: <method> <uri> <protocol> <status> <body bytes> <content encoding or ->, then the
# request's Accept-Encoding in double quotes ("-" when absent). The server offers HTTP/2 as well
# as HTTP/1.1, so the protocol field shows what the client chose.
#
# For the demo, simnet_artifacts_demo_start KITBAG DIR builds a realistic archive of Kubernetes
# binaries in DIR (simnet_artifacts_demo_archive) and serves it at the artifact host compiled
# into KITBAG; `KITBAG make binaries --dir BUNDLE` then fills BUNDLE/dependency/bin.

# simnet_artifacts_host_of KITBAG: prints the artifact host compiled into KITBAG, read from the
# download address that `make binaries --debug` logs. Only inside the world: the host is not in
# its /etc/hosts yet, so the attempt fails at once and reaches nobody.
simnet_artifacts_host_of() {
  local out url
  [ "${SIMNET_INSIDE:-}" = 1 ] || simnet_die "simnet_artifacts_host_of outside the world"
  out=$(NO_COLOR=1 /usr/bin/timeout -k 5 60 "$1" make binaries --debug \
    --disable-dependency-check --dir "$SIMNET_DIR/artifacts-probe" 2>/dev/null </dev/null)
  rm -rf "$SIMNET_DIR/artifacts-probe"
  url=$(printf '%s\n' "$out" | sed -n 's/.*下载地址: \(https:\/\/[^ ]*\)$/\1/p' | head -n 1)
  case "$url" in
    https://?*:443/artifactory/filestore/orion3/k8s-bin.tar) ;;
    *) simnet_die "no download address in the output of $1: $out" ;;
  esac
  url=${url#https://}
  echo "${url%%:*}"
}

# The path of the archive in every URL kitbag asks for.
SIMNET_ARTIFACTS_PATH=/artifactory/filestore/orion3/k8s-bin.tar

# simnet_artifacts_url HOST: the address kitbag downloads from.
simnet_artifacts_url() { echo "https://$1:443$SIMNET_ARTIFACTS_PATH"; }

# _simnet_untrusted_cert NAME: a certificate for NAME from a CA of its own that is in no trust
# store: $SIMNET_DIR/tls/untrusted/NAME.crt and NAME.key.
_simnet_untrusted_cert() {
  local name=$1 d="$SIMNET_DIR/tls/untrusted"
  [ -e "$d/$name.crt" ] && return 0
  mkdir -p "$d"
  if [ ! -e "$d/ca.crt" ]; then
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
      -subj "/CN=kitbag untrusted test CA" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
      -keyout "$d/ca.key" -out "$d/ca.crt" 2>/dev/null || simnet_die "cannot make the untrusted CA"
  fi
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=$name" \
    -keyout "$d/$name.key" -out "$d/$name.csr" 2>/dev/null ||
    simnet_die "cannot make a key for $name"
  printf 'subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' \
    "$name" >"$d/$name.ext"
  openssl x509 -req -in "$d/$name.csr" -CA "$d/ca.crt" -CAkey "$d/ca.key" -CAcreateserial \
    -days 2 -extfile "$d/$name.ext" -out "$d/$name.crt" 2>/dev/null ||
    simnet_die "cannot sign the untrusted certificate for $name"
}

# simnet_artifacts_start [OPTIONS] HOST [ARCHIVE]: writes the server's configuration, starts
# nginx (stopping a running one first) and waits until it listens on HOST's address, port 443.
simnet_artifacts_start() {
  local gzip=off rate=0 cert=trusted redirects=0 code="" host archive="" addr d crt key i locs=""
  while [ $# -gt 0 ]; do
    case "$1" in
      --gzip) gzip=on ;;
      --rate) rate=$2; shift ;;
      --untrusted) cert=untrusted ;;
      --wrong-name) cert=wrong-name ;;
      --redirects) redirects=$2; shift ;;
      --status) code=$2; shift ;;
      -*) simnet_die "simnet_artifacts_start: unknown option $1" ;;
      *) break ;;
    esac
    shift
  done
  host=${1:?simnet_artifacts_start: no host}
  archive=${2:-}
  if [ -n "$archive" ]; then
    [ -f "$archive" ] || simnet_die "no archive $archive"
    archive=$(cd "$(dirname "$archive")" && pwd)/$(basename "$archive")
  fi
  simnet_artifacts_stop
  addr=$(simnet_host "$host")
  case "$cert" in
    trusted)
      simnet_cert "$host"
      crt="$SIMNET_DIR/tls/$host.crt" key="$SIMNET_DIR/tls/$host.key"
      ;;
    untrusted)
      _simnet_untrusted_cert "$host"
      crt="$SIMNET_DIR/tls/untrusted/$host.crt" key="$SIMNET_DIR/tls/untrusted/$host.key"
      ;;
    wrong-name)
      simnet_cert "not-$host"
      crt="$SIMNET_DIR/tls/not-$host.crt" key="$SIMNET_DIR/tls/not-$host.key"
      ;;
  esac
  d="$SIMNET_DIR/artifacts"
  rm -rf "$d"
  mkdir -p "$d"/{www,temp/client,temp/proxy,temp/fastcgi,temp/uwsgi,temp/scgi}
  if [ -n "$code" ]; then
    locs="location = $SIMNET_ARTIFACTS_PATH { return $code; }"
  elif [ -n "$archive" ]; then
    if [ "$redirects" -gt 0 ]; then
      # The archive path, then /hop/1 .. /hop/N-1, each redirects to the next; the last to it.
      locs="location = $SIMNET_ARTIFACTS_PATH { return 302 /hop/1; }"
      for i in $(seq 1 "$((redirects - 1))"); do
        locs="$locs
    location = /hop/$i { return 302 /hop/$((i + 1)); }"
      done
      locs="$locs
    location = /hop/$redirects { alias $archive; }"
    else
      locs="location = $SIMNET_ARTIFACTS_PATH { alias $archive; }"
    fi
  fi
  cat >"$d/nginx.conf" <<EOF
daemon off;
master_process on;
worker_processes 1;
# The archive may be anywhere the test keeps its files.
user root root;
pid $d/nginx.pid;
error_log $SIMNET_DIR/log/artifacts-error.log info;
events { worker_connections 64; }
http {
  default_type application/octet-stream;
  client_body_temp_path $d/temp/client;
  proxy_temp_path $d/temp/proxy;
  fastcgi_temp_path $d/temp/fastcgi;
  uwsgi_temp_path $d/temp/uwsgi;
  scgi_temp_path $d/temp/scgi;
  log_format kitbag '\$request_method \$uri \$server_protocol \$status \$body_bytes_sent '
                    '\${sent_http_content_encoding} "\$http_accept_encoding"';
  access_log $SIMNET_DIR/log/artifacts-access.log kitbag;
  sendfile on;
  gzip $gzip;
  gzip_types *;
  gzip_min_length 0;
  gzip_comp_level 1;
  limit_rate $rate;
  server {
    # HTTP/2 is offered, so the access log shows which protocol a client chose.
    listen $addr:443 ssl http2;
    server_name $host;
    ssl_certificate $crt;
    ssl_certificate_key $key;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $d/www;
    $locs
  }
}
EOF
  nginx -t -q -p "$d" -e "$SIMNET_DIR/log/artifacts-error.log" -c "$d/nginx.conf" \
    >>"$SIMNET_DIR/log/artifacts.log" 2>&1 ||
    simnet_die "nginx rejects its configuration: $(tail -5 "$SIMNET_DIR/log/artifacts.log")"
  simnet_start artifacts nginx -p "$d" -e "$SIMNET_DIR/log/artifacts-error.log" -c "$d/nginx.conf"
  simnet_wait_tcp "$addr" 443
  simnet_running artifacts ||
    simnet_die "nginx ended at start: $(tail -5 "$SIMNET_DIR/log/artifacts-error.log")"
}

# simnet_artifacts_stop: stops the server (by the PID of its master process), if it runs.
simnet_artifacts_stop() { simnet_stop artifacts; }

# simnet_artifacts_requests [AFTER_LINE]: the access log lines after line AFTER_LINE (default 0).
simnet_artifacts_requests() {
  local f="$SIMNET_DIR/log/artifacts-access.log"
  [ -e "$f" ] || return 0
  tail -n +"$((${1:-0} + 1))" "$f"
}

# simnet_artifacts_lines: the number of access log lines so far (a mark for the next request).
simnet_artifacts_lines() {
  local f="$SIMNET_DIR/log/artifacts-access.log"
  if [ -e "$f" ]; then wc -l <"$f"; else echo 0; fi
}

# simnet_artifacts_tree DIR [MEGABYTES]: writes a tree shaped like an archive of Kubernetes
# binaries into DIR: large executables of random bytes (MEGABYTES is the size of the largest,
# default 40), smaller plug-ins in nested directories, relative symbolic links, configuration
# with restrictive modes, a long path and non-ASCII names.
simnet_artifacts_tree() {
  local dir=$1 mb=${2:-40} long
  mkdir -p "$dir"/{bin,cni/bin,etc/k0s,share/doc/kubernetes,"文档"}
  head -c "$((mb * 1024 * 1024))" /dev/urandom >"$dir/bin/k0s"
  head -c "$((mb * 1024 * 1024 * 3 / 4))" /dev/urandom >"$dir/bin/kubelet"
  head -c "$((mb * 1024 * 1024 / 2))" /dev/urandom >"$dir/bin/kubectl"
  head -c $((3 * 1024 * 1024 + 17)) /dev/urandom >"$dir/cni/bin/flannel"
  head -c $((1024 * 1024 + 511)) /dev/urandom >"$dir/cni/bin/bridge"
  head -c 700001 /dev/urandom >"$dir/cni/bin/host-local"
  head -c 512 /dev/urandom >"$dir/cni/bin/loopback"
  chmod 0755 "$dir"/bin/* "$dir"/cni/bin/*
  ln -s kubectl "$dir/bin/kubectl-v1.31.2"
  ln -s ../../bin/k0s "$dir/cni/bin/k0s"
  ln -s ./loopback "$dir/cni/bin/lo"
  printf 'apiVersion: k0s.k0sproject.io/v1beta1\nkind: ClusterConfig\nmetadata:\n  name: orion2\n' \
    >"$dir/etc/k0s/k0s.yaml"
  chmod 0644 "$dir/etc/k0s/k0s.yaml"
  printf 'not-a-real-token-%s\n' "$RANDOM" >"$dir/etc/k0s/token"
  chmod 0600 "$dir/etc/k0s/token"
  chmod 0750 "$dir/etc/k0s"
  : >"$dir/share/doc/kubernetes/EMPTY"
  printf 'v1.31.2+k0s.0\n' >"$dir/VERSION"
  printf '安装说明：先运行 bin/k0s install controller。\n' >"$dir/文档/说明.txt"
  long="$dir/share/doc/kubernetes/a-directory-name-long-enough-to-need-an-extension-header"
  mkdir -p "$long/and-nested-below-it-as-well"
  printf 'long path\n' \
    >"$long/and-nested-below-it-as-well/LICENSE-of-a-component-with-a-long-name.txt"
  # shellcheck disable=SC2016
  printf '#!/bin/sh\nexec "$(dirname "$0")/bin/k0s" "$@"\n' >"$dir/install.sh"
  chmod 0755 "$dir/install.sh"
}

# simnet_artifacts_demo_archive DIR: a realistic archive of Kubernetes binaries, written by GNU
# tar into DIR/k8s-bin.tar (its tree stays in DIR/k8s-bin); prints the archive's path.
simnet_artifacts_demo_archive() {
  local dir=$1
  rm -rf "$dir/k8s-bin"
  mkdir -p "$dir/k8s-bin"
  simnet_artifacts_tree "$dir/k8s-bin" 24
  tar --format=gnu -C "$dir/k8s-bin" -cf "$dir/k8s-bin.tar" . || simnet_die "tar failed"
  echo "$dir/k8s-bin.tar"
}

# simnet_artifacts_demo_start KITBAG DIR: the artifact server of the demo, serving the archive
# of simnet_artifacts_demo_archive DIR at the host compiled into KITBAG.
simnet_artifacts_demo_start() {
  local host archive
  host=$(simnet_artifacts_host_of "$1") || exit 1
  archive=$(simnet_artifacts_demo_archive "$2") || exit 1
  simnet_artifacts_start "$host" "$archive"
  simnet_log "artifact repository: $(simnet_artifacts_url "$host") serves $archive"
}
