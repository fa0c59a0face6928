#!/usr/bin/env bash
# The Debian package that packaging/deb.sh makes: the version of the VERSION
# file, as the package's and as what its cresk prints; the licence as
# share/doc/cresk/copyright, next to the program and its manual.
# Usage: package_test.sh <cmake> <cpack> <source-dir>. Exits 77 without dpkg-deb.
set -euo pipefail
cmake=$1
cpack=$2
source_dir=$3
if ! command -v dpkg-deb >/dev/null; then
  echo "SKIP: dpkg-deb is not installed" >&2
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
CMAKE=$cmake CPACK=$cpack "$source_dir/packaging/deb.sh" -o "$work/build" >"$work/deb.log" 2>&1 ||
  { cat "$work/deb.log" >&2; exit 1; }
deb=$(tail -n 1 "$work/deb.log")
version=$(cat "$source_dir/VERSION")
failures=0
fail() { echo "FAIL: $*" >&2; failures=1; }

[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version), not $version"
dpkg-deb -c "$deb" | awk '{print $NF}' > "$work/contents"
for f in ./usr/bin/cresk ./usr/share/man/man1/cresk.1 ./usr/share/doc/cresk/copyright; do
  grep -qxF "$f" "$work/contents" || fail "$f is not in the package"
done
mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
cmp "$work/root/usr/share/doc/cresk/copyright" "$source_dir/LICENSE" || fail "copyright differs from LICENSE"
printed=$("$work/root/usr/bin/cresk" version)
[ "$printed" = "$version" ] || fail "the package's cresk version prints $printed, not $version"
exit "$failures"
