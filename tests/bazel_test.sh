#!/usr/bin/env bash
# cresk under a real Bazel, offline: in a copy of the tree as a fresh clone
# has it, `bazel build //:cresk` and that program's runs, then the example
# workspace (examples/bazel/), which builds cresk again as an outside
# repository and tests a small program with cresk_test: the passing
# targets, a failing one, shards against the unsharded run, --test_filter,
# --test_arg, a failing transcript in a generated folder with and without
# the sandbox, and --test_timeout on a command that hangs.
# Usage: tests/bazel_test.sh [bazel...]
#   Each Bazel given runs every check; without any, the Bazel 2.1.0 that
#   .ci/run installs from npm (build/bazel-tools) and Debian's bazel-4
#   (bazel-bootstrap), those of them that are there.
# The three repositories Bazel would download come from bazel/offline/.
# Exit status: 0 all passed, 1 a check failed, 77 no Bazel.
set -uo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
work=$source_dir/build/bazel
version=$(cat VERSION)

if [ $# -eq 0 ]; then
  for candidate in "$source_dir/build/bazel-tools/node_modules/@bazel/bazel-linux_x64/bazel-2.1.0-linux-x86_64" \
                   /usr/bin/bazel-4; do
    [ -e "$candidate" ] || continue
    # npm may install the binary without its run bit.
    [ -x "$candidate" ] || chmod +x "$candidate" 2>/dev/null || continue
    set -- "$@" "$candidate"
  done
fi
if [ $# -eq 0 ]; then
  echo "SKIPPED: Bazel checks: no Bazel (.ci/run installs @bazel/bazel-linux_x64@2.1.0 with npm)"
  exit 77
fi

# What an outer runner set must not reach these runs.
unset TEST_TOTAL_SHARDS TEST_SHARD_INDEX TEST_SHARD_STATUS_FILE TESTBRIDGE_TEST_ONLY \
  XML_OUTPUT_FILE CRESK_JUNIT CRESK_JOBS CRESK_DIFF CRESK_PROGRESS CRESK_FAIL_FAST \
  TESTBRIDGE_TEST_RUNNER_FAIL_FAST

status=0
report=()
passed() { report+=("passed: $1"); }
# A failure names its log and shows its end at once, since CI keeps only
# the output.
failed() {
  report+=("FAILED: $1${2:+ (see $2)}")
  status=1
  [ -n "${2:-}" ] || return 0
  echo "--- FAILED: $1, from $2:" >&2
  tail -n 60 "$2" >&2
}

# The tree as git has it (tracked and new files, nothing ignored), so that
# nothing built here (build/, bazel-* links) takes part. The output bases
# stay outside it: Bazel refuses one inside a repository it reads.
tree=$work/tree
rm -rf "$tree"
mkdir -p "$tree"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard | tar -c --null -T - | tar -x -C "$tree"
else
  tar -c --exclude='./build*' --exclude='./bazel-*' . | tar -x -C "$tree"
fi
offline=$tree/bazel/offline
offline_flags=(
  "--override_repository=remote_coverage_tools=$offline/remote_coverage_tools"
  "--override_repository=rules_cc=$offline/rules_cc"
  "--override_repository=rules_java=$offline/rules_java"
)
# No bazel-* links in the workspaces: one Bazel's would lead the next one's
# //... into its output base.
flags=("${offline_flags[@]}" --symlink_prefix=/)

# The testcases of JUnit reports, sorted, one "classname name" a line.
cases() { sed -n 's/.*<testcase name="\([^"]*\)" classname="\([^"]*\)".*/\2 \1/p' "$@" | sort; }

run_checks() {
  local bazel=$1 label
  # Bazel runs in other folders: a path is made absolute, a name looked up.
  case $bazel in
    */*) bazel=$(cd "$(dirname "$bazel")" && pwd)/$(basename "$bazel") ;;
    *) bazel=$(command -v "$bazel") || { failed "$1: not found"; return; } ;;
  esac
  label=$(basename "$bazel")
  local root=$work/root-$label logs=$work/logs-$label
  mkdir -p "$logs"
  # bz DIR COMMAND [ARG...]: Bazel in workspace DIR, offline, with neither
  # the user's bazelrc (the system's may say where Bazel is installed).
  bz() {
    local dir=$1 command=$2
    shift 2
    (cd "$dir" && "$bazel" --nohome_rc --output_user_root="$root" \
       "$command" "${flags[@]}" "$@")
  }
  # expect STATUS LOG DIR COMMAND [ARG...]: passes when Bazel exits with STATUS
  # (0 built and passed, 3 a test failed or timed out).
  expect() {
    local want=$1 log=$2 got=0
    shift 2
    bz "$@" >"$log" 2>&1 || got=$?
    [ "$got" -eq "$want" ] && return 0
    echo "bazel exited with $got, not $want" >>"$log"
    return 1
  }
  local example=$tree/examples/bazel log testlogs cresk
  # Each workspace has a server of its own; none may outlive the checks.
  servers+=("$bazel $root $tree" "$bazel $root $example")

  # cresk itself, in the root of the tree.
  log=$logs/build.log
  if expect 0 "$log" "$tree" build //:cresk; then
    cresk=$(bz "$tree" info bazel-bin 2>/dev/null)/cresk
    passed "$label: bazel build //:cresk"
    if [ "$("$cresk" version 2>&1)" = "$version" ]; then
      passed "$label: cresk version prints $version, from VERSION"
    else
      failed "$label: cresk version prints $("$cresk" version 2>&1), not $version"
    fi
    if "$cresk" test examples/suite >"$logs/suite.log" 2>&1 &&
       bash tests/examples_failing_test.sh "$cresk" "$source_dir" >>"$logs/suite.log" 2>&1; then
      passed "$label: the Bazel-built cresk passes examples/suite and examples/failing"
    else
      failed "$label: the Bazel-built cresk on examples/" "$logs/suite.log"
    fi
    features "$label" "$(dirname "$cresk")/cresk_features.h"
  else
    failed "$label: bazel build //:cresk" "$log"
  fi

  # The example workspace: every target that is not manual passes.
  log=$logs/test.log
  if expect 0 "$log" "$example" test //... --nocache_test_results --test_output=errors; then
    passed "$label: examples/bazel: bazel test //... (pass, shards, cpu:2, env, args, tmpdir)"
  else
    failed "$label: examples/bazel: bazel test //..." "$log"
  fi
  testlogs=$(bz "$example" info bazel-testlogs 2>/dev/null)

  # The four shards run each file once between them, and each touched the
  # status file (test.shard) that tells Bazel cresk shards.
  local whole shards
  whole=$(cases "$testlogs/greet_test/test.xml" 2>/dev/null)
  shards=$(cases "$testlogs"/greet_sharded_test/shard_*_of_4/test.xml 2>/dev/null)
  if [ -n "$whole" ] && [ "$shards" = "$whole" ] &&
     [ "$(ls "$testlogs"/greet_sharded_test/shard_*_of_4/test.shard | wc -l)" -eq 4 ]; then
    passed "$label: shard_count = 4: the shards' test.xml together equal the unsharded one; each touched test.shard"
  else
    printf 'unsharded:\n%s\nshards:\n%s\n' "$whole" "$shards" >"$logs/shards.log"
    failed "$label: shard_count = 4 against the unsharded run" "$logs/shards.log"
  fi

  # --test_filter reaches cresk as TESTBRIDGE_TEST_ONLY.
  log=$logs/filter.log
  if expect 0 "$log" "$example" test //:greet_test --nocache_test_results --test_filter=names &&
     [ "$(cases "$testlogs/greet_test/test.xml")" = "tests/names.cresk greet Ada Grace" ]; then
    passed "$label: --test_filter=names runs tests/names.cresk alone"
  else
    cat "$testlogs/greet_test/test.xml" >>"$log" 2>/dev/null
    failed "$label: --test_filter" "$log"
  fi

  # --test_arg comes after the target's args (--port-from 41000, which its
  # transcript checks).
  log=$logs/test_arg.log
  if expect 0 "$log" "$example" test //:options_test --nocache_test_results --test_arg=--verbose &&
     grep -q '^  \$ echo "\$PORT"$' "$testlogs/options_test/test.log"; then
    passed "$label: args and --test_arg reach cresk test"
  else
    cat "$testlogs/options_test/test.log" >>"$log" 2>/dev/null
    failed "$label: --test_arg=--verbose" "$log"
  fi

  # A target whose transcript fails is reported failed.
  log=$logs/failing.log
  if expect 3 "$log" "$example" test //:failing_test --nocache_test_results &&
     grep -q '^FAIL failing/wrong.cresk$' "$testlogs/failing_test/test.log"; then
    passed "$label: a failing transcript fails its target"
  else
    failed "$label: the failing target" "$log"
  fi

  # A failing transcript in a folder the build made fails its target both
  # when the runfiles are links to folders (standalone) and in the sandbox;
  # both transcripts of the folder ran.
  local strategy
  for strategy in standalone sandboxed; do
    log=$logs/folder-$strategy.log
    if expect 3 "$log" "$example" test //:generated_folder_test --nocache_test_results \
         --spawn_strategy="$strategy" &&
       grep -q '^FAIL made/fails.cresk$' "$testlogs/generated_folder_test/test.log" &&
       [ "$(cases "$testlogs/generated_folder_test/test.xml" | cut -d' ' -f1 | tr '\n' ' ')" = \
         "made/fails.cresk made/passes.cresk " ]; then
      passed "$label: a failing generated transcript fails its target (--spawn_strategy=$strategy)"
    else
      cat "$testlogs/generated_folder_test/test.log" >>"$log" 2>/dev/null
      failed "$label: the generated folder (--spawn_strategy=$strategy)" "$log"
    fi
  done

  # A hung command: Bazel's time-out interrupts cresk (SIGTERM), whose
  # test.xml names the command that was running, its line and its file.
  log=$logs/timeout.log
  local xml=$testlogs/hang_test/test.xml
  if expect 3 "$log" "$example" test //:hang_test --nocache_test_results --test_timeout=5 &&
     grep -q '//:hang_test .*TIMEOUT' "$log" &&
     grep -q '<testsuite name="hang/hang.cresk".*errors="1"' "$xml" &&
     grep -q '<testcase name="sleep 600" classname="hang/hang.cresk" file="hang/hang.cresk" line="5"' "$xml" &&
     grep -q '<error message="Interrupted by SIGTERM at line 5: sleep 600"' "$xml"; then
    passed "$label: --test_timeout on a hung command: TIMEOUT, and test.xml says Interrupted by SIGTERM at line 5: sleep 600"
  else
    cat "$testlogs/hang_test/test.log" "$testlogs/hang_test/test.xml" >>"$log" 2>/dev/null
    failed "$label: --test_timeout" "$log"
  fi
}

# The feature header the Bazel build writes against the one CMake's checks
# wrote for this machine (build/, when it is there): the same macros with
# the same values.
features() {
  local label=$1 header=$2 cmake_header=$source_dir/build/generated/cresk_features.h
  if [ ! -e "$cmake_header" ]; then
    report+=("SKIPPED: $label: feature header: no CMake build in build/ to compare with")
    return
  fi
  local values=$work/features-$label.log
  defined() { printf '#include "%s"\n' "$1" | "${CXX:-g++}" -std=c++20 -x c++ -dM -E - | grep '^#define CRESK_HAVE_' | sort; }
  if diff <(defined "$cmake_header") <(defined "$header") >"$values" 2>&1; then
    passed "$label: the feature header has the values CMake's checks found"
  else
    failed "$label: the feature header differs from CMake's (< CMake, > Bazel)" "$values"
  fi
}

# The macOS table of bazel/features.bzl against what CMake's checks found
# for the macOS link of .ci/zig (build-static/), when it is there.
macos_features() {
  local zig_header=$source_dir/build-static/aarch64-macos/generated/cresk_features.h
  if [ ! -e "$zig_header" ]; then
    report+=("SKIPPED: macOS feature table: no macOS build of .ci/zig in build-static/ to compare with")
    return
  fi
  local values=$work/features-macos.log
  if diff <(sed -n 's/^#define \(CRESK_HAVE_[A-Z0-9_]*\) \([01]\)$/\1 \2/p' "$zig_header" | sort) \
          <(sed -n '/^MACOS = {/,/^}/s/^ *"\(CRESK_HAVE_[A-Z0-9_]*\)": "\([01]\)",$/\1 \2/p' \
              bazel/features.bzl | sort) >"$values" 2>&1; then
    passed "macOS feature table: the values CMake's checks found for the macOS link"
  else
    failed "macOS feature table differs from CMake's for the macOS link (< CMake, > Bazel)" "$values"
  fi
}

# The servers started ("BAZEL ROOT WORKSPACE" each), stopped once their
# Bazel's checks are done, or when the script ends on the way.
servers=()
shutdown() {
  local server bazel root dir
  for server in "${servers[@]}"; do
    read -r bazel root dir <<<"$server"
    (cd "$dir" && "$bazel" --nohome_rc --output_user_root="$root" shutdown) >/dev/null 2>&1
  done
  servers=()
}
trap shutdown EXIT

started=$SECONDS
macos_features
for bazel in "$@"; do
  run_checks "$bazel"
  shutdown
done
printf '%s\n' "${report[@]}"
echo "Bazel checks took $((SECONDS - started)) s"
exit "$status"
