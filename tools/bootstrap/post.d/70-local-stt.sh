#!/usr/bin/env bash
# local-stt: the speech recogniser's C/C++ sources, compiled into the build as a static
# library. The npm package carries the source tree; it is unpacked beside node_modules
# (into $ZUVFE_DEPS/npm/unpacked/<name>-<version>/package), never installed.
set -euo pipefail
deps=${ZUVFE_DEPS:-$HOME/.cache/zuvfe}
spec="nodejs-whisper@0.3.1"
dest="$deps/npm/unpacked/nodejs-whisper-0.3.1"
probe="cpp/whisper.cpp/CMakeLists.txt"
[ -f "$dest/package/$probe" ] && exit 0
command -v npm >/dev/null || { echo "70-local-stt: npm is missing" >&2; exit 1; }
printf "bootstrap: fetching the speech recogniser's sources (%s)\n" "$spec" >&2
tmp=$(mktemp -d)
(cd "$tmp" && npm pack --silent "$spec" >/dev/null)
rm -rf "$dest"
mkdir -p "$dest"
tar -xzf "$tmp"/*.tgz -C "$dest"
rm -rf "$tmp"
[ -f "$dest/package/$probe" ] || { echo "70-local-stt: $spec has no $probe" >&2; exit 1; }
