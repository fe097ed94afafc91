#!/usr/bin/env bash
# Configures and builds one of the two trees:
#   release  -> build/release   (optimised, what the demo runs)
#   test     -> build/test      (AddressSanitizer + UndefinedBehaviorSanitizer)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
export ZUVFE_DEPS=${ZUVFE_DEPS:-$HOME/.cache/zuvfe}
# One compiler cache for every clone on this machine: paths under the checkout
# are hashed relative to it, and fresh clones' new file times do not disable it.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-file_macro,include_file_mtime,include_file_ctime,time_macros}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}
case "$kind" in
  release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUVFE_SANITIZE=OFF) ;;
  # Line tables are enough for sanitizer reports; benchmarks are built in release only.
  test) flags=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1"
               -DZUVFE_SANITIZE=ON -DZUVFE_BENCH=OFF) ;;
  *) echo "usage: $0 release|test" >&2; exit 2 ;;
esac
dir="$root/build/$kind"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja -DZUVFE_DEPS="$ZUVFE_DEPS" "${flags[@]}" >/dev/null
fi
jobs=${ZUVFE_JOBS:-$(nproc)}
cmake --build "$dir" -j "$jobs"
