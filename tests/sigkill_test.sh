#!/usr/bin/env bash
# SIGKILL at a random moment of a run leaves nothing behind: no shell, no
# command it started (one that left the shell's tree included), no guardian,
# no scratch directory and no temporary file of the report, however far the
# run had got (starting, running the shells, removing a scratch tree of a
# few thousand files, writing the JUnit report), sequential or --parallel.
# Each trial kills a run of a small suite after a random delay (half of
# them within the first 20 ms, where the run is still starting), then waits
# up to 20 s for all it left to be gone.
# CTest runs 20 trials; run by hand it makes 200.
# Linux only (it looks for the processes in /proc); skipped (77) elsewhere.
# Usage: sigkill_test.sh <cresk> [trials]
set -uo pipefail
cresk=$(readlink -f "$1")
trials=${2:-200}
if [ ! -e /proc/self/cwd ]; then echo "skipped: no /proc"; exit 77; fi

work=$(mktemp -d "${TMPDIR:-/tmp}/cresk-sigkill-XXXXXX")
trap 'rm -rf "$work"' EXIT
suite=$work/suite
mkdir "$suite" "$work/tmp"
printf '$ echo one\none\n$ echo two\ntwo\n' > "$suite/a.cresk"
printf '$ mkdir d && cd d && seq 3000 | xargs touch && ls | wc -l\n3000\n' > "$suite/b.cresk"
printf '$ (sleep 999 &); sleep 0.1\n$ sleep 0.1\n' > "$suite/c.cresk"
printf '$ sleep 999 &\n$ sleep 0.2\n' > "$suite/d.cresk"
for i in 1 2 3; do printf '$ echo %s\n%s\n' "$i" "$i" > "$suite/e$i.cresk"; done

# What a killed run left: its processes (those working below its TMPDIR, and
# those run with the suite on their command line: cresk and its guardian),
# one "pid: command" a line, then its scratch directories and the report's
# temporary file. The suite's path is looked for from a file, so that the
# search does not find itself.
printf '%s\n' "$suite" > "$work/marker"
leftovers() {
  local p
  {
    find /proc -mindepth 2 -maxdepth 2 -name cwd -lname "$work/tmp/*" 2> /dev/null | cut -d/ -f3
    grep -laFf "$work/marker" /proc/[0-9]*/cmdline 2> /dev/null | cut -d/ -f3
  } | sort -u | while read -r p; do
    echo "$p: $( { tr '\000' ' ' < "/proc/$p/cmdline"; } 2> /dev/null)"
  done
  # ThreadSanitizer's runtime makes a file of its own there before the
  # program's first line runs (tsan.rodata.PID): not the program's to undo.
  ls "$work/tmp" | grep -v '^tsan\.rodata\.[0-9]*$'
  # The report's temporary file, made beside it.
  ls -A "$work" | grep '^\.cresk-update-'
}

failed=0
for ((trial = 1; trial <= trials; trial++)); do
  if ((trial % 2)); then delay_ms=$((RANDOM % 20)); else delay_ms=$((RANDOM % 400)); fi
  mode=()
  if ((RANDOM % 2)); then mode=(--parallel); fi
  TMPDIR=$work/tmp CRESK_JUNIT=$work/report.xml \
    "$cresk" test --timeout 1m "${mode[@]}" "$suite" > /dev/null 2>&1 &
  pid=$!
  sleep "$(printf '0.%03d' "$delay_ms")"
  kill -KILL "$pid" 2> /dev/null
  wait "$pid" 2> /dev/null
  left=$(leftovers)
  for ((i = 0; i < 400 && ${#left} > 0; i++)); do
    sleep 0.05
    left=$(leftovers)
  done
  if [ -n "$left" ]; then
    failed=$((failed + 1))
    echo "trial $trial (${mode[*]:-sequential}, killed after $delay_ms ms) left:"
    printf '%s\n' "$left" | sed 's/^/  /'
    # Cleared for the next trial: its own processes, by their ids.
    for p in $(printf '%s\n' "$left" | sed -n 's/^\([0-9]*\): .*/\1/p'); do kill -KILL "$p" 2> /dev/null; done
    sleep 0.2
    rm -rf "${work:?}"/tmp/* "$work"/.cresk-update-*
  fi
done
rm -f "$work"/report.xml
if [ "$failed" -gt 0 ]; then
  echo "FAIL: $failed of $trials trials left something behind"
  exit 1
fi
echo "$trials trials: nothing left behind"
