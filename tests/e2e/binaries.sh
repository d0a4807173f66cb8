#!/usr/bin/env bash
# End-to-end runs of `kitbag make binaries` against the artifact repository of the simulated
# internet: nginx over real TLS on the artifact host compiled into kitbag, serving archives
# written by GNU tar, bsdtar and Python's tarfile. The production binary verifies the server
# with the world's system trust store, exactly as it would verify a real server.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../simnet/simnet.sh"
. "$here/../simnet/artifacts.sh"

simnet_needs nginx bsdtar python3 curl sha256sum
simnet_enter "$@"
. "$here/../lib/assert.sh"
. "$here/../lib/standin.sh"

simnet_init
# kitbag must trust the test CA through the system bundle alone, as it would in production.
unset SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE
umask 022

trusts_test_ca() {
  mountpoint -q /etc/ssl/certs/ca-certificates.crt &&
    cmp -s /etc/ssl/certs/ca-certificates.crt "$SIMNET_DIR/tls/ca.crt"
}
expect_true "the world's system trust bundle is not the test CA (is ca-certificates installed?)" \
  trusts_test_ca || finish

host=$(simnet_artifacts_host_of "$KITBAG") || {
  fail "kitbag does not log its download address"
  finish
}
url=$(simnet_artifacts_url "$host")
NC=NO_COLOR=1
OK="✅ 成功下载并解压二进制文件"
KO="❌ 下载并解压二进制文件失败"
NOVERIFY="TLS 证书验证已禁用"

# --- trees and archives ---------------------------------------------------------------------

# The realistic tree: large executables, plug-ins, links, restrictive and special modes.
K8S="$T/k8s"
simnet_artifacts_tree "$K8S" 40
chmod 4755 "$K8S/bin/k0s"       # set-user-ID is not applied
chmod 1755 "$K8S/share"         # nor is the sticky bit
tree_manifest "$K8S" 0755 >"$T/k8s.manifest"   # the umask 022 applies on creation

# The same tree written by each tar program in its own way.
tar --format=gnu -C "$K8S" -cf "$T/gnu.tar" .
tar --format=posix -C "$K8S" -cf "$T/posix.tar" VERSION bin cni etc install.sh share 文档
bsdtar -C "$K8S" -cf "$T/bsd.tar" ./bin ./cni ./etc ./install.sh ./share ./VERSION ./文档
python3 - "$K8S" "$T/py.tar" <<'PY'
import os, sys, tarfile
src, out = sys.argv[1], sys.argv[2]
with tarfile.open(out, "w", format=tarfile.PAX_FORMAT) as tf:
    for name in sorted(os.listdir(src)):
        tf.add(os.path.join(src, name), arcname=name)
PY

# Each archive carries the extension headers it is meant to exercise.
expect_true "gnu.tar has no GNU long-name entry" grep -aq '././@LongLink' "$T/gnu.tar"
for a in posix bsd py; do
  expect_true "$a.tar has no pax path record" grep -aq '[0-9] path=' "$T/$a.tar"
done

# A small tree for the failure cases.
SMALL="$T/small"
mkdir -p "$SMALL/bin"
head -c 70000 /dev/urandom >"$SMALL/bin/kubectl"
chmod 0755 "$SMALL/bin/kubectl"
ln -s kubectl "$SMALL/bin/kc"
printf 'v1\n' >"$SMALL/VERSION"
tree_manifest "$SMALL" 0755 >"$T/small.manifest"
tar -C "$SMALL" -cf "$T/small.tar" .

# expect_gone_within_15s PID WHAT: kitbag must end within 15 s of WHAT; killed if it does not.
expect_gone_within_15s() {
  wait_until 15 ! simnet_alive "$1" && return 0
  fail "kitbag still runs 15 s after $2"
  kill -KILL "$1"
}

# start_slow_download NAME: serves slow.tar at 2 MB/s and starts kitbag on it in the background
# ($pid, output in $T/NAME.out and .err); returns once bin/k0s is being written or kitbag ended.
start_slow_download() {
  rm -rf "$D"
  simnet_artifacts_start --rate 2m "$host" "$T/slow.tar"
  NO_COLOR=1 "$KITBAG" make bin --disable-dependency-check --dir "$D" >"$T/$1.out" \
    2>"$T/$1.err" </dev/null &
  pid=$!
  stop_at_exit "$pid"
  wait_until 30 k0s_written_or_ended
}
k0s_written_or_ended() { [ -s "$BIN/bin/k0s" ] || ! simnet_alive "$pid"; }
# downloading_k0s: the kitbag of start_slow_download runs and has begun to write bin/k0s.
downloading_k0s() { [ -s "$BIN/bin/k0s" ] && simnet_alive "$pid"; }

run_bin() { run_kitbag "$NC" -- "$@"; }
D="$T/bundle"
BIN="$D/dependency/bin"

# --- a trusted server -----------------------------------------------------------------------

# First with the dependency check of the make hook (stand-in tools), no debug output.
standin_tools_ok
simnet_artifacts_start "$host" "$T/gnu.tar"
expect_eq "$(getent hosts "$host" | awk '{ print $1 }')" "$(simnet_host "$host")" "address of $host"
mark=$(simnet_artifacts_lines)
run_kitbag "$NC" "PATH=$STANDIN_BIN" -- make bin --dir "$D"
expect_status 0 "GNU tar archive"
expect_eq "$(cat "$T/calls")" "wget --version
tar --version
docker info" "dependency check before the download"
expect_contains "$out" "$OK" "stdout"
expect_not_contains "$out" "$KO" "stdout"
expect_eq "$err" "" "stderr of a successful run"
expect_tree "$T/k8s.manifest" "$BIN" "GNU tar archive"
# One request: a GET of the archive's path over HTTP/1.1 that asks for gzip, sent plain.
req=$(simnet_artifacts_requests "$mark")
expect_eq "$(printf '%s\n' "$req" | wc -l)" 1 "requests of one run: $req"
expect_eq "$(printf '%s\n' "$req" | awk '{ print $1, $2, $3, $4, $5, $6 }')" \
  "GET $SIMNET_ARTIFACTS_PATH HTTP/1.1 200 $(stat -c %s "$T/gnu.tar") -" "request of the run"
expect_contains "$(printf '%s\n' "$req" | cut -d'"' -f2)" gzip "Accept-Encoding of kitbag"

# The other writers, each into a fresh bundle, under --debug: never the opt-out's line.
# Proxy settings in the environment are not consulted: nothing listens at that address.
proxy=http://127.0.0.1:9
for a in posix bsd py; do
  rm -rf "$D"
  simnet_artifacts_start "$host" "$T/$a.tar"
  run_kitbag "$NC" "https_proxy=$proxy" "HTTPS_PROXY=$proxy" "all_proxy=$proxy" \
    "ALL_PROXY=$proxy" -- make binaries --debug --disable-dependency-check --dir "$D"
  expect_status 0 "$a archive"
  expect_contains "$out" "$OK" "stdout ($a)"
  expect_contains "$out" "下载地址: $url" "stdout ($a)"
  expect_contains "$out" "目标目录: $BIN" "stdout ($a)"
  expect_not_contains "$out" "$NOVERIFY" "stdout with verification ($a)"
  # With no digest pinned, --debug shows the one sha256sum gives for the file served, unless the
  # body's tail had not yet arrived when the archive ended: nothing is waited for to take it.
  if [[ $out == *"未计算下载内容的 SHA-256: the rest of the body had not arrived"* ]]; then
    expect_not_contains "$out" "| 下载内容的 SHA-256: " "no digest without the whole body ($a)"
  else
    expect_contains "$out" "下载内容的 SHA-256: $(sha256sum "$T/$a.tar" | cut -c1-64)" \
      "the digest logged ($a)"
  fi
  expect_tree "$T/k8s.manifest" "$BIN" "$a archive"
done

# The process umask applies to what is created.
rm -rf "$D"
simnet_artifacts_start "$host" "$T/small.tar"
umask 027
run_bin make B --disable-dependency-check --dir "$D"
umask 022
expect_status 0 "umask 027"
tree_manifest "$SMALL" 0750 >"$T/small-027.manifest"
expect_tree "$T/small-027.manifest" "$BIN" "umask 027"

# --- certificates the host does not trust ---------------------------------------------------

for kind in untrusted wrong-name; do
  rm -rf "$D"
  simnet_artifacts_start "--$kind" "$host" "$T/small.tar"
  mark=$(simnet_artifacts_lines)
  run_bin make bin --debug --disable-dependency-check --dir "$D"
  expect_status 1 "$kind certificate"
  expect_contains "$out" "$KO" "stdout ($kind certificate)"
  expect_not_contains "$out" "$OK" "stdout ($kind certificate)"
  expect_not_contains "$out" "$NOVERIFY" "stdout without the opt-out ($kind certificate)"
  expect_prefix "$err" "Error: failed to download: " "stderr ($kind)"
  # The reason is the TLS layer's: the chain, or the name, does not verify.
  expect_true "the failure names no TLS reason ($kind): $(first_line "$err")" \
    grep -qiE 'certificate|ssl|tls' <<<"$(first_line "$err")"
  expect_empty_dir "$BIN" "$kind certificate"
  expect_eq "$(simnet_artifacts_requests "$mark")" "" "requests past a refused handshake ($kind)"
done

# With the opt-out the same server is accepted, and the Debug line says so.
rm -rf "$D"
simnet_artifacts_start --untrusted "$host" "$T/gnu.tar"
mark=$(simnet_artifacts_lines)
run_kitbag "$NC" "https_proxy=$proxy" "HTTPS_PROXY=$proxy" "all_proxy=$proxy" \
  "ALL_PROXY=$proxy" -- make binaries --insecure-skip-verify --debug --disable-dependency-check \
  --dir "$D"
expect_status 0 "untrusted certificate with --insecure-skip-verify"
expect_eq "$(simnet_artifacts_requests "$mark" | awk '{ print $1, $3, $4 }')" "GET HTTP/1.1 200" \
  "request with --insecure-skip-verify"
expect_contains "$out" "$NOVERIFY" "stdout with the opt-out"
expect_contains "$out" "$OK" "stdout with the opt-out"
expect_tree "$T/k8s.manifest" "$BIN" "untrusted certificate with --insecure-skip-verify"

# The flag belongs to binaries alone: before it, it is an unknown flag, and nothing is fetched.
for args in "make --insecure-skip-verify binaries" "--insecure-skip-verify make bin"; do
  rm -rf "$D"
  mark=$(simnet_artifacts_lines)
  # shellcheck disable=SC2086
  run_bin $args --disable-dependency-check --dir "$D"
  expect_status 1 "kitbag $args"
  expect_eq "$(first_line "$err")" \
    "Error: unknown flag: --insecure-skip-verify (it belongs after \"binaries\": kitbag make binaries --insecure-skip-verify)" \
    "kitbag $args"
  expect_not_contains "$out" "开始准备" "stdout of kitbag $args"
  expect_eq "$(simnet_artifacts_requests "$mark")" "" "requests of kitbag $args"
done

# --- what the server answers ----------------------------------------------------------------

# 404: the status text as the server sent it, and nothing written.
rm -rf "$D"
simnet_artifacts_start "$host"
mark=$(simnet_artifacts_lines)
run_bin make bin --disable-dependency-check --dir "$D"
expect_status 1 "404"
expect_contains "$out" "$KO" "stdout (404)"
expect_eq "$(first_line "$err")" "Error: bad status: 404 Not Found" "stderr (404)"
expect_empty_dir "$BIN" "404"
expect_eq "$(simnet_artifacts_requests "$mark" | awk '{ print $1, $2, $4 }')" \
  "GET $SIMNET_ARTIFACTS_PATH 404" "request (404)"

# Another status: its text is the server's own reason phrase, whatever it says.
simnet_artifacts_start --status 503 "$host"
run_bin make bin --disable-dependency-check --dir "$D"
expect_status 1 "503"
expect_eq "$(first_line "$err")" "Error: bad status: 503 Service Temporarily Unavailable" \
  "stderr (503)"
expect_empty_dir "$BIN" "503"

# No server: the host resolves, the connection is refused.
simnet_artifacts_stop
run_bin make bin --disable-dependency-check --dir "$D"
expect_status 1 "server not running"
expect_contains "$out" "$KO" "stdout (server not running)"
expect_prefix "$err" "Error: failed to download: " "stderr (server not running)"
expect_empty_dir "$BIN" "server not running"

# A gzip file served as the .tar without a content encoding is not decompressed.
tar -C "$SMALL" -czf "$T/small.tgz" .
simnet_artifacts_start "$host" "$T/small.tgz"
run_bin make bin --disable-dependency-check --dir "$D"
expect_status 1 "gzip body without a content encoding"
expect_prefix "$err" "Error: failed to extract tar: failed to read tar header: " \
  "stderr (gzip body without a content encoding)"

# Redirects: ten in a row are followed, an eleventh fails the download.
rm -rf "$D"
simnet_artifacts_start --redirects 10 "$host" "$T/small.tar"
mark=$(simnet_artifacts_lines)
run_bin make bin --disable-dependency-check --dir "$D"
expect_status 0 "10 redirects"
expect_tree "$T/small.manifest" "$BIN" "10 redirects"
expect_eq "$(simnet_artifacts_requests "$mark" | awk '{ print $4 }' | sort | uniq -c |
  awk '{ print $2 "x" $1 }' | tr '\n' ' ')" "200x1 302x10 " "responses along 10 redirects"
rm -rf "$D"
simnet_artifacts_start --redirects 11 "$host" "$T/small.tar"
run_bin make bin --disable-dependency-check --dir "$D"
expect_status 1 "11 redirects"
expect_prefix "$err" "Error: failed to download: " "stderr (11 redirects)"
expect_empty_dir "$BIN" "11 redirects"

# --- names with control characters ---------------------------------------------------------

# One archive per place that prints a name or link text from the archive. The names carry an
# escape sequence that would retitle and clear the operator's terminal; it must arrive escaped
# on both streams, while a Chinese name arrives as it is.
python3 - "$T" <<'PY'
import io, sys, tarfile
out = sys.argv[1]
seq = "\x1b]0;PWNED\x07\x1b[2J"
REG, DIR, SYM, LNK = tarfile.REGTYPE, tarfile.DIRTYPE, tarfile.SYMTYPE, tarfile.LNKTYPE
rows = {
    "progress": [("文档/说明.txt", REG, ""), ("f" + seq, REG, "")],
    "skipped": [("x", REG, ""), ("h" + seq, LNK, "x")],
    "file": [("d" + seq + "/", DIR, ""), ("d" + seq, REG, "")],
    "parent": [("f" + seq, REG, ""), ("f" + seq + "/x", REG, "")],
    "directory": [("f" + seq, REG, ""), ("f" + seq + "/d/", DIR, "")],
    "symlink": [("full/", DIR, ""), ("full/keep", REG, ""), ("full", SYM, seq)],
    "refused": [("../" + seq, REG, "")],
}
for row, entries in rows.items():
    with tarfile.open(f"{out}/names-{row}.tar", "w", format=tarfile.GNU_FORMAT) as t:
        for name, kind, link in entries:
            info = tarfile.TarInfo(name)
            info.type, info.linkname = kind, link
            data = b"content\n" if kind == REG else b""
            info.size = len(data)
            t.addfile(info, io.BytesIO(data) if data else None)
PY
E='\x1b]0;PWNED\x07\x1b[2J' # how the sequence is to be shown
while IFS='|' read -r row want where text <&3; do
  rm -rf "$D"
  simnet_artifacts_start "$host" "$T/names-$row.tar"
  run_bin make bin --debug --disable-dependency-check --dir "$D"
  expect_status "$want" "names: $row"
  case $where in
    out) expect_contains "$out" "$text" "stdout (names: $row)" ;;
    err) expect_prefix "$err" "$text" "stderr (names: $row)" ;;
  esac
  for stream in out err; do
    expect_false "raw control characters on std$stream (names: $row)" \
      env LC_ALL=C grep -q $'[\a\x1b\r]' <<<"${!stream}"
  done
done 3<<EOF
progress|0|out|解压文件: 文档/说明.txt
progress|0|out|解压文件: f$E
skipped|0|out|跳过不支持的文件类型: h$E (type: 49)
file|1|err|Error: failed to extract tar: failed to create file $BIN/d$E: open $BIN/d$E: Is a directory
file|1|out|创建文件失败 $BIN/d$E: open $BIN/d$E: Is a directory
parent|1|err|Error: failed to extract tar: failed to create parent directory: mkdir $BIN/f$E: Not a directory
parent|1|out|创建父目录失败 $BIN/f$E: mkdir $BIN/f$E: Not a directory
directory|1|err|Error: failed to extract tar: failed to create directory $BIN/f$E/d: mkdir $BIN/f$E: Not a directory
directory|1|out|创建目录失败 $BIN/f$E/d: mkdir $BIN/f$E: Not a directory
symlink|1|err|Error: failed to extract tar: failed to create symlink $BIN/full -> $E: symlink $E $BIN/full
symlink|1|out|创建符号链接失败 $BIN/full -> $E: symlink $E $BIN/full
refused|1|err|Error: failed to extract tar: refusing entry "../\x1b]0;PWNED\a\x1b[2J"
EOF

# --- compression on the fly -----------------------------------------------------------------

Z="$T/compressible"
mkdir -p "$Z/manifests" "$Z/bin"
for i in $(seq 1 4000); do
  printf 'apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: orion2-%d\ndata:\n  k: "%d"\n---\n' \
    "$i" "$i"
done >"$Z/manifests/all.yaml"
yes 'kube-proxy --cluster-cidr=10.244.0.0/16 --hostname-override=node' | head -c 6000000 \
  >"$Z/manifests/args.txt"
head -c 1500000 /dev/urandom >"$Z/bin/kube-proxy"
chmod 0755 "$Z/bin/kube-proxy"
ln -s ../bin/kube-proxy "$Z/manifests/kp"
tree_manifest "$Z" 0755 >"$T/z.manifest"
python3 - "$Z" "$T/z.tar" <<'PY'
import os, sys, tarfile
src, out = sys.argv[1], sys.argv[2]
with tarfile.open(out, "w", format=tarfile.GNU_FORMAT) as tf:
    tf.add(src, arcname=".")
PY
simnet_artifacts_start --gzip "$host" "$T/z.tar"
# The server offers HTTP/2, so the log tells which protocol a client chose.
mark=$(simnet_artifacts_lines)
curl -sS --http2 -o /dev/null "$url"
expect_eq "$(simnet_artifacts_requests "$mark" | awk '{ print $3 }')" HTTP/2.0 \
  "protocol of curl --http2"
# The server really encodes: curl sees the header ...
expect_contains "$(curl -sS --http1.1 --compressed -o /dev/null -D - "$url" | tr -d '\r')" \
  "Content-Encoding: gzip" "response headers of the compressing server"
rm -rf "$D"
mark=$(simnet_artifacts_lines)
run_bin make bin --disable-dependency-check --dir "$D"
expect_status 0 "gzip content encoding"
expect_tree "$T/z.manifest" "$BIN" "gzip content encoding"
# ... and so does the log for kitbag's request: encoded, and far smaller than the archive.
req=$(simnet_artifacts_requests "$mark")
expect_eq "$(printf '%s\n' "$req" | awk '{ print $4, $6 }')" "200 gzip" "kitbag's response"
sent=$(printf '%s\n' "$req" | awk '{ print $5 }')
under_half_of_z_tar() { [ "${sent:-0}" -gt 0 ] && [ "$sent" -lt $(($(stat -c %s "$T/z.tar") / 2)) ]; }
expect_true "kitbag's response carried $sent bytes of a $(stat -c %s "$T/z.tar")-byte archive" \
  under_half_of_z_tar

# --- a second run over an existing bundle ---------------------------------------------------

V1="$T/v1" V2="$T/v2"
mkdir -p "$V1/bin" "$V2/bin"
head -c 300000 /dev/urandom >"$V1/bin/k0s"
head -c 200000 /dev/urandom >"$V2/bin/k0s"   # shorter: the old tail must go
chmod 0755 "$V1/bin/k0s" "$V2/bin/k0s"
printf 'old config\n' >"$V1/bin/k0s.yaml"
printf 'new config, longer than before\n' >"$V2/bin/k0s.yaml"
chmod 0644 "$V1/bin/k0s.yaml"
chmod 0600 "$V2/bin/k0s.yaml"               # an existing file keeps its mode
ln -s k0s-1.30 "$V1/bin/current"
ln -s k0s-1.31 "$V2/bin/current"
printf 'a plain file\n' >"$V1/bin/was-a-file"
ln -s k0s "$V2/bin/was-a-file"
printf 'only in v1\n' >"$V1/bin/only-v1"
tar -C "$V1" -cf "$T/v1.tar" .
bsdtar -C "$V2" -cf "$T/v2.tar" ./bin
rm -rf "$D"
simnet_artifacts_start "$host" "$T/v1.tar"
run_bin make bin --disable-dependency-check --dir "$D"
expect_status 0 "first run"
ino_k0s=$(stat -c %i "$BIN/bin/k0s")
ino_yaml=$(stat -c %i "$BIN/bin/k0s.yaml")
# A second name keeps the inode alive: written in place, it shows the new content; replaced
# by a new file, it would keep the old one (and the new file could not reuse its number).
ln "$BIN/bin/k0s" "$T/k0s.second-name"
simnet_artifacts_start "$host" "$T/v2.tar"
run_bin make bin --disable-dependency-check --dir "$D"
expect_status 0 "second run"
expect_contains "$out" "$OK" "stdout of the second run"
expect_eq "$(stat -c %i "$BIN/bin/k0s")" "$ino_k0s" "inode of a file written again"
expect_eq "$(stat -c %i "$BIN/bin/k0s.yaml")" "$ino_yaml" "inode of a file written again"
expect_true "bin/k0s does not hold the new content" cmp -s "$BIN/bin/k0s" "$V2/bin/k0s"
expect_true "bin/k0s was replaced, not written in place" cmp -s "$T/k0s.second-name" "$V2/bin/k0s"
expect_eq "$(cat "$BIN/bin/k0s.yaml")" "new config, longer than before" "rewritten file"
expect_eq "$(stat -c %a "$BIN/bin/k0s.yaml")" 644 "mode of a rewritten file"
expect_eq "$(readlink "$BIN/bin/current")" k0s-1.31 "replaced link"
expect_eq "$(readlink "$BIN/bin/was-a-file")" k0s "link over a file"
expect_eq "$(cat "$BIN/bin/only-v1")" "only in v1" "a file the new archive lacks"

# --- SIGTERM while the body streams ---------------------------------------------------------

# Small entries first, then the 40 MB k0s at 2 MB a second: the run is stopped inside it.
tar --format=gnu -C "$K8S" -cf "$T/slow.tar" VERSION etc bin/k0s bin/kubelet \
  bin/kubectl
start_slow_download term
if expect_true "the throttled download never reached bin/k0s (running: $(simnet_alive "$pid" && echo yes))" \
  downloading_k0s; then
  kill -TERM "$pid"
  start=$SECONDS
  expect_gone_within_15s "$pid" "SIGTERM"
  wait "$pid"
  # shellcheck disable=SC2034 # read by expect_status
  status=$?
  out=$(cat "$T/term.out") err=$(cat "$T/term.err")
  expect_status 1 "SIGTERM during the download"
  expect_contains "$out" "$KO" "stdout after SIGTERM"
  # The transfer breaks off inside bin/k0s, so the copy into it fails.
  expect_prefix "$err" \
    "Error: failed to extract tar: failed to write file $BIN/bin/k0s: " "stderr after SIGTERM"
  # What was unpacked before stays; the file being written stays partly written.
  expect_eq "$(cat "$BIN/VERSION")" "$(cat "$K8S/VERSION")" "VERSION after SIGTERM"
  expect_eq "$(sha256sum <"$BIN/etc/k0s/token")" "$(sha256sum <"$K8S/etc/k0s/token")" \
    "etc/k0s/token after SIGTERM"
  expect_true "bin/k0s complete although the transfer was stopped" \
    test "$(stat -c %s "$BIN/bin/k0s")" -lt "$(stat -c %s "$K8S/bin/k0s")"
  expect_eq "$(cmp -n "$(stat -c %s "$BIN/bin/k0s")" "$BIN/bin/k0s" "$K8S/bin/k0s" && echo same)" \
    same "the part of bin/k0s written before SIGTERM"
  echo "SIGTERM to exit: $((SECONDS - start)) s"
fi

# The server goes away inside bin/k0s: a transfer cut short inside an entry fails it.
start_slow_download cut
if expect_true "the throttled download never reached bin/k0s (running: $(simnet_alive "$pid" && echo yes))" \
  downloading_k0s; then
  simnet_artifacts_stop
  expect_gone_within_15s "$pid" "the server stopped"
  wait "$pid"
  # shellcheck disable=SC2034 # read by expect_status
  status=$?
  out=$(cat "$T/cut.out") err=$(cat "$T/cut.err")
  expect_status 1 "server stopped during the download"
  expect_contains "$out" "$KO" "stdout after the server stopped"
  expect_prefix "$err" \
    "Error: failed to extract tar: failed to write file $BIN/bin/k0s: " \
    "stderr after the server stopped"
  expect_eq "$(cat "$BIN/VERSION")" "$(cat "$K8S/VERSION")" "VERSION after the server stopped"
fi

# --- the status line on a terminal ----------------------------------------------------------

# Sixty files and two large ones at 2 MB a second: a few seconds of transfer to watch.
S="$T/status-tree"
mkdir -p "$S/kube/bin" "$S/kube/etc"
for i in $(seq 1 60); do printf 'conf %d\n' "$i" >"$S/kube/etc/c$i.yaml"; done
head -c 3000000 /dev/urandom >"$S/kube/bin/kubelet"
head -c 3000000 /dev/urandom >"$S/kube/bin/kubectl"
# A long name ending in wide characters and an emoji, written long enough to be drawn; after
# kubelet in the archive.
wide_name="x-apiserver-with-a-name-longer-than-any-status-line-控制平面组件-🚀"
head -c 1500000 /dev/urandom >"$S/kube/bin/$wide_name"
ln -s kubelet "$S/kube/bin/kl"
tar --format=gnu --sort=name -C "$S" -cf "$T/status.tar" kube/etc kube/bin
PTY_RUN="$here/../lib/pty_run.py"
# on_pty NAME [pty_run options]: kitbag make bin on an 100-column terminal; findings in $find.
on_pty() {
  local name=$1
  shift
  rm -rf "$D"
  simnet_artifacts_start --rate 2m "$host" "$T/status.tar"
  python3 "$PTY_RUN" --cols 100 --timeout 100 --raw "$T/$name.raw" "$@" -- \
    env TERM=xterm "$KITBAG" make bin --disable-dependency-check --dir "$D" >"$T/$name.find"
  find=$(cat "$T/$name.find")
  expect_eq "$(grep '^problem:' "$T/$name.find" | head -5)" "" "$name: problems"
  expect_eq "$(grep '^final:' "$T/$name.find")" "final: " "$name: the line at the end"
}
on_pty status
expect_contains "$find" "exit: 0" "make bin on a terminal"
expect_tree <(tree_manifest "$S" 0755) "$BIN" "make bin on a terminal"
total=$(grep '^status:' "$T/status.find" | sed -n 's/^status: k8s-bin.tar  .* \/ \([0-9.]* MiB\)  .*/\1/p' | sort -u)
expect_eq "$total" "$(awk -v n="$(stat -c %s "$T/status.tar")" 'BEGIN { printf "%.1f MiB", n / 1048576 }')" \
  "the total on the status line"
expect_true "no status line with bytes, total, percentage, rate, time left, files and entry: $(grep '^status:' "$T/status.find" | tail -3)" \
  grep -qE '^status: k8s-bin.tar  [0-9.]+ (B|KiB|MiB) / [0-9.]+ MiB  [0-9]{1,3}%  [0-9.]+ (KiB|MiB)/s  [0-9]+:[0-9]{2} left  [0-9,]+ files?  kube/bin/kube(let|ctl)$' \
  "$T/status.find"
# The percentage is of the length the server sent, and it only grows.
percentages=$(sed -n 's/^status: k8s-bin.tar  [^%]*  \([0-9]*\)%.*/\1/p' "$T/status.find")
expect_true "percentages out of order or past 100: $(echo $percentages)" \
  awk 'NR > 1 && $1 < last { exit 1 } $1 > 100 { exit 1 } { last = $1 }' <<<"$percentages"
expect_true "no percentage past half way: $(echo $percentages)" \
  awk '$1 >= 50 { found = 1 } END { exit !found }' <<<"$percentages"
expect_contains "$find" "  62 files  kube/bin/kubelet" "files and links created before the last entry"
expect_contains "$(tr -d '\r' <"$T/status.raw")" "$OK" "the closing log line"

# At 80 columns every draw keeps the bytes, the percentage, the rate and the files, and fits
# the width (pty_run reports any line that does not); a long name of wide characters loses
# its middle.
on_pty status80 --cols 80
expect_contains "$find" "exit: 0" "make bin on an 80-column terminal"
# (Before the response's headers the line is the bytes alone.)
moving='^status: k8s-bin.tar  (0 B|[0-9.]+ (B|KiB|MiB) / [0-9.]+ MiB  [0-9]{1,3}%(  [0-9.]+ (B|KiB|MiB)/s  [0-9]+:[0-9]{2} left)?(  [0-9,]+ files?  .+)?)$'
expect_eq "$(grep '^status:' "$T/status80.find" | grep -vE "$moving" | head -3)" "" \
  "status lines at 80 columns without their moving parts"
expect_true "no elided wide name at 80 columns: $(grep '^status:' "$T/status80.find" | tail -3)" \
  grep -qE '^status: .* files?  kube/.*….*🚀$' "$T/status80.find"

# Interrupted in the middle: the report starts on a clean line and the status line is gone.
on_pty status-int --signal INT --when "$BIN/kube/bin/kubelet"
expect_contains "$find" "exit: 1" "make bin on a terminal after SIGINT"
expect_contains "$(tr -d '\r' <"$T/status-int.raw")" "Error: failed to extract tar: " \
  "the error report after SIGINT"

# Standard error not on the terminal: no status line at all.
on_pty status-file --stderr "$T/status.err"
expect_contains "$find" "exit: 0" "make bin with 2> file"
expect_not_contains "$find" "status:" "status line with 2> file"
expect_eq "$(cat "$T/status.err")" "" "stderr in a file"

# --- the default bundle directory -----------------------------------------------------------

# /root is private to this mount namespace from here on.
mount -t tmpfs -o mode=0700 simnet-root /root
on_exit "umount -l /root 2>/dev/null"
simnet_artifacts_start "$host" "$T/small.tar"
run_bin make bin --disable-dependency-check
expect_status 0 "default directory"
expect_tree "$T/small.manifest" /root/orion2-installation/dependency/bin "default directory"

finish
