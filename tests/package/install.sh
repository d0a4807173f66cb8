#!/usr/bin/env bash
# The Debian package: built by CPack from the build tree in $BUILD_DIR, clean under lintian,
# and working once installed: kitbag --help, man kitbag without warnings, and bash completion
# of "kitbag make b". Checked in a throwaway prefix, then installed with apt into a fresh
# Debian 12 root made by debootstrap (root only).
KITBAG=${KITBAG:-unused}
. "$(dirname "$0")/../lib/assert.sh"
BUILD_DIR=${BUILD_DIR:?BUILD_DIR must name the release build tree}

(cd "$BUILD_DIR" && cpack -G DEB -B "$T/pkg" >"$T/cpack.log" 2>&1) || {
  fail "cpack failed: $(cat "$T/cpack.log")"
  finish
}
deb=$(ls "$T"/pkg/kitbag_*_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { fail "no kitbag_<version>_<arch>.deb produced"; finish; }

# Endpoints still on a .example placeholder are named in a warning; the package builds anyway.
placeholders=$(sed -n 's/^\(KITBAG_[A-Z0-9_]*\):STRING=.*\.example\(:[0-9]*\)\{0,1\}$/\1/p' \
  "$BUILD_DIR/CMakeCache.txt" | tr '\n' ' ')
cpack_log=$(tr '\n' ' ' <"$T/cpack.log" | tr -s ' ')
if [ -n "$placeholders" ]; then
  for v in $placeholders; do
    expect_contains "$cpack_log" "$v" "the placeholder warning of cpack"
  done
  expect_contains "$cpack_log" "placeholder endpoints under .example" "the placeholder warning"
else
  expect_not_contains "$cpack_log" "placeholder endpoints" "cpack with real endpoints"
fi

# Control data: the runtime tools and libraries are declared.
depends=$(dpkg-deb -f "$deb" Depends)
for d in "docker.io | docker-ce" "wget" "tar" "libcurl4" "libisal2" "libutf8proc2"; do
  expect_contains "$depends" "$d" "Depends"
done

lintian --fail-on error --tag-display-limit 0 "$deb" >"$T/lintian" 2>&1
status=$?
err=$(grep -v 'root privileges' "$T/lintian")
expect_status 0 "lintian"

# check_installed ROOT RUN: RUN executes a shell command line as installed under ROOT.
check_installed() {
  local where=$1 run=$2 help manerr comp
  help=$($run 'kitbag --help')
  expect_contains "$help" "A tool for managing build and installation workflows for orion2." \
    "$where: kitbag --help"
  manerr=$($run 'MANWIDTH=80 man --warnings kitbag 2>&1 >/dev/null')
  expect_eq "$manerr" "" "$where: man --warnings kitbag"
  expect_contains "$($run 'MANWIDTH=80 man kitbag 2>/dev/null')" "BUNDLE LAYOUT" "$where: man page"
  expect_contains "$($run 'MANWIDTH=200 man kitbag 2>/dev/null')" \
    "$(sed -n 's/^KITBAG_PRODUCT_REGISTRY:STRING=//p' "$BUILD_DIR/CMakeCache.txt")" \
    "$where: the product registry in the man page"
  comp=$($run '. /usr/share/bash-completion/bash_completion
    COMP_WORDS=(kitbag make b); COMP_CWORD=2; COMP_LINE="kitbag make b"; COMP_POINT=${#COMP_LINE}
    _completion_loader kitbag
    $(complete -p kitbag | sed "s/.*-F \([^ ]*\) .*/\1/") kitbag b make
    printf "%s\n" "${COMPREPLY[@]}" | sort')
  expect_eq "$comp" "bin
binaries" "$where: bash completion of kitbag make b"
}

# A throwaway prefix: the package's files unpacked, the man path and completions pointed at it.
prefix="$T/prefix"
dpkg-deb -x "$deb" "$prefix"
run_prefix() {
  env PATH="$prefix/usr/bin:$PATH" MANPATH="$prefix/usr/share/man" \
    BASH_COMPLETION_USER_DIR="$prefix/usr/share/bash-completion" \
    bash --norc --noprofile -c "$1"
}
check_installed prefix run_prefix

# A fresh Debian 12 root with the package installed by apt, dependencies and all.
skip_unless "installing into a fresh root needs root and debootstrap" \
  sh -c '[ "$(id -u)" -eq 0 ] && command -v debootstrap'
chroot_dir="$T/root"
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
if ! debootstrap --variant=minbase bookworm "$chroot_dir" "$mirror" >"$T/debootstrap.log" 2>&1; then
  fail "debootstrap failed: $(tail -n 5 "$T/debootstrap.log")"
  finish
fi
on_exit "umount '$chroot_dir/proc' 2>/dev/null"
mount -t proc proc "$chroot_dir/proc"
cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf"
cp "$deb" "$chroot_dir/tmp/"
run_chroot() { chroot "$chroot_dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin bash -c "$1"; }
if ! run_chroot "export DEBIAN_FRONTEND=noninteractive; apt-get update -qq &&
    apt-get install -y -qq man-db bash-completion /tmp/$(basename "$deb")" >"$T/apt.log" 2>&1; then
  fail "apt-get install of the package failed: $(tail -n 10 "$T/apt.log")"
  finish
fi
check_installed "fresh root" run_chroot

finish
