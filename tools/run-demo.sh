#!/usr/bin/env bash
# Sets up a fresh machine, builds the client, starts the stand-in media server
# with the demo library and then the client against it: in a window when a
# display is present, in the terminal otherwise. Extra arguments go to the
# client (for example --tui or --cpu).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/bootstrap.sh"
"$root/tools/build.sh" release

export ZUVFE_DEPS=${ZUVFE_DEPS:-$HOME/.cache/zuvfe}
data=${ZUVFE_DEMO_DATA:-$ZUVFE_DEPS/demo-server}
mkdir -p "$data"
chmod 700 "$data"

# One demo account per data folder; its password is made on the first run and
# kept (readable by this user only) so that a saved sign-in stays valid.
user=demo
secret="$data/demo-password"
if [ ! -s "$secret" ]; then
  (umask 077 && python3 -c 'import secrets; print(secrets.token_urlsafe(12))' >"$secret")
fi
password=$(cat "$secret")

# The sign-in form offers port 8080; use it when it is free.
port=8080
if python3 -c 'import socket,sys; s=socket.socket(); s.bind(("127.0.0.1",8080))' 2>/dev/null; then :; else port=0; fi

log="$data/server.log"
python3 "$root/tools/devserver/devserver.py" --data "$data/library" --port "$port" --demo \
  --admin-user "$user" --admin-password "$password" >"$log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT

address=
for _ in $(seq 1 300); do
  if ! kill -0 "$server" 2>/dev/null; then
    echo "run-demo: the stand-in server did not start; its log:" >&2
    cat "$log" >&2
    exit 1
  fi
  if [ -z "$address" ]; then
    address=$(sed -n 's/^listening on \(http[^ ]*\).*/\1/p' "$log" | head -n1)
  fi
  if [ -n "$address" ] && grep -qx ready "$log"; then break; fi
  sleep 0.1
done
if [ -z "$address" ]; then
  echo "run-demo: the stand-in server gave no address; its log is $log" >&2
  exit 1
fi

cat <<EOF
Stand-in media server with the demo library: $address
Sign in with
  server:   $address
  username: $user
  password: $password
EOF

mode=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then mode=(--tui); fi
set +e
"$root/build/release/src/zuvfe" "${mode[@]}" "$@"
status=$?
set -e
exit $status
