#!/usr/bin/env bash
# Fully static Linux builds of cresk against musl, made with zig's C++
# compiler (see zig-build.sh), each packed as cresk-VERSION-ARCH-linux.tar.gz:
# the tree "cmake --install" lays out (program, manual, completions, licence,
# guide, CMake package) in one folder named like the archive.
# Usage: static.sh [-o out-dir] [arch...]
#   out-dir  default: build-static in the source tree; ARCH/ below it holds
#            each build, the archives are written to it directly
#   arch     x86_64, aarch64 (default: both)
# An arch other than the host's needs qemu-ARCH-static, which runs the new
# program to write its completion scripts.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
out=$source_dir/build-static
while getopts o: opt; do
  case $opt in
    o) out=$OPTARG ;;
    *) echo "usage: $0 [-o out-dir] [arch...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || set -- x86_64 aarch64
mkdir -p "$out"
out=$(cd "$out" && pwd)

for arch in "$@"; do
  case $arch in
    x86_64 | aarch64) ;;
    *) echo "$0: unknown arch $arch (x86_64 or aarch64)" >&2; exit 2 ;;
  esac
  if [ "$arch" != "$(uname -m)" ] && ! command -v "qemu-$arch-static" >/dev/null; then
    echo "$0: qemu-$arch-static is needed to write the $arch completions (Debian: qemu-user-static)" >&2
    exit 1
  fi
  build=$out/$arch
  "$source_dir/packaging/zig-build.sh" "$arch-linux-musl" "$build" cresk cresk_completions

  description=$(file -b "$build/cresk")
  case $description in
    *"statically linked"*) ;;
    *) echo "$0: $build/cresk is not statically linked: $description" >&2; exit 1 ;;
  esac

  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  name=cresk-$version-$arch-linux
  stage=$build/stage
  rm -rf "$stage"
  cmake --install "$build" --prefix "$stage/$name" >/dev/null
  tar -C "$stage" --owner=0 --group=0 --numeric-owner --sort=name -czf "$out/$name.tar.gz.new" "$name"
  mv "$out/$name.tar.gz.new" "$out/$name.tar.gz"
  echo "$out/$name.tar.gz"
done
