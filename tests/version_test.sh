#!/usr/bin/env bash
# The version a CMake build carries, from configurations of their own:
# "dev" unless -DCRESK_VERSION gives another text, a text that cannot stand
# in a C++ string refused, and the project's (the packages') version read
# from the VERSION file, which the manual's header names too.
# Usage: version_test.sh <cmake> <generator> <source-dir>
set -euo pipefail
cmake=$1
generator=$2
source_dir=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=1; }
version=$(cat "$source_dir/VERSION")

# configure DIR [ARG...]: a configuration without the tests.
configure() {
  local dir=$1
  shift
  "$cmake" -S "$source_dir" -B "$work/$dir" -G "$generator" -DCRESK_BUILD_TESTS=OFF "$@" \
    >"$work/$dir.log" 2>&1
}
# The text the build compiles into `cresk version`.
compiled() { sed -n 's/^#define CRESK_VERSION "\(.*\)"$/\1/p' "$work/$1/generated/version/cresk_version.h"; }

if configure plain; then
  [ "$(compiled plain)" = dev ] || fail "a plain build carries \"$(compiled plain)\", not dev"
  project=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$work/plain/CMakeCache.txt")
  [ "$project" = "$version" ] || fail "the project's version is $project, not VERSION's $version"
else
  fail "plain configuration: $(cat "$work/plain.log")"
fi
if configure packaged -DCRESK_VERSION="$version"; then
  [ "$(compiled packaged)" = "$version" ] || fail "-DCRESK_VERSION=$version gives \"$(compiled packaged)\""
else
  fail "configuration with CRESK_VERSION: $(cat "$work/packaged.log")"
fi
if configure quoted '-DCRESK_VERSION=1.0"x'; then
  fail "-DCRESK_VERSION=1.0\"x was taken"
else
  grep -q 'CRESK_VERSION must be' "$work/quoted.log" || fail "no reason for refusing 1.0\"x: $(cat "$work/quoted.log")"
fi
# The manual's header names the same version.
grep -q "^\.TH CRESK 1 \".*\" \"cresk $version\"" "$source_dir/man/cresk.1" ||
  fail "man/cresk.1's .TH line does not name cresk $version"
exit "$failures"
