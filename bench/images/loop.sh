#!/usr/bin/env bash
# What `kitbag make images --dir DIR` does, as a plain shell loop over the same docker
# commands: for each catalogue row, unless Force is set `docker image inspect`, then when
# that fails `docker pull` of the primary, then of the fallback with `docker tag`, and
# always `docker save -o`. Every command with its streams on the null device.
# Usage: bench/images/loop.sh CATALOGUE DIR   (CATALOGUE as printed by image_catalogue_dump)
set -u
mkdir -p "$2/dependency/image" || exit 1
while IFS=$'\t' read -r -u 3 p f s force; do
  if [ "$force" = 0 ] && docker image inspect "$p" >/dev/null 2>&1 </dev/null; then
    :
  elif docker pull "$p" >/dev/null 2>&1 </dev/null; then
    :
  elif [ "$f" != - ] && docker pull "$f" >/dev/null 2>&1 </dev/null; then
    docker tag "$f" "$p" >/dev/null 2>&1 </dev/null
  fi
  docker save -o "$2/dependency/image/$s" "$p" >/dev/null 2>&1 </dev/null || exit 1
done 3<"$1"
