#!/usr/bin/env bash
# The TextMate grammar of the VS Code extension in editors/vscode, checked
# by vscode-tmgrammar-test (from npm) against the annotated samples in
# editors/vscode/test. Usage: textmate_test.sh <source-dir> <tools-dir>,
# where tools-dir is the npm prefix .ci/run installs the checker into.
# Exits 77 when the checker is not installed.
set -euo pipefail
source_dir=$1
tools=$2
checker=$tools/node_modules/.bin/vscode-tmgrammar-test
if [ ! -x "$checker" ]; then
  checker=$(command -v vscode-tmgrammar-test || true)
fi
if [ -z "$checker" ]; then
  echo "SKIP: vscode-tmgrammar-test is not installed (.ci/run puts it in $tools with npm)" >&2
  exit 77
fi
if ! command -v node >/dev/null; then
  echo "SKIP: node is not installed" >&2
  exit 77
fi
cd "$source_dir/editors/vscode"
"$checker" 'test/*.cresk-test'
