#!/usr/bin/env bash
# cresk builds and runs without GoogleTest: configure says so in one line and
# leaves out the unit tests; with CRESK_REQUIRE_UNIT_TESTS=ON (the README's
# test command) configuring fails instead, naming the package to install.
# The README's quick start has two commands, and .ci/run runs the second.
# Usage: without_googletest_test.sh <cmake> <source-dir>
set -euo pipefail
cmake=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=1; }

# The commands of the quick start, the fenced blocks between its heading and the next.
awk '/^## Quick start/ { on = 1; next } /^## / { on = 0 }
     on && /^```/ { inside = !inside; next } on && inside' "$source_dir/README.md" > "$work/quick"
[ "$(wc -l < "$work/quick")" -eq 2 ] || fail "the quick start has not exactly two commands:"$'\n'"$(cat "$work/quick")"
second=$(sed -n 2p "$work/quick")
grep -qF -- "$second" "$source_dir/.ci/run" || fail ".ci/run does not run the README's test command: $second"
case $second in
  *-DCRESK_REQUIRE_UNIT_TESTS=ON*) ;;
  *) fail "the README's test command does not require the unit tests" ;;
esac

# GoogleTest hidden from find_package, as on a machine without it.
no_gtest=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
if "$cmake" -S "$source_dir" -B "$work/plain" "${no_gtest[@]}" > "$work/plain.log" 2>&1; then
  lines=$(grep -c 'GoogleTest' "$work/plain.log" || true)
  [ "$lines" -eq 1 ] || fail "configure mentions GoogleTest $lines times:"$'\n'"$(cat "$work/plain.log")"
  grep -q 'GoogleTest not found (libgtest-dev): the unit tests are not built' "$work/plain.log" ||
    fail "configure does not say that the unit tests are left out"
  if "$cmake" --build "$work/plain" --target cresk > "$work/build.log" 2>&1; then
    (cd "$source_dir" && NO_COLOR=1 "$work/plain/cresk" test examples/suite > "$work/run.log" 2>&1) ||
      fail "cresk built without GoogleTest does not pass the examples: $(cat "$work/run.log")"
  else
    fail "cresk does not build without GoogleTest: $(tail -n 20 "$work/build.log")"
  fi
else
  fail "configure without GoogleTest failed: $(cat "$work/plain.log")"
fi

if "$cmake" -S "$source_dir" -B "$work/required" "${no_gtest[@]}" -DCRESK_REQUIRE_UNIT_TESTS=ON \
    > "$work/required.log" 2>&1; then
  fail "configure with CRESK_REQUIRE_UNIT_TESTS=ON passed without GoogleTest"
fi
grep -q 'libgtest-dev' "$work/required.log" ||
  fail "the configure error does not name libgtest-dev: $(cat "$work/required.log")"
exit "$failures"
