#!/bin/bash
# Peak memory and wall time of `cresk test` where the output or the test file
# is large, each beside the bound it must stay under. The bounds:
#   - a file's output: 1.25 x the bytes cresk holds + 8 bytes per line held
#     + the baseline (the peak of a file that prints nothing). The bytes
#     held are the output's and, for a large test file, the file's own text,
#     which is held beside the output it is compared with;
#   - 100 MB of empty lines with a mismatch: also within 1 GB;
#   - under an output cap: 1.5 x the cap + the baseline, whatever the
#     output (60 MB of empty lines under CRESK_MAX_OUTPUT=64M, `yes ''`
#     under the default 1G, which ends with "output exceeds").
# Cases:
#   1. 100 MB of empty lines that do not match (the whole block is reported)
#   2. the same 100 MB passing through "..."
#   3. a test file of about 500 MB (MB=N to change it): that many bytes of
#      expected lines, all matching
#   4. 60 MB of empty lines under CRESK_MAX_OUTPUT=64M
#   5. `yes ''` under the default cap
# The large cases need a few GB of free memory.
#
# Usage: bench/memory.sh [build-dir]
#   build-dir  default: build-bench in the source tree, configured as a
#              Release build if it has no CMakeCache.txt
# With CRESK set to a binary, that binary is measured and nothing is built.
# Peak memory is taken with GNU time (/usr/bin/time; `apt-get install time`).
# Exits with status 1 when a figure is above its bound.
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
if ! /usr/bin/time -f %M true >/dev/null 2>&1; then
  echo "bench/memory.sh needs GNU time as /usr/bin/time (apt-get install time)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/cresk-memory-XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

mib=1048576
printf '$ true\n' >"$work/baseline.cresk"
printf '$ yes "" | head -c 100000000; echo end\nx\n' >"$work/empty-fail.cresk"
printf '$ yes "" | head -c 100000000; echo end\n...\nend\n' >"$work/empty-pass.cresk"
printf '$ yes "" | head -c 60000000\n...\n' >"$work/empty-capped.cresk"
printf '$ yes ""\n' >"$work/yes.cresk"
# Lines of "N yyyy", about 13 bytes each: enough of them for the size asked.
lines=$(( ${MB:-500} * 1000000 / 13 ))
{
  printf "\$ seq -f '%%.0f yyyy' 1 %d\n" "$lines"
  seq -f '%.0f yyyy' 1 "$lines"
} >"$work/big-file.cresk"
file_bytes=$(($(wc -c <"$work/big-file.cresk")))
output_bytes=$((file_bytes - $(head -n 1 "$work/big-file.cresk" | wc -c)))

# Sets secs and kib to the wall time and peak resident set of `cresk test`.
measure() {  # file [env...]
  local file=$1 out=$work/time
  shift
  env "$@" /usr/bin/time -f '%e %M' -o "$out" "$cresk" test "$file" >/dev/null 2>&1 || true
  read -r secs kib < <(tail -n 1 "$out")
}

measure "$work/baseline.cresk"
base_kib=$kib
missed=0
# One row: the figures and the bound in MB (10^6 bytes).
row() {  # name bound-bytes [note]
  local verdict
  verdict=$(awk -v k="$kib" -v b="$2" 'BEGIN { print (k * 1024 <= b) ? "within" : "ABOVE" }')
  [ "$verdict" = ABOVE ] && missed=1
  awk -v n="$1" -v s="$secs" -v k="$kib" -v b="$2" -v v="$verdict" -v note="${3:-}" 'BEGIN {
    printf "%-46s %7.2f s %8.0f MB %10.0f MB  %s%s\n", n, s, k * 1024 / 1e6, b / 1e6, v, note
  }'
}
# 1.25 x bytes + 8 x lines + baseline, in bytes.
output_bound() { awk -v b="$1" -v l="$2" -v k="$base_kib" 'BEGIN { printf "%.0f", 1.25 * b + 8 * l + k * 1024 }'; }

echo "cresk: $cresk; /bin/sh is $(readlink -f /bin/sh); $(nproc) CPUs;" \
     "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "baseline (a file that prints nothing): $((base_kib / 1024)) MiB"
printf '%-46s %9s %11s %13s\n' case time peak bound

measure "$work/empty-fail.cresk"
row "100 MB of empty lines, mismatch" "$(output_bound 100000004 100000001)"
row "  the same against 1 GB" 1000000000
measure "$work/empty-pass.cresk"
row "100 MB of empty lines, passing with ..." "$(output_bound 100000004 100000001)"
measure "$work/big-file.cresk"
row "test file of $((file_bytes / 1000000)) MB, passing" \
    "$(output_bound $((file_bytes + output_bytes)) $((2 * lines)))" "  (its text and its output held)"
measure "$work/empty-capped.cresk" CRESK_MAX_OUTPUT=64M
row "60 MB of empty lines, CRESK_MAX_OUTPUT=64M" $((3 * 64 * mib / 2 + base_kib * 1024))
measure "$work/yes.cresk"
row "yes '', default cap (1G)" $((3 * 1024 * mib / 2 + base_kib * 1024))
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$missed"
