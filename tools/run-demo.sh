#!/usr/bin/env bash
# Sets up a fresh machine, builds the client and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/bootstrap.sh"
"$root/tools/build.sh" release
exec "$root/build/release/src/zuvfe" "${@:---version}"
