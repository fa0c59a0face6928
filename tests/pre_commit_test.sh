#!/usr/bin/env bash
# The hook in .pre-commit-hooks.yaml, driven by pre-commit in a throwaway
# repository: it runs exactly the staged .cresk files, passes on a passing
# transcript, fails with cresk's report on a failing one, and skips a commit
# without transcripts. Usage: pre_commit_test.sh <cresk> <source-dir>.
# Exits 77 without pre-commit or git.
set -euo pipefail
cresk=$1
source_dir=$2
for tool in pre-commit git; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed" >&2
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
export HOME=$work PRE_COMMIT_HOME=$work/cache GIT_CONFIG_NOSYSTEM=1 NO_COLOR=1
export GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@example.invalid GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@example.invalid
unset CRESK_JUNIT XML_OUTPUT_FILE TEST_TOTAL_SHARDS TEST_SHARD_INDEX TEST_SHARD_STATUS_FILE
mkdir "$work/bin" && ln -s "$cresk" "$work/bin/cresk"
export PATH="$work/bin:$PATH"

# A repository that offers the hook, as cresk's own does.
git init -q "$work/hooks"
cp "$source_dir/.pre-commit-hooks.yaml" "$work/hooks/"
git -C "$work/hooks" add .pre-commit-hooks.yaml
git -C "$work/hooks" commit -q -m hooks
rev=$(git -C "$work/hooks" rev-parse HEAD)

git init -q "$work/project"
cd "$work/project"
printf 'repos:\n  - repo: %s\n    rev: %s\n    hooks:\n      - id: cresk\n' "$work/hooks" "$rev" > .pre-commit-config.yaml
printf '$ echo one\none\n' > pass.cresk
printf '$ echo two\ntwo\n$ echo three\nfour\n' > fail.cresk
printf 'notes\n' > notes.txt
git add .pre-commit-config.yaml pass.cresk notes.txt

run() { status=0; pre-commit run --verbose "$@" > "$work/out" 2>&1 || status=$?; }
run
[ "$status" -eq 0 ] || fail "a passing transcript: status $status"$'\n'"$(cat "$work/out")"
grep -q '^1 passed in ' "$work/out" || fail "a passing transcript: cresk did not run it alone"$'\n'"$(cat "$work/out")"
git commit -q -m pass

git add fail.cresk
run
[ "$status" -eq 1 ] || fail "a failing transcript: status $status"$'\n'"$(cat "$work/out")"
grep -q '^FAIL fail.cresk$' "$work/out" || fail "a failing transcript: no report"$'\n'"$(cat "$work/out")"
grep -q '^1 passed, 1 failed in ' "$work/out" ||
  fail "a failing transcript: cresk did not run the staged file alone"$'\n'"$(cat "$work/out")"
git reset -q fail.cresk

printf 'more\n' >> notes.txt && git add notes.txt
run
[ "$status" -eq 0 ] || fail "no transcript staged: status $status"$'\n'"$(cat "$work/out")"
grep -q 'no files to check' "$work/out" || fail "no transcript staged: the hook was not skipped"$'\n'"$(cat "$work/out")"
[ "$failures" -eq 0 ]
