#!/bin/bash
# How long cresk takes from SIGTERM to its exit in each phase of a run:
#   wait     waiting for output (a command that sleeps)
#   match50  a slow match: 100,000 lines of "y" against 50,000 pairs of
#            "..." and "y", then "z" (rejected, after a search that grows
#            with the pairs)
#   match100 the same with 100,000 pairs against 200,000 lines
#   discover discovery of a tree of 100,000 files (100 directories of 1,000)
#   remove   removal of a scratch directory of 1,000,000 entries (the file's
#            last step, which must end before the run does)
#   update   an in-place update (the file has another link) of 200 MB
#   report   the JUnit report of a run that is over (100 MB of output of a
#            rejected command, escaped)
# Each phase is started, the signal sent once the phase is under way (a mark
# that its command leaves, or the file that the phase makes), and the time
# taken from the kill to the end of the wait for the process; the median of
# the rounds is printed, with the goal (0.2 s, none for the removal, which
# has to finish) and whether the exit status was 143. A benchmark, not a
# test: it prints figures and fails only when a run does not end at all.
#
# Usage: bench/interrupt.sh [--rounds n] [build-dir-or-cresk...]
#   Each argument is a cresk binary, or a build directory holding one; by
#   default build-bench and build-bench-portable in the source tree (made as
#   bench/run.sh makes them), and build-static/x86_64 when it holds a static
#   build (packaging/zig-build.sh x86_64-linux-musl build-static/x86_64).
#   PHASES="wait match50" limits the phases.
set -euo pipefail
rounds=3
if [ "${1:-}" = --rounds ]; then
  rounds=$2
  shift 2
fi
src=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -eq 0 ]; then
  for b in "$src/build-bench" "$src/build-bench-portable"; do
    if [ ! -f "$b/CMakeCache.txt" ]; then
      extra=()
      [ "$b" = "$src/build-bench-portable" ] && extra=(-DCRESK_PORTABLE=ON)
      cmake -S "$src" -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCRESK_BUILD_TESTS=OFF \
        "${extra[@]}" >/dev/null
    fi
    cmake --build "$b" --target cresk >/dev/null
    set -- "$@" "$b"
  done
  [ -x "$src/build-static/x86_64/cresk" ] && set -- "$@" "$src/build-static/x86_64"
fi
phases=${PHASES:-wait match50 match100 discover remove update report}
targets=()
for t in "$@"; do
  [ -d "$t" ] && t=$t/cresk
  targets+=("$(cd "$(dirname "$t")" && pwd)/$(basename "$t")")
done

work=$(mktemp -d "${TMPDIR:-/tmp}/cresk-interrupt-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work/tmp M=$work/mark
mkdir -p "$TMPDIR"
cd "$work"

now_ns() { date +%s%N; }
# Until cresk (pid $1) takes SIGTERM itself: bit 14 of its caught signals.
handled() {
  local i=0
  until [ $(( 0x$(sed -n 's/^SigCgt:[[:space:]]*//p' "/proc/$1/status" 2>/dev/null || echo 0) & 0x4000 )) != 0 ]; do
    i=$((i + 1))
    [ $i -lt 2000 ] || return 0
    sleep 0.005
  done
}
# Until `$1` exists, at most a minute.
appears() {
  local i=0
  until compgen -G "$1" >/dev/null; do
    i=$((i + 1))
    [ $i -lt 12000 ] || return 0
    sleep 0.005
  done
}

# The fixtures, made once; `yes` ends by SIGPIPE in each.
set +o pipefail
printf '$ touch "$M"; sleep 987\n' > wait.cresk
for pairs in 50000 100000; do
  { printf '$ yes y | head -n %d; touch "$M"\n' $((pairs * 2)); yes "$(printf '...\ny')" | head -n $((pairs * 2)); echo z; } \
    > "match$((pairs / 1000)).cresk"
done
mkdir -p tree
(cd tree && for d in $(seq 100); do mkdir "d$d" && (cd "d$d" && seq 1000 | xargs touch); done &&
  printf '$ true\n' > d1/t.cresk)
printf '$ mkdir m && cd m && seq 1000000 | xargs touch && touch "$M"\n' > remove.cresk
printf '$ yes abcdefghi | head -c 200000000\nold\n' > update.orig
printf '$ yes "<<<<" | head -c 100000000; touch "$M"\nno\n' > report.cresk
set -o pipefail

# One round of a phase with cresk $1: prints the milliseconds from the kill
# to the exit, and the exit status.
round() {
  local cresk=$1 phase=$2 pid start status
  rm -f "$M" ./*.xml .cresk-update-* .update.cresk.cresk-old
  case $phase in
    wait) "$cresk" test --timeout 1h wait.cresk > /dev/null 2>&1 & pid=$!; appears "$M" ;;
    match50 | match100)
      "$cresk" test --timeout 1h "$phase.cresk" > /dev/null 2>&1 & pid=$!
      appears "$M"; sleep 0.5 ;;
    discover)
      # The walk takes a fifth of a second or more.
      "$cresk" test --timeout 1h tree > /dev/null 2>&1 & pid=$!
      handled $pid; sleep 0.05 ;;
    remove)
      "$cresk" test --timeout 1h remove.cresk > /dev/null 2>&1 & pid=$!
      appears "$M"; sleep 0.2 ;;
    update)
      cp update.orig update.cresk && ln -f update.cresk update.link
      "$cresk" test --timeout 1h --update update.cresk > /dev/null 2>&1 & pid=$!
      appears .update.cresk.cresk-old ;;
    report)
      CRESK_JUNIT=r.xml "$cresk" test --timeout 1h report.cresk > /dev/null 2>&1 & pid=$!
      appears '.cresk-update-*' ;;
  esac
  start=$(now_ns)
  kill -TERM $pid 2>/dev/null || true
  status=0
  wait $pid || status=$?
  echo "$(( ($(now_ns) - start) / 1000000 )) $status"
}

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

printf '%-34s %-9s %10s %8s %s\n' build phase "exit (ms)" goal status
for cresk in "${targets[@]}"; do
  name=$(basename "$(dirname "$cresk")")
  for phase in $phases; do
    times=()
    statuses=""
    for _ in $(seq "$rounds"); do
      read -r ms status < <(round "$cresk" "$phase")
      times+=("$ms")
      statuses="$statuses $status"
    done
    goal="200 ms"
    [ "$phase" = remove ] && goal="-"
    printf '%-34s %-9s %10s %8s %s\n' "$name" "$phase" "$(median "${times[@]}")" "$goal" "${statuses# }"
  done
done
