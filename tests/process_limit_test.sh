#!/usr/bin/env bash
# Under a process limit that the tester's own threads would fill, a parallel
# run still passes every file: a file waiting for room holds no thread. Run
# as a user id of its own (nobody else's processes count against its limit),
# which takes root and setpriv; skipped (status 77) otherwise.
# Usage: process_limit_test.sh <cresk>
set -euo pipefail
cresk=$(readlink -f "$1")
if [ "$(id -u)" -ne 0 ]; then echo "skipped: not root"; exit 77; fi
if ! command -v setpriv > /dev/null; then echo "skipped: no setpriv"; exit 77; fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/s"
for i in $(seq 300); do printf '$ echo %s\n%s\n' "$i" "$i" > "$dir/s/f$i.cresk"; done
chmod -R a+rX "$dir"
uid=$((200000 + $$ % 100000))

status=0
out=$(cd "$dir" && setpriv --reuid="$uid" --regid="$uid" --clear-groups \
        bash -c 'ulimit -u 40; exec "$1" test --parallel s' sh "$cresk" 2>&1) || status=$?
last=$(printf '%s\n' "$out" | tail -n 1)
case "$last" in
  "300 passed in "*) [ "$status" -eq 0 ] && exit 0 ;;
esac
echo "FAIL: at ulimit -u 40, exit $status:" >&2
printf '%s\n' "$out" | grep -v '^\.*$' | head -n 20 >&2
exit 1
