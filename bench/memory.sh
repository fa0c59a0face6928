#!/bin/bash
# Peak memory and wall time of `cresk test` where the output or the test file
# is large, against the budget of about 3 bytes per byte of output plus 32
# bytes per output line. Prints one row per case; there are no goals to
# meet, only figures to show:
#   1. 30 MB of empty lines that do not match (the whole block is reported)
#   2. the same 30 MB passing through "..."
#   3. a test file of about 90 MB: 7.2 million expected lines, all matching
#   4. `yes` until the output cap (CRESK_MAX_OUTPUT, 256M here) stops it
# The large cases need several GB of free memory with older builds.
#
# Usage: bench/memory.sh [build-dir]
#   build-dir  default: build-bench in the source tree, configured as a
#              Release build if it has no CMakeCache.txt
# With CRESK set to a binary, that binary is measured and nothing is built.
# Peak memory is taken with GNU time (/usr/bin/time; `apt-get install time`).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build-bench}
if [ -n "${CRESK:-}" ]; then
  cresk=$CRESK
else
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCRESK_BUILD_TESTS=OFF >/dev/null
  fi
  cmake --build "$build" --target cresk >/dev/null 2>&1 || cmake --build "$build" --target cresk
  cresk=$build/cresk
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/cresk-memory-XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

printf '$ yes "" | head -c 30000000; echo end\nx\n' >"$work/empty-fail.cresk"
printf '$ yes "" | head -c 30000000; echo end\n...\nend\n' >"$work/empty-pass.cresk"
lines=7200000
{
  printf '$ seq 1 %d | sed "s/$/ yyyy/"\n' "$lines"
  seq 1 "$lines" | sed 's/$/ yyyy/'
} >"$work/big-file.cresk"
printf '$ yes\n' >"$work/yes.cresk"

# case file output-bytes output-lines [env...]
row() {
  local name=$1 file=$2 bytes=$3 count=$4
  shift 4
  local out=$work/time
  env "$@" /usr/bin/time -f '%e %M' -o "$out" "$cresk" test "$file" >/dev/null 2>&1 || true
  read -r secs kib < <(tail -n 1 "$out")
  awk -v n="$name" -v s="$secs" -v k="$kib" -v b="$bytes" -v l="$count" 'BEGIN {
    budget = (3 * b + 32 * l) / 1048576
    printf "%-44s %7.2f s %8.0f MB   budget %6.0f MB\n", n, s, k / 1024, budget
  }'
}

echo "cresk: $cresk; /bin/sh is $(readlink -f /bin/sh)"
row "30 MB of empty lines, mismatch" "$work/empty-fail.cresk" 30000004 30000001
row "30 MB of empty lines, passing with ..." "$work/empty-pass.cresk" 30000004 30000001
size=$(($(wc -c <"$work/big-file.cresk")))
row "test file of $((size / 1000000)) MB, passing" "$work/big-file.cresk" "$size" "$lines"
row "yes, stopped at CRESK_MAX_OUTPUT=256M" "$work/yes.cresk" 268435456 134217728 CRESK_MAX_OUTPUT=256M
