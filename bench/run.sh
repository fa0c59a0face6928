#!/bin/bash
# cresk's benchmark suite in one command. Every case is timed against a bare
# /bin/sh that runs the same commands in the same run (`/bin/sh < script`,
# output to /dev/null, file after file), rounds of the two taking turns, and
# prints the medians, the ratio and whether it meets its goal:
#   1. 200 files of 20 cheap commands                          ratio <= 1.5
#   2. 4 files of 2,000 cheap commands                         ratio <= 1.2
#   3. one command printing 200,000 lines, matched with "..."  ratio <= 1.5
#   4. 64 files sleeping 0.3 s, --parallel (64 bare shells
#      at once)                                                ratio <= 1.3
#   5. ellipsis blocks against 10,000 lines that cannot match: the time
#      above the bare shell, end to end through `cresk test`   < 50 ms
#   6. peak resident memory of `cresk test` on a command that prints
#      100 MB, divided by 100 MB                                <= 3
# Informational rows without a goal follow: the first case against bare
# shells started by a /bin/sh loop instead of bash, the cheap cases with
# builtins only (where the one sentinel printf per command that the protocol
# adds costs as much as the command itself), 100 MB in short lines, and the
# matching time alone of the impossible blocks (bench/match_bench).
#
# Usage: bench/run.sh [build-dir [rounds]]
#   build-dir  default: build-bench in the source tree; configured as a
#              Release build if it has no CMakeCache.txt, else used as it is
#   rounds     rounds per case, default 5; the median is printed
# With CRESK set to a binary, that binary is measured and nothing is built
# (the match_bench row then needs build-dir/bench/match_bench to exist).
# Peak memory is taken with GNU time (/usr/bin/time; `apt-get install time`).
# Exits with status 1 when a goal is missed or a fixture does not pass.

# The bare_* and cresk_* functions are called through race.
# shellcheck disable=SC2317
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build-bench}
rounds=${2:-5}

if [ -n "${CRESK:-}" ]; then
  cresk=$CRESK
else
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCRESK_BUILD_TESTS=OFF >/dev/null
  fi
  cmake --build "$build" --target cresk match_bench >/dev/null 2>&1 ||
    cmake --build "$build" --target cresk match_bench
  cresk=$build/cresk
fi
match_bench=$build/bench/match_bench

work=$(mktemp -d "${TMPDIR:-/tmp}/cresk-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# --- measuring ---------------------------------------------------------------

# Runs "$@" with its output discarded; prints the wall time in microseconds.
wall_us() {
  local start end
  start=${EPOCHREALTIME/[.,]/}
  "$@" >/dev/null 2>&1 || true
  end=${EPOCHREALTIME/[.,]/}
  echo $((end - start))
}

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

# Times the bare and the cresk side in turns, $rounds rounds of each, and
# sets bare_us and cresk_us to the medians.
race() {
  local bare=$1 tested=$2 b=() c=() i
  for ((i = 0; i < rounds; i++)); do
    b+=("$(wall_us "$bare")")
    c+=("$(wall_us "$tested")")
  done
  bare_us=$(median "${b[@]}")
  cresk_us=$(median "${c[@]}")
}

# Peak resident set of "$@" (the largest process it waited for), in KiB.
peak_kib() {
  local out=$work/rss
  /usr/bin/time -f %M -o "$out" "$@" >/dev/null 2>&1 || true
  tail -n 1 "$out"
}

# --- the table ---------------------------------------------------------------

missed=0
row() {  # case cresk bare figure goal met(1/0/-)
  local verdict=pass
  case $6 in
    0) verdict=MISS; missed=1 ;;
    -) verdict=info ;;
  esac
  printf '%-46s %11s %11s %9s %8s  %s\n' "$1" "$2" "$3" "$4" "$5" "$verdict"
}
ms() { awk -v u="$1" 'BEGIN { printf "%.1f ms", u / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
at_most() { awk -v x="$1" -v g="$2" 'BEGIN { print (x <= g) ? 1 : 0 }'; }

# One timed row: the ratio of cresk to the bare shell against a goal.
ratio_row() {  # name goal bare-fn cresk-fn
  race "$3" "$4"
  local r
  r=$(ratio "$cresk_us" "$bare_us")
  row "$1" "$(ms "$cresk_us")" "$(ms "$bare_us")" "$r" "<= $2" "$(at_most "$r" "$2")"
}

# A fixture that must give this exit status, or its figure means nothing.
expect_status() {  # status args...
  local want=$1 got=0
  shift
  "$cresk" test "$@" >"$work/check.out" 2>&1 || got=$?
  if [ "$got" != "$want" ]; then
    echo "fixture check failed: cresk test $* exited $got, expected $want" >&2
    tail -n 5 "$work/check.out" >&2
    exit 1
  fi
}

# --- fixtures ----------------------------------------------------------------

# Writes test file $1 and bare script $2 with $3 cheap commands. The mix is
# half shell builtins, half small programs; with $4 = builtins, builtins only.
cheap_file() {
  local cresk_file=$1 script=$2 count=$3 kind=${4:-mixed} c
  {
    for ((c = 0; c < count; c++)); do
      if [ "$kind" = builtins ]; then
        case $((c % 4)) in
          0) printf '$ echo line %d\nline %d\n' "$c" "$c" ;;
          1) printf '$ true\n' ;;
          2) printf "\$ printf '%%s\\\\n' a b\na\nb\n" ;;
          3) printf '$ test -n x && echo yes\nyes\n' ;;
        esac
      else
        case $((c % 4)) in
          0) printf '$ echo line %d\nline %d\n' "$c" "$c" ;;
          1) printf '$ expr %d + 1\n%d\n' "$c" $((c + 1)) ;;
          2) printf "\$ printf '%%s\\\\n' a b\na\nb\n" ;;
          3) printf '$ basename /tmp/dir/file%d.txt .txt\nfile%d\n' "$c" "$c" ;;
        esac
      fi
    done
  } >"$cresk_file"
  sed -n 's/^\$ //p' "$cresk_file" >"$script"
}

# Directory $1 of $2 test files (and their bare scripts) of $3 cheap commands.
cheap_suite() {
  local dir=$1 files=$2 count=$3 kind=${4:-mixed} f
  mkdir -p "$dir/t" "$dir/sh"
  for ((f = 0; f < files; f++)); do
    cheap_file "$dir/t/f$f.cresk" "$dir/sh/f$f.sh" "$count" "$kind"
  done
}

# Runs each bare script of $dir in turn, as cresk runs each file in turn.
bare_suite() { local s; for s in "$dir"/sh/*.sh; do /bin/sh <"$s" >/dev/null 2>&1; done; }
# The same, driven by /bin/sh instead of bash (see the informational rows).
bare_suite_sh() { /bin/sh -c 'for s in "$1"/sh/*.sh; do /bin/sh <"$s" >/dev/null 2>&1; done' sh "$dir"; }
cresk_suite() { "$cresk" test "$dir/t"; }

echo "cresk $("$cresk" version 2>/dev/null | head -n 1); /bin/sh is $(readlink -f /bin/sh);" \
     "$(nproc) CPUs; median of $rounds rounds; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "figure: cresk / bare, or for the ellipsis blocks cresk - bare, or for memory"
echo "peak RSS / 100 MB (the bare column is the bare shell's own peak RSS)"
printf '%-46s %11s %11s %9s %8s  %s\n' case cresk bare figure goal result

# 1 and 2: cheap commands, one file after another.
for spec in "200 20 mixed" "4 2000 mixed"; do
  read -r files count kind <<<"$spec"
  dir=$work/cheap-$files-$count-$kind
  cheap_suite "$dir" "$files" "$count" "$kind"
  expect_status 0 "$dir/t"
  goal=1.5
  [ "$files" = 4 ] && goal=1.2
  ratio_row "$files files x $count cheap commands" "$goal" bare_suite cresk_suite
done

# 3: one command printing 200,000 lines, matched by first line, "...", last.
dir=$work/lines
mkdir -p "$dir"
printf '$ seq 200000\n1\n...\n200000\n' >"$dir/lines.cresk"
printf 'seq 200000\n' >"$dir/lines.sh"
expect_status 0 "$dir/lines.cresk"
bare_lines() { /bin/sh <"$dir/lines.sh" >/dev/null 2>&1; }
cresk_lines() { "$cresk" test "$dir/lines.cresk"; }
ratio_row "1 command, 200,000 lines, one ellipsis" 1.5 bare_lines cresk_lines

# 4: 64 files sleeping at once; the bare side starts 64 shells at once.
dir=$work/sleep
mkdir -p "$dir/t" "$dir/sh"
for ((f = 0; f < 64; f++)); do
  printf '$ sleep 0.3\n' >"$dir/t/s$f.cresk"
  printf 'sleep 0.3\n' >"$dir/sh/s$f.sh"
done
expect_status 0 --parallel "$dir/t"
bare_parallel() { local s; for s in "$dir"/sh/*.sh; do /bin/sh <"$s" >/dev/null 2>&1 & done; wait; }
cresk_parallel() { "$cresk" test --parallel "$dir/t"; }
ratio_row "64 files x sleep 0.3, --parallel" 1.3 bare_parallel cresk_parallel

# 5: 10,000 actual lines against 50 "..." lines, each followed by a line
# that (a) matches no actual line, or (b) matches every one, with a last
# line that matches none: the worst case for a matcher that backtracks.
# Both files fail, so the time includes the diff and its report.
dir=$work/patho
mkdir -p "$dir"
{
  printf '$ seq 10000\n'
  for ((i = 0; i < 50; i++)); do printf '...\nno such line %d\n' "$i"; done
} >"$dir/never.cresk"
{
  printf '$ yes a | head -n 10000\n'
  for ((i = 0; i < 50; i++)); do printf '...\na...\n'; done
  printf '...b\n'
} >"$dir/last.cresk"
printf 'seq 10000\n' >"$dir/never.sh"
printf 'yes a | head -n 10000\n' >"$dir/last.sh"
for name in never last; do
  expect_status 1 "$dir/$name.cresk"
  bare_patho() { /bin/sh <"$dir/$name.sh" >/dev/null 2>&1; }
  cresk_patho() { "$cresk" test "$dir/$name.cresk"; }
  race bare_patho cresk_patho
  above=$((cresk_us - bare_us))
  label="50 x (..., never-matching line), 10k lines"
  [ "$name" = last ] && label="50 x (..., a...), ...b, 10k lines"
  row "$label" "$(ms "$cresk_us")" "$(ms "$bare_us")" "+$(ms "$above")" "< 50 ms" \
      "$( [ "$above" -lt 50000 ] && echo 1 || echo 0)"
done

# 6: peak memory of a command printing 100 MB: 1,000,000 lines of 100 bytes
# (and, for information, 10,000,000 lines of 10 bytes, where the per-line
# bookkeeping outweighs the text).
have_time=0
if [ -x /usr/bin/time ] && /usr/bin/time -f %M true >/dev/null 2>&1; then have_time=1; fi
dir=$work/mem
mkdir -p "$dir"
memory_row() {  # label line-length goal
  local label=$1 width=$2 goal=$3 c=() b=() i
  printf '$ yes %s | head -n %d\n...\n' "$(printf "%0$((width - 1))d" 0)" $((100000000 / width)) \
    >"$dir/mem.cresk"
  sed -n 's/^\$ //p' "$dir/mem.cresk" >"$dir/mem.sh"
  if [ "$have_time" = 0 ]; then
    row "$label" - - - "$goal" -
    return
  fi
  expect_status 0 "$dir/mem.cresk"
  for ((i = 0; i < rounds; i++)); do
    b+=("$(peak_kib /bin/sh <"$dir/mem.sh")")
    c+=("$(peak_kib "$cresk" test "$dir/mem.cresk")")
  done
  local cresk_kib bare_kib r met=-
  cresk_kib=$(median "${c[@]}")
  bare_kib=$(median "${b[@]}")
  r=$(awk -v k="$cresk_kib" 'BEGIN { printf "%.2f", k * 1024 / 1e8 }')
  [ "$goal" != - ] && met=$(at_most "$r" 3)
  row "$label" "$(awk -v k="$cresk_kib" 'BEGIN { printf "%.0f MB", k * 1024 / 1e6 }')" \
      "$(awk -v k="$bare_kib" 'BEGIN { printf "%.1f MB", k * 1024 / 1e6 }')" "$r" "$goal" "$met"
}
memory_row "peak memory, 100 MB in 100-byte lines" 100 "<= 3"
[ "$have_time" = 0 ] && echo "  (memory skipped: needs GNU time as /usr/bin/time; apt-get install time)"

# Informational rows. Bash starts the bare shells of the first case faster
# than /bin/sh or any small C program does, so this compares with that too.
dir=$work/cheap-200-20-mixed
race bare_suite_sh cresk_suite
row "200 files x 20 cheap, bare loop in /bin/sh" "$(ms "$cresk_us")" "$(ms "$bare_us")" \
    "$(ratio "$cresk_us" "$bare_us")" - -
for spec in "200 20 builtins" "4 2000 builtins"; do
  read -r files count kind <<<"$spec"
  dir=$work/cheap-$files-$count-$kind
  cheap_suite "$dir" "$files" "$count" "$kind"
  expect_status 0 "$dir/t"
  race bare_suite cresk_suite
  row "$files files x $count builtins only" "$(ms "$cresk_us")" "$(ms "$bare_us")" \
      "$(ratio "$cresk_us" "$bare_us")" - -
done
memory_row "peak memory, 100 MB in 10-byte lines" 10 -
if [ -x "$match_bench" ]; then
  "$match_bench" >"$work/match.out"
  for pattern in "last line impossible" "inline ellipses, impossible"; do
    grep -F "$pattern" "$work/match.out" | awk -v p="$pattern" '{
      printf "%-46s %11s %11s %9s %8s  info\n", "matching alone: " p, $(NF-1) " ms", "-", "-", "-" }'
  done
fi

echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$missed"
