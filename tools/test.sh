#!/usr/bin/env bash
# Sets up a fresh machine, builds the sanitizer tree and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/bootstrap.sh"
"$root/tools/build.sh" test
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# A test whose tool or fixture is missing fails naming it (the skip opt-out is
# for a person running one test by hand), and any test that still reports a
# skip fails the run: a green run means every test ran.
unset ZUVFE_ALLOW_SKIP
cd "$root/build/test"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
set +e
ctest --output-on-failure -j "${ZUVFE_JOBS:-$(nproc)}" "$@" 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
set -e
# Tests disabled in the code (a DISABLED_ name) are listed too and do not count.
if sed -n '/^The following tests did not run:/,/^$/p' "$log" | grep -v '(Disabled)$' | grep -q ' - '; then
  echo "test.sh: the tests listed above did not run; a complete machine runs every test" >&2
  [ "$rc" -ne 0 ] || rc=1
fi
exit "$rc"
