#!/usr/bin/env bash
# The build settings are checked when the build is configured: registries take a host (a name,
# or an IPv6 literal in brackets) with an optional port, the artifact repository a host alone,
# the pinned SHA-256 of the binaries archive 64 hex digits or nothing.
# Anything else stops the configure step with a report that names the variable and the part of
# the value that is wrong; the refused value is not kept, so the next configure works. A
# KITBAG_* variable that is no setting of kitbag (a misspelling) is refused the same way.
KITBAG=${KITBAG:-unused}
. "$(dirname "$0")/../lib/assert.sh"
SOURCE_DIR=${SOURCE_DIR:?SOURCE_DIR must name the source tree}

# configure [-DVARIABLE=VALUE...]: configures a build without tests in $T/build, as it is.
configure() {
  cmake -S "$SOURCE_DIR" -B "$T/build" -G Ninja -DKITBAG_BUILD_TESTS=OFF "$@" >"$T/log" 2>&1
  status=$?
  # CMake wraps its messages; joined again for the checks.
  err=$(tr '\n' ' ' <"$T/log" | tr -s ' ')
}
# fresh_configure VARIABLE VALUE: the same in a fresh directory.
fresh_configure() {
  rm -rf "$T/build"
  configure "-D$1=$2"
}
# cached VARIABLE: its value in the cache of $T/build.
cached() { sed -n "s/^$1:[A-Z]*=//p" "$T/build/CMakeCache.txt"; }

while IFS='|' read -r variable value want; do
  [ -n "$variable" ] || continue
  fresh_configure "$variable" "$value"
  if [ "$want" = ok ]; then
    expect_status 0 "$variable=$value"
    expect_contains "$(cat "$T/build/generated/kitbag/endpoints.h")" "= \"$value\";" \
      "the constant for $variable=$value"
  else
    expect_status 1 "$variable=$value"
    expect_contains "$err" "$variable: \"$value\" $want" "the report for $variable=$value"
  fi
done <<'TABLE'
KITBAG_PRODUCT_REGISTRY|registry.corp.internal|ok
KITBAG_PRODUCT_REGISTRY|registry.corp.internal:5000|ok
KITBAG_HUB_MIRROR|mirror-1.corp.internal:443|ok
KITBAG_DOCKER_HUB|localhost|ok
KITBAG_DOCKER_HUB|127.0.0.1:5000|ok
KITBAG_PRODUCT_REGISTRY|[::1]:5000|ok
KITBAG_PRODUCT_REGISTRY|[fd00::1]:5000|ok
KITBAG_HUB_MIRROR|[fd00:10:20::30]|ok
KITBAG_HUB_MIRROR|[::ffff:192.0.2.1]:5000|ok
KITBAG_PRODUCT_REGISTRY|https://registry.corp.internal/|has a scheme (https://)
KITBAG_PRODUCT_REGISTRY|registry.corp.internal/|has a trailing slash
KITBAG_PRODUCT_REGISTRY|registry.corp.internal/external|has a path (/external)
KITBAG_PRODUCT_REGISTRY|registry.corp.internal:5000/v2/|has a path (/v2/)
KITBAG_K0S_REGISTRY|user@quay.io|has a user (user@)
KITBAG_K0S_REGISTRY|quay.io:0|has port 0, outside 1-65535
KITBAG_K0S_REGISTRY|quay.io:65536|has port 65536, outside 1-65535
KITBAG_K0S_REGISTRY|quay.io:|has no port number after the colon
KITBAG_K0S_REGISTRY|quay.io:http|has no port number after the colon
KITBAG_GITHUB_REGISTRY|-ghcr.io|is no host name
KITBAG_GITHUB_REGISTRY|ghcr..io|is no host name
KITBAG_CLOUD_MIRROR|mirror.internal;rm|is no host name
KITBAG_PRODUCT_REGISTRY|fd00::1:5000|is no host name
KITBAG_PRODUCT_REGISTRY|[fd00::1|is no IPv6 address in brackets
KITBAG_PRODUCT_REGISTRY|[fd00::1%eth0]:5000|is no IPv6 address in brackets
KITBAG_PRODUCT_REGISTRY|[registry.corp.internal]:5000|is no IPv6 address in brackets
KITBAG_PRODUCT_REGISTRY|[::1]:99999|has port 99999, outside 1-65535
KITBAG_ARTIFACT_REPOSITORY|artifacts.corp.internal|ok
KITBAG_ARTIFACT_REPOSITORY|[fd00::1]|ok
KITBAG_ARTIFACT_REPOSITORY|artifacts.corp.internal:8443|has a port (:8443): the download address fixes port 443
KITBAG_ARTIFACT_REPOSITORY|artifacts.corp.internal:443|has a port (:443): the download address fixes port 443
KITBAG_ARTIFACT_REPOSITORY|https://artifacts.corp.internal|has a scheme (https://)
KITBAG_ARTIFACT_REPOSITORY|artifacts.corp.internal/|has a trailing slash
KITBAG_ARTIFACT_REPOSITORY|admin@artifacts.corp.internal|has a user (admin@)
KITBAG_ARTIFACT_REPOSITORY||is empty
TABLE

# The pinned SHA-256 of the binaries archive: 64 hex digits (put in lower case) or nothing.
digest=9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08
sha256_header() { cat "$T/build/generated/kitbag/binaries_sha256.h"; }
while IFS='|' read -r value want; do
  fresh_configure KITBAG_BINARIES_SHA256 "$value"
  case "$want" in
    ok:*)
      expect_status 0 "KITBAG_BINARIES_SHA256=$value"
      expect_contains "$(sha256_header)" "kBinariesSha256 = \"${want#ok:}\";" \
        "the constant for KITBAG_BINARIES_SHA256=$value"
      ;;
    *)
      expect_status 1 "KITBAG_BINARIES_SHA256=$value"
      expect_contains "$err" "KITBAG_BINARIES_SHA256: \"$value\" $want" \
        "the report for KITBAG_BINARIES_SHA256=$value"
      expect_contains "$err" 'KITBAG_BINARIES_SHA256 stays "".' "the value kept for $value"
      expect_eq "$(cached KITBAG_BINARIES_SHA256)" "" "the cache after $value"
      ;;
  esac
done <<TABLE
$digest|ok:$digest
${digest^^}|ok:$digest
|ok:
${digest:1}|has 63 hex digits, not 64
${digest}0|has 65 hex digits, not 64
${digest:0:63}g|has "g" (character 64), which is no hex digit
$digest k8s-bin.tar|has " " (character 65), which is no hex digit
sha256:$digest|has "s" (character 1), which is no hex digit
TABLE
# A refused digest keeps the one accepted last, which the next configure still builds with; a
# pin cleared by an empty value is such a one.
# values accepted in turn, blank apart ("-": empty) | the refused value | the digest kept
while IFS='|' read -r accepted refused kept; do
  what="a refused digest after $accepted"
  rm -rf "$T/build"
  read -ra values <<<"$accepted"
  for value in "${values[@]}"; do
    [ "$value" != - ] || value=
    configure "-DKITBAG_BINARIES_SHA256=$value"
    expect_status 0 "$what: the configure with \"$value\""
  done
  configure "-DKITBAG_BINARIES_SHA256=$refused"
  expect_status 1 "$what"
  expect_contains "$err" "KITBAG_BINARIES_SHA256 stays \"$kept\"." "$what: the digest kept"
  expect_eq "$(cached KITBAG_BINARIES_SHA256)" "$kept" "$what: the cache"
  configure
  expect_status 0 "$what: the configure after it"
  expect_contains "$(sha256_header)" "kBinariesSha256 = \"$kept\";" "$what: the digest built with"
done <<TABLE
$digest|0x1234|$digest
$digest -|0x1234|
- $digest|0x1234|$digest
TABLE

# A refused value is not kept: the build keeps the value it had (or the default), the report
# says which, and the next configure without it works, also with another variable given.
fresh_configure KITBAG_PRODUCT_REGISTRY registry.corp.internal:5000
expect_status 0 "first configure"
configure -DKITBAG_PRODUCT_REGISTRY=https://registry.corp.lan/
expect_status 1 "configure with a refused registry"
expect_contains "$err" 'KITBAG_PRODUCT_REGISTRY stays "registry.corp.internal:5000"' \
  "the report names the value kept"
expect_eq "$(cached KITBAG_PRODUCT_REGISTRY)" "registry.corp.internal:5000" "the value kept"
configure
expect_status 0 "the configure after a refused value"
configure -DKITBAG_HUB_MIRROR=mirror.corp.internal
expect_status 0 "the configure after a refused value, another variable given"
expect_contains "$(cat "$T/build/generated/kitbag/endpoints.h")" \
  '= "registry.corp.internal:5000";' "the registry after a refused value"
fresh_configure KITBAG_ARTIFACT_REPOSITORY artifacts.corp.internal:8443
expect_status 1 "a refused value on a fresh build"
expect_eq "$(cached KITBAG_ARTIFACT_REPOSITORY)" "artifacts.orion2.example" "the default kept"
configure
expect_status 0 "the configure after a refused value on a fresh build"

# Every refused variable is reported in one run, not one a run.
rm -rf "$T/build"
configure -DKITBAG_K0S_REGISTRY=quay.io:0 -DKITBAG_ARTIFACT_REPOSITORY=https://a.internal
expect_status 1 "two refused values"
expect_contains "$err" 'KITBAG_K0S_REGISTRY: "quay.io:0" has port 0' "the first of two"
expect_contains "$err" 'KITBAG_ARTIFACT_REPOSITORY: "https://a.internal" has a scheme' "the second of two"

# A misspelt setting is refused with the list of the known ones, and is not kept either.
fresh_configure KITBAG_PRODUCT_REGSITRY registry.corp.lan
expect_status 1 "a misspelt setting"
expect_contains "$err" "KITBAG_PRODUCT_REGSITRY is no setting of kitbag; the settings are: " \
  "the report of a misspelt setting"
for known in KITBAG_ARTIFACT_REPOSITORY KITBAG_BINARIES_SHA256 KITBAG_BUILD_TESTS \
  KITBAG_CLOUD_MIRROR KITBAG_DOCKER_HUB \
  KITBAG_FUZZ KITBAG_GITHUB_REGISTRY KITBAG_HUB_MIRROR KITBAG_K0S_REGISTRY KITBAG_PRODUCT_REGISTRY \
  KITBAG_SANITIZE KITBAG_TSAN; do
  expect_contains "$err" "$known" "the known settings listed"
done
expect_eq "$(cached KITBAG_PRODUCT_REGSITRY)" "" "the misspelt setting in the cache"
configure
expect_status 0 "the configure after a misspelt setting"
# With a type given on the command line, as cmake-gui writes it.
configure -DKITBAG_SANITISE:BOOL=ON
expect_status 1 "a misspelt setting with a type"
expect_contains "$err" "KITBAG_SANITISE is no setting of kitbag" "the report with a type"

finish
