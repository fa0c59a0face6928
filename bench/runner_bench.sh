#!/bin/sh
# Builds runner_bench and prints its figures: runFile against a bare /bin/sh
# on a file of `true` commands, and the speed of the sentinel split.
# Usage: bench/runner_bench.sh [build-dir [commands [rounds]]]
# A new build directory is configured for a release build; an existing one
# is used as it is.
set -e
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build-bench}
[ $# -gt 0 ] && shift
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCRESK_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target runner_bench >/dev/null 2>&1 || cmake --build "$build" --target runner_bench
echo "/bin/sh is $(readlink -f /bin/sh); $(nproc) CPUs"
"$build/bench/runner_bench" "$@"
