#!/usr/bin/env bash
# `kitbag make binaries` into a bundle directory on a file system that reports a refused write
# only when the file is closed, as NFS and SMB do under a quota: a FUSE file system
# (tests/lib/close_failing_fs.py) whose flush fails with EDQUOT for the names it is given, as the
# whole bundle or mounted on a directory or a file inside a local one. The failed close fails the
# run like a failed write, with exit status 1; without one the files come out whole.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../simnet/simnet.sh"
. "$here/../simnet/artifacts.sh"
simnet_needs nginx
simnet_enter "$@"
. "$here/../lib/assert.sh"

# Debian's python3 holds python3-fusepy; the one first on the search path may be another.
fuse_usable() {
  [ -c /dev/fuse ] && /usr/bin/python3 -c 'import fusepy'
}
skip_unless "a FUSE file system needs /dev/fuse and python3-fusepy (see deps/debian-packages.txt)" \
  fuse_usable

simnet_init
unset SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE
host=$(simnet_artifacts_host_of "$KITBAG") || {
  fail "kitbag does not log its download address"
  finish
}

# A small file before and after the one the quota refuses, and a file in a directory of its own,
# after a directory of its own on the local file system, written by GNU tar.
mkdir -p "$T/tree/bin" "$T/tree/conf"
printf 'v1\n' >"$T/tree/VERSION"
printf 'conf\n' >"$T/tree/conf/kubelet.conf"
head -c 300000 /dev/urandom >"$T/tree/bin/kubelet"
printf 'after\n' >"$T/tree/bin/kubectl"
tar --format=gnu -C "$T/tree" -cf "$T/k8s.tar" VERSION conf bin
simnet_artifacts_start "$host" "$T/k8s.tar"

# The FUSE file system is mounted on $T/mnt, and for a bundle on a local file system (a tmpfs,
# whose closes cannot fail, wherever $T is) bound from there onto a directory or a file inside
# it ($bound).
fuse_pid=
fuse_id=
bound=
mount_fs() {
  local layout=$1
  shift
  mkdir -p "$T/backing" "$T/mnt" "$T/local"
  mount -t tmpfs -o mode=0755 kitbag-local "$T/local"
  # An earlier bin/kubelet, which the run overwrites, as the file system's own.
  [ "$layout" != file ] || : >"$T/backing/kubelet"
  /usr/bin/python3 "$here/../lib/close_failing_fs.py" "$T/backing" "$T/mnt" "$@" \
    2>"$T/fuse.log" &
  fuse_pid=$!
  fuse_id=$(process_identity "$fuse_pid") || fuse_id=
  wait_until 20 mountpoint -q "$T/mnt" || {
    fail "the FUSE file system did not mount: $(cat "$T/fuse.log")"
    finish
  }
  case "$layout" in
    dir)
      bound="$T/local/dependency/bin/bin"
      mkdir -p "$bound"
      mount --bind "$T/mnt" "$bound"
      ;;
    file)
      bound="$T/local/dependency/bin/bin/kubelet"
      mkdir -p "$(dirname "$bound")"
      : >"$bound"
      mount --bind "$T/mnt/kubelet" "$bound"
      ;;
  esac
}
unmount_fs() {
  [ -n "$fuse_pid" ] || return 0
  if [ -n "$bound" ]; then
    umount "$bound"
    bound=
  fi
  umount "$T/mnt"
  umount "$T/local"
  if ! wait_until 20 ! simnet_alive "$fuse_pid"; then
    fail "the FUSE file system did not end"
    kill "$fuse_pid"
  fi
  wait "$fuse_pid"
  fuse_pid=
  fuse_id=
  rm -rf "$T/backing"
}
on_exit 'if [ -n "$fuse_pid" ]; then
  [ -z "$bound" ] || umount -l "$bound"
  umount -l "$T/mnt" "$T/local"
  signal_process "$fuse_id" TERM
fi'

# Where the FUSE file system is: the whole bundle; the directory bin inside a bundle on the local
# file system, after the local conf; or only the earlier file bin/kubelet there (each file's own
# file system decides, not the directory's, nor the directory's before).
fusebin="$T/mnt/b/dependency/bin"
localbin="$T/local/dependency/bin"
# where | name whose close fails | exit status | report's first line (empty: none)
rows=(
  "bundle||0|"
  "bundle|kubelet|1|Error: failed to extract tar: failed to write file $fusebin/bin/kubelet: close $fusebin/bin/kubelet: Disk quota exceeded"
  "bundle|kubectl|1|Error: failed to extract tar: failed to write file $fusebin/bin/kubectl: close $fusebin/bin/kubectl: Disk quota exceeded"
  "dir||0|"
  "dir|kubelet|1|Error: failed to extract tar: failed to write file $localbin/bin/kubelet: close $localbin/bin/kubelet: Disk quota exceeded"
  "file|kubelet|1|Error: failed to extract tar: failed to write file $localbin/bin/kubelet: close $localbin/bin/kubelet: Disk quota exceeded"
)
for row in "${rows[@]}"; do
  IFS='|' read -r where name want report <<<"$row"
  what="$where on FUSE, close failing for '${name:-nothing}'"
  # shellcheck disable=SC2086 # no name: nothing fails
  mount_fs "$where" $name
  if [ "$where" = bundle ]; then
    dir="$T/mnt/b" bin=$fusebin
  else
    dir="$T/local" bin=$localbin
  fi
  [ "$(stat -f -c %t "${bound:-$T/mnt}")" = 65735546 ] ||
    fail "$what: ${bound:-$T/mnt} is no FUSE file system"
  run_kitbag NO_COLOR=1 -- make binaries --debug --dir "$dir" --disable-dependency-check
  expect_status "$want" "$what"
  expect_eq "$(first_line "$err")" "$report" "$what: the report"
  if [ -n "$name" ]; then
    expect_contains "$out" "写入文件失败 $bin/bin/$name: close $bin/bin/$name: Disk quota exceeded" \
      "$what: the debug line"
    expect_not_contains "$out" "成功下载并解压二进制文件" "$what: the success line"
  else
    expect_contains "$out" "成功下载并解压二进制文件" "$what: the success line"
    expect_eq "$(cmp "$T/tree/bin/kubelet" "$bin/bin/kubelet" &&
      cat "$bin/VERSION" "$bin/conf/kubelet.conf" "$bin/bin/kubectl")" \
      "$(printf 'v1\nconf\nafter')" "$what: the files"
  fi
  unmount_fs
done

finish
