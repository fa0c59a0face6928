#!/usr/bin/env bash
# A real consumer reads the JUnit report: Debian's python3-junitparser, or
# xmllint with a structural check when that is missing. The report's counts
# must equal the summary line's, whatever bytes the commands print.
# Usage: junit_consumer_test.sh <cresk>. Exits 77 (skipped) with neither.
set -euo pipefail
cresk=$1

# The system Python: the one first on PATH may lack Debian's packages.
python=/usr/bin/python3
have_parser=no
if [ -x "$python" ] && "$python" -c 'import junitparser' 2>/dev/null; then
  have_parser=yes
elif ! command -v xmllint >/dev/null; then
  echo "SKIP: neither python3-junitparser (for $python) nor xmllint (libxml2-utils) is installed" >&2
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir suite
# Output with NUL, ESC, a lone carriage return, invalid UTF-8 and markup.
printf '%s\n' '$ printf '\''nul\000 esc\033[31m cr\rx bad\377\376 <&>"\n'\''' 'expected' \
  '$ echo fine' 'fine' '$ exit 3' > suite/bytes.cresk
printf '$ echo ok\nok\n$ true\n' > suite/pass.cresk
printf '$ sleep 30\n' > suite/slow.cresk
printf '@nonsense\n' > suite/broken.cresk

set +e
CRESK_JUNIT=$work/report.xml NO_COLOR=1 "$cresk" test --timeout 2s suite > out.txt 2>&1
status=$?
set -e
[ "$status" -eq 1 ] || { echo "FAIL: cresk exited with $status" >&2; cat out.txt >&2; exit 1; }
summary=$(tail -n 1 out.txt)
count() { printf '%s\n' "$summary" | tr ',' '\n' | awk -v w="$1" '$2 == w {print $1} END {}' | head -n 1; }
passed=$(count passed); failed=$(count failed); errored=$(count errored)
passed=${passed:-0}; failed=${failed:-0}; errored=${errored:-0}
echo "summary: $summary"

if [ "$have_parser" = yes ]; then
  "$python" - "$work/report.xml" "$passed" "$failed" "$errored" <<'PY'
import sys
from junitparser import JUnitXml, Failure, Error

path, passed, failed, errored = sys.argv[1], *map(int, sys.argv[2:])
xml = JUnitXml.fromfile(path)
problems = []
def check(what, got, want):
    if got != want:
        problems.append(f"{what}: got {got!r}, want {want!r}")

cases = [(suite, case) for suite in xml for case in suite]
fails = [(s, c, r) for s, c in cases for r in c.result if isinstance(r, Failure)]
errors = [(s, c, r) for s, c in cases for r in c.result if isinstance(r, Error)]
check("root failures", xml.failures, failed)
check("root errors", xml.errors, errored)
check("root tests", xml.tests, passed + failed + errored)
check("failure elements", len(fails), failed)
check("error elements", len(errors), errored)
check("passing cases", sum(1 for _, c in cases if c.is_passed), passed)
check("suites", [s.name for s in xml], ["suite/broken.cresk", "suite/bytes.cresk",
                                        "suite/pass.cresk", "suite/slow.cresk"])
for s in xml:
    check(s.name + " tests", s.tests, len(list(s)))

by_name = {c.name: (s, c) for s, c in cases}
bytes_case = [c for s, c in cases if s.name == "suite/bytes.cresk"]
check("bytes.cresk cases", [c.name for c in bytes_case],
      ["printf 'nul\\000 esc\\033[31m cr\\rx bad\\377\\376 <&>\"\\n'", "echo fine", "exit 3"])
check("lines", [c._elem.get("line") for c in bytes_case], ["1", "3", "5"])
check("files", {c._elem.get("file") for c in bytes_case}, {"suite/bytes.cresk"})
check("classnames", {c.classname for c in bytes_case}, {"suite/bytes.cresk"})
first = bytes_case[0].result[0]
check("first message", first.message, "output did not match")
text = first.text
for piece in ["nul\\x00 esc\\x1b[31m cr\rx bad\\xff\\xfe <&>\"", "  expected:\n  > expected"]:
    if piece not in text:
        problems.append(f"failure text lacks {piece!r}: {text!r}")
check("exit message", bytes_case[2].result[0].message, "exit status did not match")
slow = [r for s, c, r in errors if s.name == "suite/slow.cresk"]
check("time-out error", [r.message for r in slow], ["Timeout reading output at line 1: sleep 30"])
check("errored lines", sorted(c._elem.get("line") for s, c, r in errors), ["1", "1"])
# What CI pages read: a time on every case, when and where each suite ran,
# and names that no two cases of a file share.
check("cases without a time", [c.name for _, c in cases if c.time is None], [])
for s in xml:
    if not s.timestamp or not s.hostname:
        problems.append(f"{s.name}: timestamp {s.timestamp!r}, hostname {s.hostname!r}")
pairs = [(c.classname, c.name) for _, c in cases]
check("repeated (classname, name)", len(pairs) - len(set(pairs)), 0)
if problems:
    print("\n".join(problems), file=sys.stderr)
    sys.exit(1)
print("junitparser agrees with the summary line")
PY
else
  echo "python3-junitparser missing: checking with xmllint instead" >&2
  xmllint --noout report.xml
  x() { xmllint --xpath "$1" report.xml; }
  fails=0
  expect() { [ "$2" = "$3" ] || { echo "FAIL: $1: got $2, want $3" >&2; fails=1; }; }
  expect "root failures" "$(x 'string(/testsuites/@failures)')" "$failed"
  expect "root errors" "$(x 'string(/testsuites/@errors)')" "$errored"
  expect "root tests" "$(x 'string(/testsuites/@tests)')" "$((passed + failed + errored))"
  expect "failure elements" "$(x 'count(/testsuites/testsuite/testcase/failure)')" "$failed"
  expect "error elements" "$(x 'count(/testsuites/testsuite/testcase/error)')" "$errored"
  expect "passing cases" "$(x 'count(/testsuites/testsuite/testcase[not(*)])')" "$passed"
  expect "cases with a line" "$(x 'count(//testcase[@file and @line])')" "$((passed + failed + errored))"
  expect "cases with a time" "$(x 'count(//testcase[@time])')" "$((passed + failed + errored))"
  expect "suites with timestamp and hostname" "$(x 'count(//testsuite[@timestamp and @hostname])')" 4
  expect "escaped ESC" "$(x 'count(//failure[contains(., "esc\x1b[31m")])')" 1
  [ "$fails" -eq 0 ] || exit 1
  echo "xmllint agrees with the summary line"
fi
