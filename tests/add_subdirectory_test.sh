#!/usr/bin/env bash
# Builds cresk as part of another project, through add_subdirectory, the way
# a project that vendors its tools would, and runs from the parent's build
# tree both cresk's bundled example suite (every path in cresk's build must be
# relative to its own tree, not to the top of the build) and a transcript of
# the parent's own, registered with cresk_add_tests.
# Usage: add_subdirectory_test.sh <cmake> <ctest> <generator> <make-program> <source-dir>
set -euo pipefail
cmake=$1
ctest=$2
source_dir=$5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

parent=$work/parent
mkdir -p "$parent"
cat >"$parent/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(parent NONE)
enable_testing()
add_subdirectory("$source_dir" vendor/cresk)
list(APPEND CMAKE_MODULE_PATH "$source_dir/cmake")
include(Cresk)
cresk_add_tests(DIRECTORY cli NAME_PREFIX "parent:")
CMAKE
mkdir -p "$parent/cli"
cat >"$parent/cli/hello.cresk" <<'CRESK'
$ echo hello
hello
CRESK

if ! "$cmake" -G "$3" -DCMAKE_MAKE_PROGRAM="$4" -S "$parent" -B "$parent/build" \
     >"$work/configure.log" 2>&1; then
  echo "FAIL: a parent project does not configure with add_subdirectory(cresk):" >&2
  cat "$work/configure.log" >&2
  exit 1
fi
if ! "$cmake" --build "$parent/build" --target cresk >"$work/build.log" 2>&1; then
  echo "FAIL: cresk does not build inside a parent project:" >&2
  cat "$work/build.log" >&2
  exit 1
fi
if ! "$ctest" --test-dir "$parent/build" -R '^(examples/suite/|parent:)' --output-on-failure \
     >"$work/ctest.log" 2>&1; then
  echo "FAIL: the example suite does not pass from the parent's build tree:" >&2
  cat "$work/ctest.log" >&2
  exit 1
fi
grep -q 'examples/suite/basics.cresk' "$work/ctest.log" && grep -q 'parent:cli/hello.cresk' "$work/ctest.log" || {
  echo "FAIL: the example suite or the parent's transcript is not registered:" >&2
  cat "$work/ctest.log" >&2
  exit 1
}
