#!/usr/bin/env bash
# Uses the CMake module on small sample projects, the way a project that tests
# its own tool with cresk would: through include() with CRESK_EXECUTABLE, and
# through find_package() against an installed cresk.
# Usage: cmake_module_test.sh <cmake> <ctest> <generator> <make-program> <cresk>
#                             <source-dir> <build-dir>
set -euo pipefail
cmake=$1
ctest=$2
cresk=$5
source_dir=$6
build_dir=$7
# The sample projects build with the same generator and build tool as cresk.
configure=("$cmake" -G "$3" -DCMAKE_MAKE_PROGRAM="$4")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

write() { mkdir -p "$(dirname "$1")"; cat >"$1"; }

# --- A project that includes the module from a source tree -------------------
sample=$work/sample
write "$sample/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(sample NONE)
enable_testing()
include(Cresk)
cresk_add_tests(DIRECTORY tests/cli PATH tools "$<1:${CMAKE_CURRENT_SOURCE_DIR}/more>" TIMEOUT 5s
                ENVIRONMENT SAMPLE_GREETING=hi SAMPLE_OTHER=x=y LABELS cli JUNIT_DIR reports)
cresk_add_tests(DIRECTORY ports NAME_PREFIX "clean:" PORT_FROM 20000
                EXTRA_ARGS --clean-env JUNIT_DIR reports)
CMAKE
write "$sample/tools/hello" <<'SH'
#!/bin/sh
echo "hello, ${1:-you}"
SH
write "$sample/more/bye" <<'SH'
#!/bin/sh
echo bye
SH
chmod +x "$sample/tools/hello" "$sample/more/bye"
write "$sample/tests/cli/hello.cresk" <<'CRESK'
$ hello world
hello, world
$ bye
bye
CRESK
write "$sample/tests/cli/sub/env.cresk" <<'CRESK'
$ echo "$SAMPLE_GREETING $SAMPLE_OTHER"
hi x=y
CRESK
write "$sample/tests/cli/sub/wrong.cresk" <<'CRESK'
$ hello
hello, world
CRESK
write "$sample/ports/first.cresk" <<'CRESK'
$ echo "$PORT"
20000
CRESK
write "$sample/ports/second.cresk" <<'CRESK'
$ echo "$PORT"
20001
CRESK

# Enough files that ctest -j8 runs several at once.
for i in 1 2 3 4 5 6; do
  printf '$ echo %s\n%s\n$ echo again\nagain\n' "$i" "$i" | write "$sample/tests/cli/many/m$i.cresk"
done

"${configure[@]}" -S "$sample" -B "$sample/build" \
  -DCMAKE_MODULE_PATH="$source_dir/cmake" -DCRESK_EXECUTABLE="$cresk" >"$work/configure.log" ||
  { cat "$work/configure.log" >&2; exit 1; }
# The same tests through "cmake -E env", as CMake before 3.22 runs them.
"${configure[@]}" -S "$sample" -B "$sample/build-wrapped" -D_CRESK_ENV_WRAPPER=ON \
  -DCMAKE_MODULE_PATH="$source_dir/cmake" -DCRESK_EXECUTABLE="$cresk" >"$work/configure.log" ||
  { cat "$work/configure.log" >&2; exit 1; }

names=$("$ctest" --test-dir "$sample/build" -N | sed -n 's/^ *Test *#[0-9]*: //p')
expected_names="tests/cli/hello.cresk
tests/cli/many/m1.cresk
tests/cli/many/m2.cresk
tests/cli/many/m3.cresk
tests/cli/many/m4.cresk
tests/cli/many/m5.cresk
tests/cli/many/m6.cresk
tests/cli/sub/env.cresk
tests/cli/sub/wrong.cresk
clean:ports/first.cresk
clean:ports/second.cresk"
[ "$names" = "$expected_names" ] ||
  fail "test names: expected"$'\n'"$expected_names"$'\n'"got"$'\n'"$names"

# Each test runs cresk on one file with the options turned into flags.
json=$("$ctest" --test-dir "$sample/build" --show-only=json-v1)
for want in '"--path"' "\"$sample/tools\"" '"--timeout"' '"5s"' '"--port-from"' '"20001"' \
            '"--clean-env"' "\"$sample/tests/cli/sub/env.cresk\"" '"cli"'; do
  grep -qF -- "$want" <<<"$json" || fail "ctest --show-only lacks $want"
done

# TIMEOUT is also each test's CTest time-out, above the file's own budget
# (5 s for each of its commands, and some to spare): hello.cresk has two,
# so its own time-out always comes first. CTest 3.27 and later end a test
# that overruns with SIGTERM, after which cresk reports and cleans up.
timeouts=$(python3 - "$sample/build" "$ctest" <<'PY' 2>/dev/null || true
import json, subprocess, sys
tests = json.loads(subprocess.run([sys.argv[2], "--test-dir", sys.argv[1], "--show-only=json-v1"],
                                  capture_output=True, text=True).stdout)["tests"]
for t in tests:
    props = {p["name"]: p["value"] for p in t.get("properties", [])}
    print(t["name"], int(props.get("TIMEOUT", 0)), props.get("TIMEOUT_SIGNAL_NAME", "-"))
PY
)
if [ -n "$timeouts" ]; then
  hello=$(grep '^tests/cli/hello.cresk ' <<<"$timeouts")
  read -r _ seconds signal <<<"$hello"
  [ "${seconds:-0}" -gt 10 ] || fail "hello.cresk's CTest TIMEOUT is not above its 10 s budget: $hello"
  if "$cmake" -P /dev/stdin <<<'if(CMAKE_VERSION VERSION_LESS 3.27)
  message(FATAL_ERROR old)
endif()' >/dev/null 2>&1; then
    [ "$signal" = SIGTERM ] || fail "hello.cresk's TIMEOUT_SIGNAL_NAME is not SIGTERM: $hello"
  fi
  grep -q '^clean:ports/first.cresk 0 ' <<<"$timeouts" ||
    fail "a test without TIMEOUT got a CTest time-out: $(grep first <<<"$timeouts")"
fi

# Each report holds its own file's test suite, whole. A report of one of
# the other tests, or one cut short by a parallel writer, fails this.
check_reports() {
  local tree=$1 label=$2 name file suite
  while IFS= read -r name; do
    file=$tree/reports/$name.xml
    suite=${name#clean:}
    if [ ! -s "$file" ]; then
      fail "$label: no JUnit report $file"
    elif ! grep -q '</testsuites>' "$file" ||
         [ "$(grep -c '<testsuite ' "$file")" -ne 1 ] ||
         ! grep -qF "<testsuite name=\"$suite\" " "$file"; then
      fail "$label: $file is not the whole report of $suite:"$'\n'"$(cat "$file")"
    fi
  done <<<"$expected_names"
}

# Run in parallel, in a job that exported the variables of a sharded,
# filtered, reporting runner: each test is still a whole one-file run, only the wrong
# transcript fails and its report shows, and nothing reaches the outer
# runner's report or status file.
for tree in "$sample/build" "$sample/build-wrapped"; do
  label="ctest -j8 (${tree##*/})"
  # (The directories stay: they are made when CMake configures.)
  find "$tree/reports" -type f -delete
  rm -f "$work/outer.xml" "$work/bazel.xml" "$work/status"
  if TEST_TOTAL_SHARDS=2 TEST_SHARD_INDEX=1 TEST_SHARD_STATUS_FILE=$work/status TESTBRIDGE_TEST_ONLY=hello \
     CRESK_JUNIT=$work/outer.xml XML_OUTPUT_FILE=$work/bazel.xml \
     "$ctest" --test-dir "$tree" -j 8 --output-on-failure >"$work/ctest.log" 2>&1; then
    fail "$label: ctest passed although tests/cli/sub/wrong.cresk is wrong"
  fi
  failed=$(sed -n 's/^.* - \(.*\) (Failed)$/\1/p' "$work/ctest.log")
  [ "$failed" = "tests/cli/sub/wrong.cresk" ] ||
    fail "$label: failed tests: expected tests/cli/sub/wrong.cresk, got '$failed'"$'\n'"$(cat "$work/ctest.log")"
  grep -q "FAIL tests/cli/sub/wrong.cresk" "$work/ctest.log" ||
    fail "$label: the failure report of wrong.cresk is not in the ctest output"
  for outer in "$work/outer.xml" "$work/bazel.xml" "$work/status"; do
    [ ! -e "$outer" ] || fail "$label: a test wrote the outer runner's $outer"
  done
  check_reports "$tree" "$label"
done

# Variables that ENVIRONMENT sets on purpose reach cresk.
write "$work/given/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(given NONE)
enable_testing()
include(Cresk)
cresk_add_tests(DIRECTORY cli ENVIRONMENT TEST_TOTAL_SHARDS=2 TEST_SHARD_INDEX=1)
CMAKE
# Shard 1 of 2 of a one-file run is empty: it passes although the file is wrong.
write "$work/given/cli/wrong.cresk" <<'CRESK'
$ echo right
wrong
CRESK
"${configure[@]}" -S "$work/given" -B "$work/given/build" \
  -DCMAKE_MODULE_PATH="$source_dir/cmake" -DCRESK_EXECUTABLE="$cresk" >"$work/given.log" 2>&1 ||
  { cat "$work/given.log" >&2; exit 1; }
"$ctest" --test-dir "$work/given/build" >"$work/given.log" 2>&1 ||
  fail "the shard variables that ENVIRONMENT sets did not reach cresk: $(cat "$work/given.log")"

# A transcript added later is picked up by the next build, without re-running cmake.
write "$sample/tests/cli/added.cresk" <<'CRESK'
$ true
CRESK
"$cmake" --build "$sample/build" >"$work/rebuild.log" 2>&1 || { cat "$work/rebuild.log" >&2; exit 1; }
# (Listings go through a file: with pipefail, grep -q leaving early would fail
# the pipeline whenever ctest is still writing.)
"$ctest" --test-dir "$sample/build" -N >"$work/listed.txt"
grep -q "tests/cli/added.cresk" "$work/listed.txt" ||
  fail "a .cresk file added after configuring is not registered after the next build"

# A missing directory is a configure error that names it.
write "$work/bad/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(bad NONE)
enable_testing()
include(Cresk)
cresk_add_tests(DIRECTORY no/such/dir)
CMAKE
if "${configure[@]}" -S "$work/bad" -B "$work/bad/build" \
     -DCMAKE_MODULE_PATH="$source_dir/cmake" -DCRESK_EXECUTABLE="$cresk" >"$work/bad.log" 2>&1; then
  fail "configuring with a missing DIRECTORY succeeded"
fi
grep -q "no such directory" "$work/bad.log" || fail "missing DIRECTORY: $(cat "$work/bad.log")"

# --- A project that finds an installed cresk with find_package ---------------
prefix=$work/prefix
"$cmake" --install "$build_dir" --prefix "$prefix" >/dev/null
consumer=$work/consumer
write "$consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(consumer NONE)
enable_testing()
find_package(cresk 0.1 REQUIRED)
if(NOT TARGET cresk::cresk)
  message(FATAL_ERROR "find_package(cresk) gave no cresk::cresk")
endif()
cresk_add_tests(DIRECTORY cli)
CMAKE
write "$consumer/cli/version.cresk" <<'CRESK'
$ echo ok
ok
CRESK
"${configure[@]}" -S "$consumer" -B "$consumer/build" \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/consumer.log" 2>&1 ||
  fail "find_package(cresk) project does not configure: $(cat "$work/consumer.log")"
"$ctest" --test-dir "$consumer/build" --show-only=json-v1 >"$work/consumer.json"
grep -qF "\"$prefix/bin/cresk\"" "$work/consumer.json" ||
  fail "find_package(cresk) tests do not run the installed cresk"
"$ctest" --test-dir "$consumer/build" --output-on-failure >"$work/consumer-ctest.log" 2>&1 ||
  fail "find_package(cresk) project: ctest failed: $(cat "$work/consumer-ctest.log")"

[ "$failures" -eq 0 ] || exit 1
