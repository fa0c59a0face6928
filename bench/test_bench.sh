#!/bin/sh
# Prints how long `cresk test` takes against bare shells doing the same work:
#   1. 200 files of 20 cheap commands, one after another, against one bare
#      /bin/sh per file running the same commands (goal: at most 1.5 times);
#   2. 64 files that each sleep 0.3 s, with --parallel, against one such file
#      (goal: at most 1.3 times).
# Each figure is the median of several rounds.
# Usage: bench/test_bench.sh [build-dir] [rounds]
# With CRESK set to a binary, that binary is measured and nothing is built.
set -e
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build-bench-test}
rounds=${2:-5}
if [ -n "$CRESK" ]; then
  cresk=$CRESK
else
  cmake -S "$src" -B "$build" -G Ninja -DCRESK_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target cresk >/dev/null
  cresk=$build/cresk
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/test-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

now() { date +%s%N; }

# Runs "$@" $rounds times and prints the median wall time in milliseconds.
median_ms() {
  times=""
  i=0
  while [ $i -lt "$rounds" ]; do
    start=$(now)
    "$@" >/dev/null 2>&1 || true
    end=$(now)
    times="$times $(( (end - start) / 1000000 ))"
    i=$((i + 1))
  done
  printf '%s\n' $times | sort -n | sed -n "$(( (rounds + 1) / 2 ))p"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# 1. Many cheap commands, one file after another.
mkdir "$work/cheap" "$work/bare"
f=0
while [ $f -lt 200 ]; do
  c=0
  : > "$work/cheap/f$f.cresk"
  : > "$work/bare/f$f.sh"
  while [ $c -lt 20 ]; do
    case $((c % 4)) in
      0) cmd="echo line $c"; out="line $c" ;;
      1) cmd="true"; out="" ;;
      2) cmd="printf '%s\\n' a b"; out="a
b" ;;
      3) cmd="test -n x && echo yes"; out="yes" ;;
    esac
    printf '$ %s\n' "$cmd" >> "$work/cheap/f$f.cresk"
    [ -n "$out" ] && printf '%s\n' "$out" >> "$work/cheap/f$f.cresk"
    printf '%s\n' "$cmd" >> "$work/bare/f$f.sh"
    c=$((c + 1))
  done
  f=$((f + 1))
done
bare_shells() { for s in "$work"/bare/*.sh; do /bin/sh < "$s" >/dev/null 2>&1; done; }
"$cresk" test "$work/cheap" >/dev/null  # every file must pass, or the figure means nothing

cheap_bare=$(median_ms bare_shells)
cheap_cresk=$(median_ms "$cresk" test "$work/cheap")

# 2. Slow files at once.
mkdir "$work/slow"
f=0
while [ $f -lt 64 ]; do
  printf '$ sleep 0.3\n' > "$work/slow/s$f.cresk"
  f=$((f + 1))
done
"$cresk" test --parallel "$work/slow" >/dev/null

slow_one=$(median_ms "$cresk" test "$work/slow/s0.cresk")
slow_all=$(median_ms "$cresk" test --parallel "$work/slow")

echo "/bin/sh is $(readlink -f /bin/sh); $(nproc) CPUs; median of $rounds rounds"
echo "200 files x 20 commands: bare shells ${cheap_bare} ms, cresk test ${cheap_cresk} ms," \
     "ratio $(ratio "$cheap_cresk" "$cheap_bare") (goal <= 1.5)"
echo "64 files x sleep 0.3 --parallel: one file ${slow_one} ms, all ${slow_all} ms," \
     "ratio $(ratio "$slow_all" "$slow_one") (goal <= 1.3)"
