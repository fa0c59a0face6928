#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for a while.
#
#   fuzz/run.sh [seconds-per-target] [target...]
#
# Targets: parse sentinel match update. Crashes and disagreements abort and
# leave a crash-* file in fuzz-build/; turn each into a regression test.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out="$root/fuzz-build"
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(parse sentinel match update)

mkdir -p "$out/obj"
# The system's features (cresk_features.h) and the version
# (cresk_version.h), as the build's configure step writes them for clang.
cmake -S "$root" -B "$out/configure" -DCMAKE_CXX_COMPILER=clang++ -DCRESK_BUILD_TESTS=OFF >/dev/null
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined
       -fno-sanitize-recover=undefined -I"$root/src" -I"$out/configure/generated"
       -I"$out/configure/generated/version")
objs=()
for src in "$root"/src/*.cpp "$root"/src/cli/*.cpp "$root"/src/posix/*.cpp; do
  [ "$src" = "$root/src/main.cpp" ] && continue
  rel=${src#"$root/src/"}
  obj="$out/obj/${rel//\//_}"
  obj=${obj%.cpp}.o
  if [ ! -e "$obj" ] || [ "$src" -nt "$obj" ] || [ "${src%.cpp}.h" -nt "$obj" ]; then
    clang++ "${flags[@]}" -c "$src" -o "$obj"
  fi
  objs+=("$obj")
done

for t in "${targets[@]}"; do
  clang++ "${flags[@]}" -fsanitize=fuzzer "$here/${t}_fuzz.cpp" "${objs[@]}" -lpthread -o "$out/$t"
  corpus="$out/corpus-$t"
  mkdir -p "$corpus"
  [ -d "$here/seeds/$t" ] && cp -n "$here/seeds/$t"/* "$corpus"/ 2>/dev/null || true
  echo "== $t: ${seconds}s"
  (cd "$out" && ./"$t" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 "$corpus")
done
