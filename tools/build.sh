#!/usr/bin/env bash
# Configures and builds one of the two trees:
#   release  -> build/release   (optimised: the client, its tests and the benchmarks)
#   test     -> build/test      (AddressSanitizer + UndefinedBehaviorSanitizer)
# Targets after the tree's name build only those (the demo builds the client
# alone: tools/build.sh release zuvfe). Progress is told at least every 10 s.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
[ $# -eq 0 ] || shift
targets=()
for t in "$@"; do targets+=(--target "$t"); done
export ZUVFE_DEPS=${ZUVFE_DEPS:-$HOME/.cache/zuvfe}
case "$kind" in
  release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUVFE_SANITIZE=OFF) ;;
  # Line tables are enough for sanitizer reports. The benchmarks are compiled
  # here too (not run), so that the test run catches a change that breaks one.
  # The tests' own sources at -O0 compile in about 40 % less time and run about
  # as fast: the code under test keeps -O1.
  test) flags=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1"
               -DZUVFE_SANITIZE=ON -DZUVFE_BENCH=ON -DZUVFE_TEST_SOURCE_FLAGS=-O0) ;;
  *) echo "usage: $0 release|test [TARGET...]" >&2; exit 2 ;;
esac
dir="$root/build/$kind"
heartbeat="$root/tools/heartbeat"
# A tree configured with other settings than this script's (an older
# checkout's) is configured again, so it builds what this one says.
settings="$dir/build-settings"
wanted="${flags[*]}"
if [ ! -f "$dir/build.ninja" ] || [ "$(cat "$settings" 2>/dev/null)" != "$wanted" ]; then
  echo "build: configuring build/$kind"
  "$heartbeat" "build: configuring" bash -c '"$@" >/dev/null' configure \
    cmake -S "$root" -B "$dir" -G Ninja -DZUVFE_DEPS="$ZUVFE_DEPS" "${flags[@]}"
  printf '%s\n' "$wanted" > "$settings"
fi
jobs=${ZUVFE_JOBS:-$(nproc)}
what="build/$kind"
[ ${#targets[@]} -eq 0 ] || what+=" (${*})"
echo "build: compiling $what with $jobs jobs"
"$heartbeat" "build: compiling" cmake --build "$dir" -j "$jobs" "${targets[@]}"
