#!/usr/bin/env bash
# The failing examples fail, and the README shows exactly the report they give
# (apart from the time in the summary line).
# Usage: examples_failing_test.sh <cresk> <source-dir>
set -euo pipefail
cresk=$1
source_dir=$2
cd "$source_dir"

status=0
actual=$(NO_COLOR=1 "$cresk" test examples/failing 2>&1) || status=$?
if [ "$status" -ne 1 ]; then
  echo "FAIL: cresk test examples/failing exited with $status, not 1" >&2
  exit 1
fi

# The fenced block right after the marker comment.
shown=$(awk '/^<!-- failing-report -->$/ { armed = 1; next }
             armed && /^```/ { if (inside) exit; inside = 1; next }
             inside { print }' README.md)
if [ -z "$shown" ]; then
  echo "FAIL: README.md has no report block after <!-- failing-report -->" >&2
  exit 1
fi

without_time() { sed -E '$ s/ in [0-9]+(ms|\.[0-9]s)$/ in TIME/'; }
if ! diff -u <(without_time <<<"$shown") <(without_time <<<"$actual") >&2; then
  echo "FAIL: the report in README.md (-) differs from what cresk prints (+)" >&2
  exit 1
fi
