#!/usr/bin/env bash
# Configures and builds one of the two trees:
#   release  -> build/release   (optimised, what the demo runs)
#   test     -> build/test      (AddressSanitizer + UndefinedBehaviorSanitizer)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
export ZUVFE_DEPS=${ZUVFE_DEPS:-$HOME/.cache/zuvfe}
case "$kind" in
  release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUVFE_SANITIZE=OFF) ;;
  # Line tables are enough for sanitizer reports; benchmarks are built in release only.
  # The tests' own sources at -O0 compile in about 40 % less time and run about
  # as fast: the code under test keeps -O1.
  test) flags=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1"
               -DZUVFE_SANITIZE=ON -DZUVFE_BENCH=OFF -DZUVFE_TEST_SOURCE_FLAGS=-O0) ;;
  *) echo "usage: $0 release|test" >&2; exit 2 ;;
esac
dir="$root/build/$kind"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja -DZUVFE_DEPS="$ZUVFE_DEPS" "${flags[@]}" >/dev/null
fi
jobs=${ZUVFE_JOBS:-$(nproc)}
cmake --build "$dir" -j "$jobs"
