#!/usr/bin/env bash
# The endpoint cache variables are checked when the build is configured: registries take a bare
# host with an optional port, the artifact repository a bare host. Anything else (a scheme, a
# path, a user, a trailing slash, a port out of range) stops the configure step and names the
# variable.
KITBAG=${KITBAG:-unused}
. "$(dirname "$0")/../lib/assert.sh"
SOURCE_DIR=${SOURCE_DIR:?SOURCE_DIR must name the source tree}

# configure VARIABLE VALUE: configures a build without tests in a fresh directory.
configure() {
  rm -rf "$T/build"
  cmake -S "$SOURCE_DIR" -B "$T/build" -G Ninja -DKITBAG_BUILD_TESTS=OFF "-D$1=$2" \
    >"$T/log" 2>&1
  status=$?
  # CMake wraps its messages; joined again for the checks.
  err=$(tr '\n' ' ' <"$T/log" | tr -s ' ')
}

while IFS='|' read -r variable value want; do
  [ -n "$variable" ] || continue
  configure "$variable" "$value"
  if [ "$want" = ok ]; then
    expect_status 0 "$variable=$value"
    expect_contains "$(cat "$T/build/generated/kitbag/endpoints.h")" "= \"$value\";" \
      "the constant for $variable=$value"
  else
    expect_status 1 "$variable=$value"
    expect_contains "$err" "$variable: \"$value\" is not $want" "the report for $variable=$value"
  fi
done <<'TABLE'
KITBAG_PRODUCT_REGISTRY|registry.corp.example|ok
KITBAG_PRODUCT_REGISTRY|registry.corp.example:5000|ok
KITBAG_HUB_MIRROR|mirror-1.corp.example:443|ok
KITBAG_DOCKER_HUB|localhost|ok
KITBAG_PRODUCT_REGISTRY|https://registry.corp.example/|a bare host with an optional port
KITBAG_PRODUCT_REGISTRY|registry.corp.example/|a bare host with an optional port
KITBAG_PRODUCT_REGISTRY|registry.corp.example/external|a bare host with an optional port
KITBAG_K0S_REGISTRY|user@quay.io|a bare host with an optional port
KITBAG_K0S_REGISTRY|quay.io:0|a bare host with an optional port
KITBAG_K0S_REGISTRY|quay.io:65536|a bare host with an optional port
KITBAG_K0S_REGISTRY|quay.io:|a bare host with an optional port
KITBAG_GITHUB_REGISTRY|-ghcr.io|a bare host with an optional port
KITBAG_GITHUB_REGISTRY|ghcr..io|a bare host with an optional port
KITBAG_CLOUD_MIRROR|mirror.example;rm|a bare host with an optional port
KITBAG_ARTIFACT_REPOSITORY|artifacts.corp.example|ok
KITBAG_ARTIFACT_REPOSITORY|artifacts.corp.example:443|a bare host
KITBAG_ARTIFACT_REPOSITORY|https://artifacts.corp.example|a bare host
KITBAG_ARTIFACT_REPOSITORY|artifacts.corp.example/|a bare host
KITBAG_ARTIFACT_REPOSITORY|admin@artifacts.corp.example|a bare host
TABLE

# An empty value is no host either.
configure KITBAG_ARTIFACT_REPOSITORY ""
expect_status 1 "empty artifact repository"
expect_contains "$err" 'KITBAG_ARTIFACT_REPOSITORY: "" is not a bare host' "empty value"

finish
