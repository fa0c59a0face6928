#!/usr/bin/env bash
# The Debian package holds the licence as share/doc/cresk/copyright, next to
# the program and its manual.
# Usage: package_test.sh <cpack> <build-dir> <source-dir>. Exits 77 without dpkg-deb.
set -euo pipefail
cpack=$1
build=$2
source_dir=$3
if ! command -v dpkg-deb >/dev/null; then
  echo "SKIP: dpkg-deb is not installed" >&2
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
deb=$(ls "$work"/*.deb)
dpkg-deb -c "$deb" | awk '{print $NF}' > "$work/contents"
failures=0
for f in ./usr/bin/cresk ./usr/share/man/man1/cresk.1 ./usr/share/doc/cresk/copyright; do
  grep -qxF "$f" "$work/contents" || { echo "FAIL: $f is not in the package" >&2; failures=1; }
done
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/cresk/copyright > "$work/copyright"
cmp "$work/copyright" "$source_dir/LICENSE" || { echo "FAIL: copyright differs from LICENSE" >&2; failures=1; }
exit "$failures"
