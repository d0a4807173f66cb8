#!/usr/bin/env bash
# Fails when a tracked C++ file is not formatted by the root .clang-format.
# Usage: format.sh SOURCE_ROOT
set -euo pipefail
cd "${1:-.}"
command -v clang-format >/dev/null || { echo "format: clang-format not found" >&2; exit 1; }
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "format: not a git checkout, so there is no list of tracked files" >&2
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
[ ${#files[@]} -gt 0 ] || { echo "format: no tracked C++ files" >&2; exit 1; }
clang-format --dry-run --Werror "${files[@]}"
echo "format: ${#files[@]} files formatted"
