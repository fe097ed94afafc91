#!/usr/bin/env bash
# Installs everything the build, the demo and the tests need on a fresh Debian 12
# machine. Idempotent and quiet when all is present; names what it could not get.
#
# Usage:  tools/bootstrap.sh [--fuzz]
# Lists:  tools/bootstrap/apt.d/*.list   Debian packages, one per line
#         tools/bootstrap/apt-fuzz.d/*.list  with --fuzz only: the clang toolchain of tools/fuzz.sh
#         tools/bootstrap/npm.d/*.list   npm packages as name@version, one per line
#         tools/bootstrap/post.d/*.sh    steps run afterwards (generated assets), each idempotent
# Assets go to $ZUVFE_DEPS (default ~/.cache/zuvfe), outside the repository.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
export ZUVFE_DEPS=${ZUVFE_DEPS:-$HOME/.cache/zuvfe}
mkdir -p "$ZUVFE_DEPS"

say() { printf 'bootstrap: %s\n' "$*" >&2; }
die() { printf 'bootstrap: error: %s\n' "$*" >&2; exit 1; }

read_list() {  # strips comments and blanks
  local f
  for f in "$@"; do [ -f "$f" ] && sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^$/d' "$f"; done
  return 0
}

# --- Debian packages -------------------------------------------------------
lists=("$here"/bootstrap/apt.d/*.list)
[ "${1:-}" = "--fuzz" ] && lists+=("$here"/bootstrap/apt-fuzz.d/*.list)
mapfile -t want < <(read_list "${lists[@]}" | sort -u)
missing=()
for p in "${want[@]}"; do
  st=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$st" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  say "installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "$here/heartbeat" "bootstrap: reading the package lists" bash -c '"$@" >/dev/null' apt \
    "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq || die "apt-get update failed"
  if ! "$here/heartbeat" "bootstrap: installing ${#missing[@]} Debian package(s)" bash -c '"$@" >"$0" 2>&1' \
      "$ZUVFE_DEPS/apt.log" "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
      --no-install-recommends "${missing[@]}"; then
    tail -n 20 "$ZUVFE_DEPS/apt.log" >&2
    # Name the packages that are still absent.
    still=()
    for p in "${missing[@]}"; do
      st=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
      [ "$st" = "install ok installed" ] || still+=("$p")
    done
    die "could not install Debian package(s): ${still[*]}"
  fi
fi

# --- npm assets --------------------------------------------------------------
mapfile -t npm_want < <(read_list "$here"/bootstrap/npm.d/*.list | sort -u)
if [ ${#npm_want[@]} -gt 0 ]; then
  command -v npm >/dev/null || die "npm is missing (install Node.js 20 and npm)"
  prefix="$ZUVFE_DEPS/npm"
  mkdir -p "$prefix"
  [ -f "$prefix/package.json" ] || echo '{"name":"zuvfe-assets","private":true}' >"$prefix/package.json"
  npm_missing=()
  for spec in "${npm_want[@]}"; do
    name=${spec%@*}; ver=${spec##*@}
    pj="$prefix/node_modules/$name/package.json"
    have=""
    [ -f "$pj" ] && have=$(sed -n 's/^[[:space:]]*"version":[[:space:]]*"\([^"]*\)".*/\1/p' "$pj" | head -n1)
    [ "$have" = "$ver" ] || npm_missing+=("$spec")
  done
  if [ ${#npm_missing[@]} -gt 0 ]; then
    say "fetching ${npm_missing[*]}"
    (cd "$prefix" && "$here/heartbeat" "bootstrap: fetching from npm" bash -c '"$@" >/dev/null' npm \
        npm install --no-audit --no-fund --no-update-notifier --ignore-scripts --loglevel=error "${npm_missing[@]}") \
      || die "could not install npm package(s): ${npm_missing[*]}"
  fi
fi

# --- generated assets ----------------------------------------------------------
for step in "$here"/bootstrap/post.d/*.sh; do
  [ -f "$step" ] || continue
  name=$(basename "$step" .sh)
  ZUVFE_ROOT="$root" "$here/heartbeat" "bootstrap: ${name#*-}" bash "$step" >&2 \
    || die "step $(basename "$step") failed"
done
exit 0
