#!/usr/bin/env bash
# Where there is no eventfd (the portable build, macOS), the wake-up that
# interrupts use is a FIFO made in a directory of its own at start-up and
# removed at once. A SIGKILL at each step of that (the FIFO about to be
# made, unlinked, its directory removed, the guardian told it is gone)
# leaves nothing in TMPDIR. gdb stops the program at each step and kills it
# there; skipped (77) without gdb, or where the program never makes the
# FIFO (it has an eventfd).
# Usage: wake_fifo_kill_test.sh <cresk>
set -uo pipefail
cresk=$(readlink -f "$1")
command -v gdb > /dev/null || { echo "skipped: no gdb"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/cresk-wake-kill-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp" "$work/suite"
printf '$ echo one\none\n' > "$work/suite/a.cresk"

failed=0
stopped=0
for stop in mkfifo unlink rmdir cresk::releaseDirectory; do
  out=$(TMPDIR=$work/tmp timeout 120 gdb -nx -batch -ex "break $stop" -ex run -ex kill \
    --args "$cresk" test "$work/suite" 2>&1)
  # A program without that symbol (stripped) cannot be stopped there.
  if grep -q "Function \"$stop\" not defined" <<< "$out"; then
    echo "note: no symbol $stop to stop at"
    continue
  fi
  if ! grep -q 'Breakpoint 1, ' <<< "$out"; then
    if [ "$stop" = mkfifo ]; then echo "skipped: the program makes no FIFO"; exit 77; fi
    echo "FAIL: never stopped at $stop"
    printf '%s\n' "$out" | tail -n 5 | sed 's/^/  /'
    failed=1
    continue
  fi
  stopped=$((stopped + 1))
  # The guardian acts once the program is gone; give it up to 20 s.
  for ((i = 0; i < 400; i++)); do
    [ -z "$(ls -A "$work/tmp")" ] && break
    sleep 0.05
  done
  if [ -n "$(ls -A "$work/tmp")" ]; then
    echo "FAIL: killed at $stop, it left: $(ls -A "$work/tmp" | tr '\n' ' ')"
    rm -rf "${work:?}"/tmp/*
    failed=1
  fi
done
if [ "$stopped" -eq 0 ]; then echo "skipped: no symbol to stop at"; exit 77; fi
[ "$failed" -eq 0 ] && echo "killed at each of $stopped steps, it left nothing"
exit "$failed"
