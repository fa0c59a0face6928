#!/usr/bin/env bash
# SIGKILL at chosen steps of a run, where a file or directory exists for a
# moment only, leaves nothing behind:
# - making the wake-up that interrupts use where there is no eventfd (the
#   portable build, macOS): a FIFO made in a directory of its own in TMPDIR
#   and removed at once (the FIFO about to be made, unlinked, its directory
#   removed, the guardian told it is gone); passed over where the program
#   makes no FIFO;
# - writing the JUnit report: its temporary file beside it, written and
#   about to be synced, then about to be renamed over the report.
# gdb stops the program at each step and kills it there. Skipped (77)
# without gdb or where it cannot stop the program.
# Usage: kill_at_steps_test.sh <cresk>
set -uo pipefail
cresk=$(readlink -f "$1")
command -v gdb > /dev/null || { echo "skipped: no gdb"; exit 77; }
# LeakSanitizer cannot work under gdb, and would end the run with an error.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0

work=$(mktemp -d "${TMPDIR:-/tmp}/cresk-kill-steps-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp" "$work/suite" "$work/report"
printf '$ echo one\none\n' > "$work/suite/a.cresk"

# What a killed run left in its TMPDIR and beside its report.
leftovers() { ls -A "$work/tmp" "$work/report" | grep -v '^$\|:$'; }

failed=0
stopped=0
# Each step: the function to stop in, and whether it is one a build may
# never reach (the FIFO's, on a build with an eventfd).
for step in mkfifo:optional unlink:fifo rmdir:fifo cresk::releaseDirectory:fifo \
            fsync:report rename:report; do
  stop=${step%:*}
  kind=${step##*:}
  if [ "$kind" = fifo ] && [ "${makes_fifo:-}" = no ]; then continue; fi
  rm -f "$work/report/report.xml"
  out=$(TMPDIR=$work/tmp CRESK_JUNIT=$work/report/report.xml timeout 120 \
    gdb -nx -batch -ex "break $stop" -ex run -ex kill --args "$cresk" test "$work/suite" 2>&1)
  # A program without that symbol (stripped) cannot be stopped there.
  if grep -Eq "Function \"$stop\" not defined|No symbol table is loaded" <<< "$out"; then
    echo "note: no symbol $stop to stop at"
    continue
  fi
  # A sanitizer's own copy of the function is one more place to stop (1.2).
  if ! grep -Eq 'Breakpoint 1(\.[0-9]+)?, ' <<< "$out"; then
    if [ "$kind" = optional ]; then
      # Either no FIFO, or gdb cannot stop a program here at all.
      if grep -q '^\[Inferior 1 (process [0-9]*) exited normally\]' <<< "$out"; then
        makes_fifo=no
        continue
      fi
      echo "skipped: gdb cannot run the program here"
      exit 77
    fi
    echo "FAIL: never stopped at $stop"
    printf '%s\n' "$out" | tail -n 5 | sed 's/^/  /'
    failed=1
    continue
  fi
  stopped=$((stopped + 1))
  # The guardian acts once the program is gone; give it up to 20 s.
  for ((i = 0; i < 400; i++)); do
    [ -z "$(leftovers)" ] && break
    sleep 0.05
  done
  if [ -n "$(leftovers)" ]; then
    echo "FAIL: killed at $stop, it left: $(leftovers | tr '\n' ' ')"
    rm -rf "${work:?}"/tmp/* "$work"/report/.cresk-update-*
    failed=1
  fi
done
if [ "$failed" -eq 0 ] && [ "$stopped" -eq 0 ]; then echo "skipped: no step to stop at"; exit 77; fi
[ "$failed" -eq 0 ] && echo "killed at each of $stopped steps, it left nothing"
exit "$failed"
