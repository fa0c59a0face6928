#!/usr/bin/env bash
# The Bazel build's feature tables (bazel/features.bzl) name every macro
# that CMake's checks write into cresk_features.h, no more and no fewer, for
# Linux and for macOS: a check added to cmake/CreskFeatures.cmake alone
# would leave the Bazel build on the portable path unseen. (The values are
# compared under a real Bazel, by tests/bazel_test.sh.)
# Usage: bazel_features_test.sh <cresk_features.h> <source-dir>
set -euo pipefail
header=$1
source_dir=$2
failures=0

cmake_names=$(sed -n 's/^#define \(CRESK_HAVE_[A-Z0-9_]*\) [01]$/\1/p' "$header" | sort)
[ -n "$cmake_names" ] || { echo "FAIL: no CRESK_HAVE_ macro in $header" >&2; exit 1; }
for table in LINUX MACOS; do
  names=$(sed -n "/^$table = {/,/^}/s/^ *\"\(CRESK_HAVE_[A-Z0-9_]*\)\": .*/\1/p" \
    "$source_dir/bazel/features.bzl" | sort)
  if [ "$names" != "$cmake_names" ]; then
    echo "FAIL: the $table table of bazel/features.bzl differs from CMake's checks (< CMake, > Bazel):" >&2
    diff <(echo "$cmake_names") <(echo "$names") >&2 || true
    failures=1
  fi
done
exit "$failures"
