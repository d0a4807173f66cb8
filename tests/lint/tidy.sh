#!/usr/bin/env bash
# Runs clang-tidy with the root .clang-tidy over the product code (src/, without unit tests and
# the test helpers of src/testing/), using the compile commands of the build tree; any finding
# fails. Usage: tidy.sh SOURCE_ROOT BUILD_DIR
set -euo pipefail
root=$(cd "${1:?source root}" && pwd)
build=$(cd "${2:?build tree}" && pwd)
command -v clang-tidy >/dev/null || { echo "tidy: clang-tidy not found" >&2; exit 1; }
[ -f "$build/compile_commands.json" ] || {
  echo "tidy: $build/compile_commands.json missing (configure with CMAKE_EXPORT_COMPILE_COMMANDS)" >&2
  exit 1
}
mapfile -t files < <(python3 - "$root" "$build/compile_commands.json" <<'PY'
import json, os, sys
src = os.path.join(sys.argv[1], "src") + os.sep
seen = set()
for entry in json.load(open(sys.argv[2])):
    f = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if (f.startswith(src) and not f.endswith("_test.cpp")
            and not f.startswith(os.path.join(src, "testing") + os.sep)):
        seen.add(f)
print("\n".join(sorted(seen)))
PY
)
[ ${#files[@]} -gt 0 ] || { echo "tidy: no product sources in $build/compile_commands.json" >&2; exit 1; }
# Headers are checked where the product includes them; GCC-only warning flags of the compile
# commands are not clang's business.
printf '%s\0' "${files[@]}" |
  xargs -0 -n 4 -P "$(nproc)" clang-tidy -p "$build" --quiet \
    --header-filter="^$root/src/" --extra-arg=-Wno-unknown-warning-option \
    2> >(grep -v '^[0-9]* warnings\? generated\.$' >&2)
echo "tidy: ${#files[@]} files checked"
