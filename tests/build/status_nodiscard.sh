#!/usr/bin/env bash
# A Status cannot be dropped without a word: with the project's compiler and warnings a call
# whose Status is thrown away does not compile, and the same call marked with ignore() does.
KITBAG=${KITBAG:-unused}
. "$(dirname "$0")/../lib/assert.sh"
SOURCE_DIR=${SOURCE_DIR:?SOURCE_DIR must name the source tree}
CXX=${CXX:?CXX must name the C++ compiler of the build}

cat >"$T/drop.cpp" <<'CPP'
#include "core/error.h"

kitbag::Status step() { return kitbag::Error("failed"); }

void caller() {
#ifdef MARKED
  step().ignore();
#else
  step();
#endif
}
CPP

# compile [-DMACRO]: checks drop.cpp; sets $status and $err.
compile() {
  "$CXX" -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I "$SOURCE_DIR/src" "$@" "$T/drop.cpp" \
    >"$T/log" 2>&1
  status=$?
  err=$(cat "$T/log")
}

compile
expect_status 1 "a dropped Status"
expect_contains "$err" "unused-result" "the compiler's report of the dropped Status"

compile -DMARKED
expect_status 0 "a Status dropped with ignore()"

finish
