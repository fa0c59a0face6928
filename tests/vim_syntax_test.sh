#!/usr/bin/env bash
# The Vim files in editors/vim: *.cresk files get the filetype cresk, and
# the syntax puts the chosen positions of sample transcripts in the expected
# groups. Usage: vim_syntax_test.sh <source-dir>. Exits 77 without vim.
set -euo pipefail
source_dir=$1
if ! command -v vim >/dev/null; then
  echo "SKIP: vim is not installed" >&2
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

cat > header.cresk <<'CRESK'
Header text, and a # that is no comment.
@env NAME=value
@setup lib/setup

$ echo 'a # b' "c # d" e\#f  # note
a # b c # d e#f
...
[1]
line with ... inside
[2]

$ false
[*]

CRESK
printf '%s\n' '$ echo hi' '@env NOT=directive' '...' '[0]' > bare.cresk

# "file line column" and the group expected there ("-" for none).
cat > expected <<'TABLE'
header.cresk 1 1 creskHeader
header.cresk 1 20 creskHeader
header.cresk 2 1 creskDirective
header.cresk 2 6 creskEnvName
header.cresk 2 11 creskEnvValue
header.cresk 3 8 creskSetupPath
header.cresk 5 1 creskPrompt
header.cresk 5 3 creskCommandLine
header.cresk 5 8 creskSingleQuoted
header.cresk 5 16 creskDoubleQuoted
header.cresk 5 26 creskEscaped
header.cresk 5 31 creskCommandComment
header.cresk 6 3 -
header.cresk 7 1 creskEllipsisLine
header.cresk 8 1 -
header.cresk 9 1 -
header.cresk 9 11 creskEllipsis
header.cresk 10 1 creskExitCode
header.cresk 13 1 creskExitCode
bare.cresk 1 1 creskPrompt
bare.cresk 1 4 creskCommandLine
bare.cresk 2 1 -
bare.cresk 3 1 creskEllipsisLine
bare.cresk 4 2 creskExitCode
TABLE

: > actual
for file in header.cresk bare.cresk; do
  positions=$(awk -v f="$file" '$1 == f { printf "[%s,%s],", $2, $3 }' expected)
  cat > probe.vim <<VIM
let out = []
for [l, c] in [${positions%,}]
  let name = synIDattr(synID(l, c, 1), 'name')
  call add(out, '$file ' . l . ' ' . c . ' ' . (name == '' ? '-' : name))
endfor
call add(out, '$file filetype ' . &filetype)
call writefile(out, 'probe.out')
qa!
VIM
  vim -es -N -u NONE -i NONE --cmd "set rtp^=$source_dir/editors/vim" \
      -c 'filetype on' -c 'syntax on' -c "edit $file" -c 'source probe.vim' </dev/null || true
  cat probe.out >> actual
  rm -f probe.out
done
{ cat expected; echo "header.cresk filetype cresk"; echo "bare.cresk filetype cresk"; } | sort > want
sort actual > got
if ! diff -u want got >&2; then
  echo "FAIL: syntax groups differ (- expected, + actual)" >&2
  exit 1
fi
