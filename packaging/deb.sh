#!/usr/bin/env bash
# The Debian package: a Release build that carries the version in the
# VERSION file (cresk version prints it), packed by CPack as
# cresk_VERSION_ARCH.deb.
# Usage: [CMAKE=cmake] [CPACK=cpack] deb.sh [-o out-dir]
#   out-dir  default: build-deb in the source tree; holds the build, and the
#            package, whose path is the last line printed
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
out=$source_dir/build-deb
while getopts o: opt; do
  case $opt in
    o) out=$OPTARG ;;
    *) echo "usage: $0 [-o out-dir]" >&2; exit 2 ;;
  esac
done
mkdir -p "$out"
out=$(cd "$out" && pwd)

"${CMAKE:-cmake}" -S "$source_dir" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCRESK_BUILD_TESTS=OFF \
  -DCRESK_VERSION="$(cat "$source_dir/VERSION")"
"${CMAKE:-cmake}" --build "$out"
(cd "$out" && "${CPACK:-cpack}" -G DEB -B "$out/package")
ls "$out"/package/*.deb
