#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build/fuzz) and runs them.
#   tools/fuzz.sh                 list the targets
#   tools/fuzz.sh NAME [SECONDS]  run one target (default 120 s); findings go to build/fuzz/findings/NAME
#   tools/fuzz.sh all [SECONDS]   run every target in turn
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/bootstrap.sh" --fuzz
export ZUVFE_DEPS=${ZUVFE_DEPS:-$HOME/.cache/zuvfe}
dir="$root/build/fuzz"
if [ ! -f "$dir/build.ninja" ]; then
  CC=clang-19 CXX=clang++-19 cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZUVFE_FUZZ=ON -DZUVFE_DEPS="$ZUVFE_DEPS" >/dev/null
fi
cmake --build "$dir" -j "${ZUVFE_JOBS:-$(nproc)}"
list="$dir/fuzz-targets.txt"
if [ $# -eq 0 ]; then cut -d'|' -f1 "$list" | sed '/^$/d'; exit 0; fi
secs=${2:-120}
run_one() {
  local name=$1 corpus=$2 exe
  exe=$(find "$dir" -type f -name "$name" -perm -u+x | head -n1)
  [ -n "$exe" ] || { echo "fuzz: no target $name" >&2; exit 2; }
  local work="$dir/corpus/$name" findings="$dir/findings/$name"
  mkdir -p "$work" "$findings"
  local seeds=()
  [ -d "$corpus" ] && seeds+=("$corpus")
  echo "fuzz: $name for ${secs}s"
  "$exe" -max_total_time="$secs" -print_final_stats=1 -artifact_prefix="$findings/" "$work" "${seeds[@]}"
}
while IFS='|' read -r name corpus; do
  [ -n "$name" ] || continue
  if [ "$1" = all ] || [ "$1" = "$name" ]; then run_one "$name" "$corpus"; fi
done <"$list"
