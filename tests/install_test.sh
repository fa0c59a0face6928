#!/usr/bin/env bash
# Installs the build tree into scratch prefixes and checks what lands where:
# the binary, the man page, the completion scripts and the CMake package.
# Usage: install_test.sh <cmake> <build-dir>
set -euo pipefail
cmake=$1
build=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

prefix=$work/local
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" ||
  { cat "$work/install.log" >&2; exit 1; }

for f in bin/cresk \
         share/man/man1/cresk.1 \
         share/bash-completion/completions/cresk \
         share/zsh/site-functions/_cresk \
         share/fish/vendor_completions.d/cresk.fish \
         share/cmake/cresk/cresk-config.cmake \
         share/cmake/cresk/cresk-config-version.cmake \
         share/cmake/cresk/cresk-targets.cmake \
         share/cmake/cresk/Cresk.cmake \
         share/doc/cresk/README.md \
         share/doc/cresk/copyright \
         share/doc/cresk/examples/suite/basics.cresk; do
  [ -s "$prefix/$f" ] || fail "$f is missing or empty"
done
[ -x "$prefix/bin/cresk" ] || fail "bin/cresk is not executable"

# Below /usr, zsh completions go where Debian's zsh looks for packaged ones.
DESTDIR=$work/staged "$cmake" --install "$build" --prefix /usr >/dev/null
[ -s "$work/staged/usr/share/zsh/vendor-completions/_cresk" ] ||
  fail "prefix /usr: _cresk is not in share/zsh/vendor-completions"
[ ! -e "$work/staged/usr/share/zsh/site-functions" ] ||
  fail "prefix /usr: share/zsh/site-functions should not exist"

# The installed program runs the installed example suite.
out=$(cd "$prefix/share/doc/cresk/examples" && NO_COLOR=1 "$prefix/bin/cresk" test suite 2>&1) ||
  fail "installed cresk does not pass the installed examples:"$'\n'"$out"

# Each completion script is valid for its shell, and the bash one registers.
bash -n "$prefix/share/bash-completion/completions/cresk" || fail "bash completion: syntax"
bash -c 'source "$1" && complete -p cresk' _ "$prefix/share/bash-completion/completions/cresk" \
  >/dev/null 2>&1 || fail "bash completion does not register a completion for cresk"
if command -v zsh >/dev/null; then
  zsh -n "$prefix/share/zsh/site-functions/_cresk" || fail "zsh completion: syntax"
fi
if command -v fish >/dev/null; then
  fish --no-execute "$prefix/share/fish/vendor_completions.d/cresk.fish" ||
    fail "fish completion: syntax"
fi

# The man page renders without warnings and has its sections.
if command -v man >/dev/null; then
  page=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/cresk.1" 2>"$work/man.err") ||
    fail "man cannot render cresk.1"
  [ ! -s "$work/man.err" ] || fail "man warnings: $(cat "$work/man.err")"
  for section in SYNOPSIS COMMANDS OPTIONS "FILE FORMAT" ENVIRONMENT COLOUR UPDATING \
                 "EXIT STATUS" EXAMPLES; do
    grep -q "^$section" <<<"$page" || fail "man page lacks the section $section"
  done
fi

[ "$failures" -eq 0 ] || exit 1
