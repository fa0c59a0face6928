#!/bin/sh
# Runs the end-to-end transcripts with /bin/sh replaced by another shell, in a
# mount namespace of their own, so the commands' shell is the one named (dash
# and bash word their messages differently, and read their scripts
# differently). All at once, as CTest runs them one by one in parallel, with
# the same per-command limit. Skipped (status 77) when the shell is missing, when it already
# is /bin/sh, or when no mount namespace can be had (not root, no unshare).
# Usage: e2e_shell_test.sh <shell> <cresk> <e2e-dir>
set -eu
shell=$(command -v "$1" 2>/dev/null) || { echo "skipped: no $1"; exit 77; }
cresk=$2
e2e=$3
real=$(readlink -f /bin/sh)
if [ "$(readlink -f "$shell")" = "$real" ]; then
  echo "skipped: /bin/sh already is $1"
  exit 77
fi
if ! unshare -m --propagation private true 2>/dev/null; then
  echo "skipped: no mount namespace"
  exit 77
fi
# The inner shell is the real /bin/sh until the mount; only then does
# everything started through /bin/sh run the other shell.
exec unshare -m --propagation private /bin/sh -c '
  mount --bind "$1" "$2" || { echo "skipped: mount failed"; exit 77; }
  cd "$5" && FIXTURES=$5/fixtures exec "$3" test --parallel --timeout 60s --path "$4" .
' sh "$shell" "$real" "$cresk" "$(dirname "$cresk")" "$e2e"
