#!/bin/sh
# Builds runner_bench in release mode and prints its figures: runFile against
# a bare /bin/sh on a file of `true` commands, and the sentinel split speed.
# Usage: bench/runner_bench.sh [build-dir] [commands [rounds]]
set -e
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build-bench}
[ $# -gt 0 ] && shift
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCRESK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target runner_bench >/dev/null
echo "/bin/sh is $(readlink -f /bin/sh); $(nproc) CPUs"
"$build/bench/runner_bench" "$@"
