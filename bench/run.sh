#!/bin/bash
# cresk's benchmark suite in one command. Every case is timed against the
# bare-shell bound in the same run: the same commands run by a bare /bin/sh
# per file (`/bin/sh < script`, output to a file, no checking), file after
# file, rounds of the two taking turns. It prints the medians, the ratio and
# whether the case meets its goal:
#   1. 200 files of 20 `echo` commands, one file after another   <= 1.25
#   2. 4 files of 2,000 `echo` commands                          <= 1.25
#   3. one command printing 200,000 lines, checked with "..."    <= 1.3
#   4. peak resident memory on that file                         <= 4 MiB
#   5. 64 files sleeping 0.3 s, --parallel (64 bare shells
#      at once)                                                  <= 1.1
#      and the same files with five cheap commands after the
#      sleep (echo, printf, test)                                <= 1.1
#   6. ellipsis blocks against 10,000 lines that cannot match: the time
#      above the bare shell, end to end through `cresk test`      < 50 ms
#   7. peak memory on a command printing 100 MB, divided by 100 MB  <= 3
#   8. case 1 with the portable build (-DCRESK_PORTABLE=ON, every
#      system-specific call on its portable path, in build-dir-portable)
#      against the measured build; not without a build (CRESK set)     <= 1.1
#   8. removing a scratch tree (100,000 files in one directory, 20,000
#      subdirectories of one file, 20,000 levels deep), against
#      `rm -rf` of the same tree made anew (bench/remove_bench)      <= 1.1
#   9. cases 1 and 5 with TMPDIR on the disk that holds the work
#      directory (goals 1.1 and 1.05 when it is ext4 with "discard",
#      as on CI machines) and on a tmpfs (/dev/shm, no goal)
#  10. `test --update` against `test` on one file whose one command
#      prints 1,000,000 lines, all expected, passing                  <= 1.1
#      (and, for information, with one line rejected, the file copied
#      back before each run on both sides: the rewrite adds writing
#      the new text and putting it on disk)
# Informational rows without a goal follow: the cheap cases with half of the
# commands small programs (expr, basename), the first case against bare
# shells started by a /bin/sh loop instead of bash, 100 MB in short lines,
# and the matching time alone of the impossible blocks (bench/match_bench).
# Then the scaling rows: time and peak memory of the output-heavy case at
# 2,000 to 2,000,000 lines and of 10, 100 and 1,000 files of 20 commands.
#
# Usage: bench/run.sh [--peers] [build-dir [rounds]]
#   --peers    also time the other tools of the field that are installed
#              (cram, shelltestrunner, clitest, bats) on cases 1, 2, 3 and 5,
#              each in its own file format, in one more table, whose figures
#              go to bench/results.json (or $BENCH_JSON) and are drawn at
#              once into chart.svg beside it (bench/chart.py)
#   build-dir  default: build-bench in the source tree; configured as a
#              Release build if it has no CMakeCache.txt, else used as it is
#   rounds     rounds per case, default 5; the median is printed (peers get
#              at most 3, they are slow; the 200,000-line case at least 21,
#              each of its runs being short)
# With CRESK set to a binary, that binary is measured and nothing is built
# (the match_bench and removal rows then need build-dir/bench/match_bench and
# build-dir/bench/remove_bench to exist).
# Peak memory is taken with GNU time (/usr/bin/time; `apt-get install time`).
# Exits with status 1 when a goal is missed or a fixture does not pass.

# The bare_* and cresk_* functions are called through race.
# shellcheck disable=SC2317
set -euo pipefail
peers=0
if [ "${1:-}" = --peers ]; then
  peers=1
  shift
fi
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build-bench}
rounds=${2:-5}

if [ -n "${CRESK:-}" ]; then
  cresk=$CRESK
else
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCRESK_BUILD_TESTS=OFF >/dev/null
  fi
  cmake --build "$build" --target cresk match_bench remove_bench >/dev/null 2>&1 ||
    cmake --build "$build" --target cresk match_bench remove_bench
  cresk=$build/cresk
  portable=$build-portable
  if [ ! -f "$portable/CMakeCache.txt" ]; then
    cmake -S "$src" -B "$portable" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCRESK_BUILD_TESTS=OFF \
      -DCRESK_PORTABLE=ON >/dev/null
  fi
  cmake --build "$portable" --target cresk >/dev/null 2>&1 || cmake --build "$portable" --target cresk
  cresk_portable=$portable/cresk
fi
match_bench=$build/bench/match_bench
remove_bench=$build/bench/remove_bench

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

have_time=0
if [ -x /usr/bin/time ] && /usr/bin/time -f %M true >/dev/null 2>&1; then have_time=1; fi

# Peak resident set of "$@" (the largest process it waited for), in KiB;
# "-" without GNU time.
peak_kib() {
  if [ "$have_time" = 0 ]; then
    echo -
    return
  fi
  local out=$work/rss
  /usr/bin/time -f %M -o "$out" "$@" >/dev/null 2>&1 || true
  tail -n 1 "$out"
}

# Median peak of $rounds runs of "$@".
median_peak_kib() {
  local p=() i
  for ((i = 0; i < rounds; i++)); do p+=("$(peak_kib "$@")"); done
  median "${p[@]}"
}

# --- formatting --------------------------------------------------------------

ms() { awk -v u="$1" 'BEGIN { printf "%.1f ms", u / 1000 }'; }
mib() {
  if [ "$1" = - ]; then echo -; else awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; fi
}
commas() { echo "$1" | sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/' -e 'ta'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
at_most() { awk -v x="$1" -v g="$2" 'BEGIN { print (x <= g) ? 1 : 0 }'; }

missed=0
row() {  # case cresk bare figure goal met(1/0/-)
  local verdict=pass
  case $6 in
    0) verdict=MISS; missed=1 ;;
    -) verdict=info ;;
  esac
  printf '%-46s %11s %11s %9s %8s  %s\n' "$1" "$2" "$3" "$4" "$5" "$verdict"
}

# One timed row: the ratio of cresk to the bare shell, against a goal or "-".
ratio_row() {  # name goal bare-fn cresk-fn
  race "$3" "$4"
  local r met=- goal=-
  r=$(ratio "$cresk_us" "$bare_us")
  if [ "$2" != - ]; then
    met=$(at_most "$r" "$2")
    goal="<= $2"
  fi
  row "$1" "$(ms "$cresk_us")" "$(ms "$bare_us")" "$r" "$goal" "$met"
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
# A suite directory holds t/ (cresk files) and sh/ (the bare scripts); the
# peers' files go to cram/, shelltest/, clitest/ and bats/ beside them.

# Writes $2 files of $3 commands into suite $1. The commands are `echo`
# (kind echo), or half shell builtins, half small programs (kind mixed).
cheap_suite() {
  local dir=$1 files=$2 count=$3 kind=$4 c f
  mkdir -p "$dir/t" "$dir/sh"
  {
    for ((c = 0; c < count; c++)); do
      case $kind:$((c % 4)) in
        echo:*|mixed:0) printf '$ echo line %d\nline %d\n' "$c" "$c" ;;
        mixed:1) printf '$ expr %d + 1\n%d\n' "$c" $((c + 1)) ;;
        mixed:2) printf "\$ printf '%%s\\\\n' a b\na\nb\n" ;;
        mixed:3) printf '$ basename /tmp/dir/file%d.txt .txt\nfile%d\n' "$c" "$c" ;;
      esac
    done
  } >"$dir/t/f0.cresk"
  sed -n 's/^\$ //p' "$dir/t/f0.cresk" >"$dir/sh/f0.sh"
  for ((f = 1; f < files; f++)); do
    cp "$dir/t/f0.cresk" "$dir/t/f$f.cresk"
    cp "$dir/sh/f0.sh" "$dir/sh/f$f.sh"
  done
}

# Suite $1: one file whose one command prints $2 lines, checked by its first
# line, "..." and its last line.
lines_suite() {
  local dir=$1 n=$2
  mkdir -p "$dir/t" "$dir/sh"
  printf '$ seq %d\n1\n...\n%d\n' "$n" "$n" >"$dir/t/lines.cresk"
  printf 'seq %d\n' "$n" >"$dir/sh/lines.sh"
}

# Suite $1: 64 files that each sleep 0.3 s; with $2 = cheap, five cheap
# commands follow the sleep.
sleep_suite() {
  local dir=$1 f
  mkdir -p "$dir/t" "$dir/sh"
  for ((f = 0; f < 64; f++)); do
    {
      printf '$ sleep 0.3\n'
      if [ "${2:-}" = cheap ]; then
        printf '$ echo one %d\none %d\n' "$f" "$f"
        printf "\$ printf '%%s\\\\n' two\ntwo\n"
        printf '$ test -d /\n'
        printf '$ echo three\nthree\n'
        printf '$ test %d = %d\n' "$f" "$f"
      fi
    } >"$dir/t/s$f.cresk"
    sed -n 's/^\$ //p' "$dir/t/s$f.cresk" >"$dir/sh/s$f.sh"
  done
}

# The bare-shell bound: each script of suite $dir in turn, output to a file.
bare_suite() {
  local s
  for s in "$dir"/sh/*.sh; do /bin/sh <"$s" >"$work/bare.out" 2>&1; done
}
# The same, driven by /bin/sh instead of bash (see the informational rows).
bare_suite_sh() {
  /bin/sh -c 'for s in "$1"/sh/*.sh; do /bin/sh <"$s" >"$2" 2>&1; done' sh "$dir" "$work/bare.out"
}
# Every script of suite $dir at once, each to a file of its own.
bare_parallel() {
  local s i=0
  for s in "$dir"/sh/*.sh; do
    /bin/sh <"$s" >"$work/bare-$i.out" 2>&1 &
    i=$((i + 1))
  done
  wait
}
# What the protocol allows: each script of suite $dir as the runner sends it
# (standard error joined to the output, each command in a group reading
# /dev/null, a sentinel printf after it), its output read through a pipe by
# cat.
protocol_scripts() {
  local s
  mkdir -p "$dir/proto"
  for s in "$dir"/sh/*.sh; do
    awk 'BEGIN { print "exec 2>&1" }
         { print "{ " $0; printf "} </dev/null; printf '"'"'\\n__CRESK_0123456789abcdef_%%s_%d__\\n'"'"' \"$?\"\n", NR - 1 }' \
      "$s" >"$dir/proto/$(basename "$s")"
  done
}
bare_protocol() {
  local s
  for s in "$dir"/proto/*.sh; do /bin/sh <"$s" 2>&1 | cat >"$work/bare.out"; done
}
cresk_suite() { "$cresk" test "$dir/t"; }
cresk_portable_suite() { "$cresk_portable" test "$dir/t"; }
cresk_parallel() { "$cresk" test --parallel "$dir/t"; }

# --- the main table ----------------------------------------------------------

echo "cresk $("$cresk" version 2>/dev/null | head -n 1); /bin/sh is $(readlink -f /bin/sh);" \
     "$(nproc) CPUs; median of $rounds rounds; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "figure: cresk / bare, or for the ellipsis blocks cresk - bare, or for"
echo "100 MB peak RSS / 100 MB (the bare column is the bare shell's own peak RSS)"
printf '%-46s %11s %11s %9s %8s  %s\n' case cresk bare figure goal result

# 1 and 2: cheap commands, one file after another.
for spec in "200 20" "4 2000"; do
  read -r files count <<<"$spec"
  dir=$work/echo-$files-$count
  cheap_suite "$dir" "$files" "$count" echo
  expect_status 0 "$dir/t"
  ratio_row "$files files x $count echo" 1.25 bare_suite cresk_suite
done
# 8: the first case again, the portable build against this one (the bare
# column is this build's time).
if [ -n "${cresk_portable:-}" ]; then
  dir=$work/echo-200-20
  ratio_row "200 files x 20 echo, portable / this build" 1.1 cresk_suite cresk_portable_suite
fi

# 3 and 4: one command printing 200,000 lines.
dir=$work/lines-200000
lines_suite "$dir" 200000
expect_status 0 "$dir/t"
# Each side takes under 10 ms, where the host's jitter moves single runs by
# a third: a median of at least 21 rounds.
rounds=$((rounds > 21 ? rounds : 21)) ratio_row "1 command, 200,000 lines, one ellipsis" 1.3 bare_suite cresk_suite
cresk_kib=$(median_peak_kib "$cresk" test "$dir/t")
bare_kib=$(median_peak_kib /bin/sh "$dir/sh/lines.sh")
met=-
[ "$cresk_kib" != - ] && met=$(at_most "$cresk_kib" $((4 * 1024)))
row "peak memory, 200,000 lines" "$(mib "$cresk_kib")" "$(mib "$bare_kib")" - "<= 4 MiB" "$met"

# 5: 64 files sleeping at once; the bare side starts 64 shells at once.
dir=$work/sleep
sleep_suite "$dir"
expect_status 0 --parallel "$dir/t"
ratio_row "64 files x sleep 0.3, --parallel" 1.1 bare_parallel cresk_parallel
dir=$work/sleep-cheap
sleep_suite "$dir" cheap
expect_status 0 --parallel "$dir/t"
ratio_row "64 files x (sleep 0.3, 5 cheap), --parallel" 1.1 bare_parallel cresk_parallel

# 6: 10,000 actual lines against 50 "..." lines, each followed by a line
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
  bare_patho() { /bin/sh <"$dir/$name.sh" >"$work/bare.out" 2>&1; }
  cresk_patho() { "$cresk" test "$dir/$name.cresk"; }
  race bare_patho cresk_patho
  above=$((cresk_us - bare_us))
  label="50 x (..., never-matching line), 10k lines"
  [ "$name" = last ] && label="50 x (..., a...), ...b, 10k lines"
  row "$label" "$(ms "$cresk_us")" "$(ms "$bare_us")" "+$(ms "$above")" "< 50 ms" \
      "$( [ "$above" -lt 50000 ] && echo 1 || echo 0)"
done

# 7: peak memory of a command printing 100 MB: 1,000,000 lines of 100 bytes
# (and, for information, 10,000,000 lines of 10 bytes, where the per-line
# bookkeeping outweighs the text).
dir=$work/mem
mkdir -p "$dir"
memory_row() {  # label line-length goal
  local label=$1 width=$2 goal=$3
  printf '$ yes %s | head -n %d\n...\n' "$(printf "%0$((width - 1))d" 0)" $((100000000 / width)) \
    >"$dir/mem.cresk"
  sed -n 's/^\$ //p' "$dir/mem.cresk" >"$dir/mem.sh"
  if [ "$have_time" = 0 ]; then
    row "$label" - - - "$goal" -
    return
  fi
  expect_status 0 "$dir/mem.cresk"
  local cresk_kib bare_kib r met=-
  cresk_kib=$(median_peak_kib "$cresk" test "$dir/mem.cresk")
  bare_kib=$(median_peak_kib /bin/sh "$dir/mem.sh")
  r=$(awk -v k="$cresk_kib" 'BEGIN { printf "%.2f", k * 1024 / 1e8 }')
  [ "$goal" != - ] && met=$(at_most "$r" 3)
  row "$label" "$(awk -v k="$cresk_kib" 'BEGIN { printf "%.0f MB", k * 1024 / 1e6 }')" \
      "$(awk -v k="$bare_kib" 'BEGIN { printf "%.1f MB", k * 1024 / 1e6 }')" "$r" "$goal" "$met"
}
memory_row "peak memory, 100 MB in 100-byte lines" 100 "<= 3"

# 10: the update judges once: what it adds to the run is finding the
# rejected blocks' new text and writing it. The bare column is `test`.
dir=$work/update
mkdir -p "$dir"
{ printf '$ seq 1000000\n'; seq 1000000; } >"$dir/pass.cresk"
{ printf '$ seq 1000000\n'; seq 1000000 | sed 's/^500000$/changed/'; } >"$dir/reject.txt"
cp "$dir/reject.txt" "$dir/reject.cresk"
expect_status 0 "$dir/pass.cresk"
expect_status 1 "$dir/reject.cresk"
cresk_test_pass() { "$cresk" test "$dir/pass.cresk"; }
cresk_update_pass() { "$cresk" test --update "$dir/pass.cresk"; }
cresk_test_reject() { cp "$dir/reject.txt" "$dir/reject.cresk" && "$cresk" test "$dir/reject.cresk"; }
cresk_update_reject() { cp "$dir/reject.txt" "$dir/reject.cresk" && "$cresk" test --update "$dir/reject.cresk"; }
ratio_row "--update / test, 1,000,000 lines, passing" 1.1 cresk_test_pass cresk_update_pass
ratio_row "--update / test, 1,000,000 lines, 1 rejected" - cresk_test_reject cresk_update_reject

# Informational rows. Half of the commands small programs: next to their
# start-up the one sentinel printf per command that the protocol adds is lost.
for spec in "200 20" "4 2000"; do
  read -r files count <<<"$spec"
  dir=$work/mixed-$files-$count
  cheap_suite "$dir" "$files" "$count" mixed
  expect_status 0 "$dir/t"
  ratio_row "$files files x $count, half small programs" - bare_suite cresk_suite
done
# The protocol's own bound, for the cases that are far from the bare shell
# (with many small files the extra cat per file would outweigh the rest).
for spec in "echo-4-2000|4 files x 2000 echo" "lines-200000|200,000 lines"; do
  IFS='|' read -r name label <<<"$spec"
  dir=$work/$name
  protocol_scripts
  ratio_row "$label, bare = sentinel script | cat" - bare_protocol cresk_suite
done
# Bash starts the bare shells faster than /bin/sh or any small C program does.
dir=$work/echo-200-20
ratio_row "200 files x 20 echo, bare loop in /bin/sh" - bare_suite_sh cresk_suite
memory_row "peak memory, 100 MB in 10-byte lines" 10 -
if [ -x "$match_bench" ]; then
  "$match_bench" >"$work/match.out"
  for pattern in "last line impossible" "inline ellipses, impossible"; do
    grep -F "$pattern" "$work/match.out" | awk -v p="$pattern" '{
      printf "%-46s %11s %11s %9s %8s  info\n", "matching alone: " p, $(NF-1) " ms", "-", "-", "-" }'
  done
fi
[ "$have_time" = 0 ] && echo "(memory skipped: needs GNU time as /usr/bin/time; apt-get install time)"

# --- scratch directories on disk and in memory -------------------------------
# Cases 1 and 5 again with TMPDIR on the disk that holds the work directory
# and on a tmpfs (/dev/shm), each against its bare bound, which makes no
# directories. On a file system that discards freed blocks (ext4 mounted
# with "discard", as on many CI machines) an rmdir holds its parent's lock
# for a while: the run spreads its directories over parents so that making
# the next one never waits behind a removal.
fs_of() {  # directory -> "ext4 (discard)", "tmpfs", ...
  local type opts
  # Of mounts stacked on one point, the last listed is the one seen.
  type=$(findmnt -n -o FSTYPE --target "$1" 2>/dev/null | tail -n 1)
  opts=$(findmnt -n -o OPTIONS --target "$1" 2>/dev/null | tail -n 1)
  [ -n "$type" ] || type="?"
  case ,$opts, in *,discard,*) echo "$type (discard)" ;; *) echo "$type" ;; esac
}
scratch_rows() {  # tmpdir label goal-sequential goal-parallel
  local tmp=$1 label=$2
  cresk_suite_in() { TMPDIR=$tmp "$cresk" test "$dir/t"; }
  cresk_parallel_in() { TMPDIR=$tmp "$cresk" test --parallel "$dir/t"; }
  dir=$work/echo-200-20
  ratio_row "200 files x 20 echo, TMPDIR on $label" "$3" bare_suite cresk_suite_in
  dir=$work/sleep
  ratio_row "64 files x sleep 0.3, --parallel, $label" "$4" bare_parallel cresk_parallel_in
}
echo
echo "scratch directories: TMPDIR on the disk and on a tmpfs"
disk_tmp=$work/disk-tmp
mkdir -p "$disk_tmp"
scratch_rows "$disk_tmp" "$(fs_of "$disk_tmp")" 1.1 1.05
if [ "$(fs_of /dev/shm)" = tmpfs ] && [ -w /dev/shm ]; then
  mem_tmp=$(mktemp -d /dev/shm/cresk-bench-XXXXXX)
  trap 'rm -rf "$work" "$mem_tmp"' EXIT
  scratch_rows "$mem_tmp" tmpfs - -
else
  echo "(no writable tmpfs at /dev/shm: the tmpfs rows are skipped)"
fi

# --- removing a scratch tree -------------------------------------------------
# Each tree is made anew for each side; at most 3 rounds, the deep chain
# takes long to make.
if [ -x "$remove_bench" ]; then
  echo
  echo "removal: the scratch directory's removal (cresk) against rm -rf (bare)"
  # The CPU time of each side as well: what the removal costs itself, which
  # other work on the machine changes far less than the time.
  while IFS='|' read -r label ours rm_us ours_cpu rm_cpu; do
    r=$(ratio "$ours" "$rm_us")
    row "$label" "$(ms "$ours")" "$(ms "$rm_us")" "$r" "<= 1.1" "$(at_most "$r" 1.1)"
    row "$label, CPU" "$(ms "$ours_cpu")" "$(ms "$rm_cpu")" "$(ratio "$ours_cpu" "$rm_cpu")" - -
  done < <("$remove_bench" "$work" "$((rounds < 3 ? rounds : 3))")
fi

# --- how the cost grows ------------------------------------------------------
# Each step is ten times the one before; linear growth keeps the last column
# flat.

echo
echo "scaling: the output-heavy case (one command, one ellipsis) and files of 20 echo"
printf '%-30s %11s %11s %7s %10s %14s\n' case cresk bare ratio "peak RSS" "cresk per unit"
scale_row() {  # label units unit-name
  race bare_suite cresk_suite
  local kib
  kib=$(peak_kib "$cresk" test "$dir/t")
  printf '%-30s %11s %11s %7s %10s %14s\n' "$1" "$(ms "$cresk_us")" "$(ms "$bare_us")" \
    "$(ratio "$cresk_us" "$bare_us")" "$(mib "$kib")" \
    "$(awk -v u="$cresk_us" -v n="$2" 'BEGIN { printf "%.1f us", u / n }')/$3"
}
for n in 2000 20000 200000 2000000; do
  dir=$work/lines-$n
  [ -d "$dir" ] || lines_suite "$dir" "$n"
  expect_status 0 "$dir/t"
  scale_row "$(commas "$n") lines" $((n / 1000)) 1k-lines
done
for files in 10 100 1000; do
  dir=$work/echo-$files-20
  [ -d "$dir" ] || cheap_suite "$dir" "$files" 20 echo
  expect_status 0 "$dir/t"
  scale_row "$files files x 20 echo" "$files" file
done

# --- the other tools of the field --------------------------------------------
# Each peer gets cases 1, 2, 3 and 5 in its own format: cram and clitest
# transcripts with the whole expected output (neither has an ellipsis),
# shelltestrunner's short format (one shell per command), bats tests that
# `run` each command and check its output. Only a peer with a parallel mode
# runs the sleeping files.

peer_program() {  # tool -> the program, or nothing when not installed
  case $1 in
    cram) command -v cram3 || command -v cram || true ;;
    shelltest) command -v shelltest || true ;;
    clitest) command -v clitest || true ;;
    bats) command -v bats || true ;;
  esac
}

# Writes suite $1's files in peer $2's format, from its cresk files.
peer_files() {
  local dir=$1 tool=$2 f name out
  mkdir -p "$dir/$tool"
  for f in "$dir"/t/*.cresk; do
    name=$(basename "$f" .cresk)
    out=$dir/$tool/$name
    case $tool in
      cram) peer_expand "$f" | awk '{ print "  " $0 }' >"$out.t" ;;
      clitest) peer_expand "$f" >"$out.txt" ;;
      shelltest) peer_expand "$f" >"$out.test" ;;
      bats) peer_bats "$f" >"$out.bats" ;;
    esac
  done
}

# A cresk file with its ellipsis line replaced by the lines it stands for
# (the one `seq N` file is the only one that has one).
peer_expand() {
  local n
  n=$(sed -n 's/^\$ seq \([0-9]*\)$/\1/p' "$1")
  if [ -n "$n" ]; then
    printf '$ seq %d\n' "$n"
    seq "$n"
  else
    cat "$1"
  fi
}

# One bats test per command: its output and its status.
peer_bats() {
  awk '
    function flush() {
      if (cmd == "") return
      printf "@test \"%d\" {\n  run %s\n  [ \"$status\" -eq 0 ]\n", ++k, cmd
      if (cmd ~ /^seq /) {
        printf "  [ \"${lines[0]}\" = 1 ]\n  [ \"${lines[%d]}\" = %s ]\n", last - 1, last
      } else if (nout > 0) {
        printf "  [ \"$output\" = \"%s\" ]\n", out
      }
      print "}"
    }
    /^\$ / { flush(); cmd = substr($0, 3); out = ""; nout = 0; last = $3; next }
    $0 == "..." { next }
    { out = (nout++ ? out "\n" : "") $0 }
    END { flush() }' "$1"
}

# Sets cmd to the command line that runs tool $1 on suite $dir (every file
# at once with $2 = parallel).
peer_command() {
  local tool=$1 mode=${2:-}
  case $tool:$mode in
    cresk:) cmd=("$cresk" test "$dir/t") ;;
    cresk:parallel) cmd=("$cresk" test --parallel "$dir/t") ;;
    cram:*) cmd=("$(peer_program cram)" -q "$dir/cram") ;;
    clitest:*) cmd=(clitest -q "$dir"/clitest/*.txt) ;;
    shelltest:) cmd=(shelltest "$dir/shelltest") ;;
    shelltest:parallel) cmd=(shelltest -j 64 "$dir/shelltest") ;;
    bats:) cmd=(bats "$dir/bats") ;;
    bats:parallel) cmd=(bats --jobs 64 "$dir/bats") ;;
  esac
}

run_peer() {  # tool [parallel]
  if [ "$1" = bare ]; then
    if [ "${2:-}" = parallel ]; then bare_parallel; else bare_suite; fi
    return
  fi
  local cmd
  peer_command "$@"
  "${cmd[@]}"
}

# Peak memory of one run; for the bare side, of one of its shells.
peer_peak_kib() {  # tool [parallel]
  if [ "$1" = bare ]; then
    local scripts=("$dir"/sh/*.sh)
    peak_kib /bin/sh "${scripts[0]}"
    return
  fi
  local cmd
  peer_command "$@"
  peak_kib "${cmd[@]}"
}

peer_parallel_mode() {  # tool -> 1 when it can run files at once
  case $1 in
    bare|cresk|shelltest) echo 1 ;;
    bats) command -v parallel >/dev/null && echo 1 || echo 0 ;;
    *) echo 0 ;;
  esac
}

peer_table() {
  peer_rounds=$((rounds < 3 ? rounds : 3))
  local tools=() tool
  for tool in cram shelltest clitest bats; do
    if [ -n "$(peer_program "$tool")" ]; then
      tools+=("$tool")
    else
      echo "$tool: not installed, skipped"
    fi
  done
  if [ -n "$(peer_program bats)" ] && [ "$(peer_parallel_mode bats)" = 0 ]; then
    echo "bats: --jobs needs GNU parallel (not installed), so bats does not run the sleeping files"
  fi
  echo "median of $peer_rounds rounds; peak RSS of the largest process of one run"
  printf '%-34s %-10s %11s %8s %8s %10s\n' case tool median "x bare" "x cresk" "peak RSS"
  local spec label mode bare_med cresk_med results
  json_workloads=()
  for spec in "echo-200-20|200 files x 20 echo|" "echo-4-2000|4 files x 2000 echo|" \
              "lines-200000|1 command, 200,000 lines|" "sleep|64 files x sleep 0.3, at once|parallel"; do
    IFS='|' read -r dir label mode <<<"$spec"
    dir=$work/$dir
    bare_med=$(peer_median bare "$mode")
    cresk_med=$(peer_median cresk "$mode")
    results=()
    for tool in bare cresk "${tools[@]}"; do
      if [ "$(peer_parallel_mode "$tool")" = 0 ] && [ "$mode" = parallel ]; then
        printf '%-34s %-10s %s\n' "$label" "$tool" "not run: no parallel mode"
        results+=("$(json_entry "$tool" '"not_run": "no parallel mode"')")
        continue
      fi
      local med=$bare_med kib note=""
      [ "$tool" = cresk ] && med=$cresk_med
      if [ "$tool" = bare ] || [ "$tool" = cresk ]; then
        kib=$(peer_peak_kib "$tool" "$mode")
      else
        # The first run checks the fixture and gives the peak; a peer that
        # takes longer than 10 s is timed by that run alone, one that takes
        # longer than $peer_limit s not at all.
        peer_files "$dir" "$tool"
        if ! first_run "$tool" "$mode"; then
          if [ "$run_status" = 124 ]; then
            printf '%-34s %-10s %11s\n' "$label" "$tool" "> $peer_limit s (stopped)"
            results+=("$(json_entry "$tool" "\"stopped_after_ms\": $((peer_limit * 1000))")")
          else
            printf '%-34s %-10s %s\n' "$label" "$tool" "its fixture failed, skipped"
            results+=("$(json_entry "$tool" '"not_run": "its fixture failed"')")
          fi
          continue
        fi
        kib=$run_kib
        if [ "$run_us" -lt 10000000 ]; then
          med=$(peer_median "$tool" "$mode")
        else
          med=$run_us
          note="  (one run)"
        fi
      fi
      printf '%-34s %-10s %11s %8s %8s %10s%s\n' "$label" "$tool" "$(ms "$med")" \
        "$(ratio "$med" "$bare_med")" "$(ratio "$med" "$cresk_med")" "$(mib "$kib")" "$note"
      results+=("$(json_entry "$tool" "\"ms\": $(awk -v us="$med" 'BEGIN { printf "%.1f", us / 1000 }')${note:+, \"runs\": 1}")")
    done
    local joined
    joined=$(IFS=,; echo "${results[*]}")
    json_workloads+=("    {\"name\": \"$label\", \"results\": [$joined]}")
  done
  write_results
}

# One tool's figure of a workload, for the JSON: its name as the chart
# shows it, then the given fields.
json_entry() {  # tool fields
  local name=$1
  case $1 in
    bare) name="bare shells" ;;
    shelltest) name=shelltestrunner ;;
  esac
  printf '\n      {"tool": "%s", %s}' "$name" "$2"
}

# The peer table's figures go to bench/results.json (or $BENCH_JSON), from
# which bench/chart.py draws bench/chart.svg (beside the JSON) at once.
write_results() {
  local json=${BENCH_JSON:-$src/bench/results.json} joined
  joined=$(printf '%s,\n' "${json_workloads[@]}")
  joined=${joined%,}
  {
    printf '{\n  "taken": "%s",\n' "$(date -u +%Y-%m-%d)"
    printf '  "machine": "%s CPUs, /bin/sh being %s",\n' "$(nproc)" "$(basename "$(readlink -f /bin/sh)")"
    printf '  "rounds": %s,\n' "$peer_rounds"
    printf '  "note": "bench/run.sh --peers; median of %s rounds, or one run for a tool slower than 10 s",\n' "$peer_rounds"
    printf '  "workloads": [\n%s\n  ]\n}\n' "$joined"
  } >"$json"
  echo "figures written to $json"
  if command -v python3 >/dev/null; then
    python3 "$src/bench/chart.py" "$json" && echo "chart drawn in $(dirname "$json")/chart.svg"
  fi
}

# One run of peer $1 on suite $dir, under GNU time when there is one, and
# stopped after $peer_limit seconds; sets run_us, run_kib and run_status
# (124: stopped). False when the peer did not pass its own fixture in time.
peer_limit=300
first_run() {  # tool [parallel]
  local cmd start end status=0
  peer_command "$@"
  run_kib=-
  start=${EPOCHREALTIME/[.,]/}
  if [ "$have_time" = 1 ]; then
    /usr/bin/time -f %M -o "$work/rss" timeout "$peer_limit" "${cmd[@]}" >"$work/peer.out" 2>&1 ||
      status=$?
  else
    timeout "$peer_limit" "${cmd[@]}" >"$work/peer.out" 2>&1 || status=$?
  fi
  run_status=$status
  end=${EPOCHREALTIME/[.,]/}
  run_us=$((end - start))
  [ "$have_time" = 1 ] && run_kib=$(tail -n 1 "$work/rss")
  return "$status"
}

# The median wall time of tool $1 on suite $dir over $peer_rounds rounds.
peer_median() {  # tool [parallel]
  local t=() i
  for ((i = 0; i < peer_rounds; i++)); do t+=("$(wall_us run_peer "$@")"); done
  median "${t[@]}"
}

if [ "$peers" = 1 ]; then
  echo
  echo "peers: the same cases in each tool's own format"
  peer_table
fi

echo
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$missed"
