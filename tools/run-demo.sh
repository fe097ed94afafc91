#!/usr/bin/env bash
# Sets up a fresh machine, builds the client, starts the stand-in media server
# with the demo library and then the client against it: in a window when a
# display is present, in the terminal otherwise. Extra arguments go to the
# client (for example --tui or --cpu).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/bootstrap.sh"

export ZUVFE_DEPS=${ZUVFE_DEPS:-$HOME/.cache/zuvfe}
data=${ZUVFE_DEMO_DATA:-$ZUVFE_DEPS/demo-server}
mkdir -p "$data"
chmod 700 "$data"

# One port per data folder: the client's saved sign-in names it, so the demo
# keeps the port it used before (8080, the sign-in form's offer, unless
# ZUVFE_DEMO_PORT chose another). The server binds with address reuse, so a
# start right after the last demo gets the port back.
port_file="$data/port"
previous=$(cat "$port_file" 2>/dev/null || true)
port=${ZUVFE_DEMO_PORT:-${previous:-8080}}
if ! [[ "$port" =~ ^[0-9]{1,5}$ ]] || [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
  echo "run-demo: ZUVFE_DEMO_PORT must be a port number from 1 to 65535, not '$port'" >&2
  exit 2
fi
port_held() {
  cat >&2 <<EOF
run-demo: port $port on 127.0.0.1 is held by another program, so the demo server
cannot listen there and nothing was started. Stop that program, or choose another
port for this demo (it keeps that one from then on), for example:
  ZUVFE_DEMO_PORT=$((port == 65535 ? 8081 : port + 1)) $0
EOF
  exit 1
}
# Binding as the server does: a port that only waits out closed connections is free.
python3 - "$port" <<'PY' 2>/dev/null || port_held
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
PY

# The client alone: the release tree's tests and benchmarks are not needed here.
"$root/tools/build.sh" release zuvfe

# One demo account per data folder; its password is made on the first run and
# kept (readable by this user only) so that a saved sign-in stays valid.
user=demo
secret="$data/demo-password"
if [ ! -s "$secret" ]; then
  (umask 077 && python3 -c 'import secrets; print(secrets.token_urlsafe(12))' >"$secret")
fi
password=$(cat "$secret")

# The client's saved sign-in for this demo moves with a new port: the server's
# data, and so the sign-in's token, stay the same.
if [ -n "$previous" ] && [ "$previous" != "$port" ] && [ -f "$HOME/.zuv/accounts.json" ]; then
  python3 - "$HOME/.zuv/accounts.json" "$user" "http://127.0.0.1:$previous" "http://127.0.0.1:$port" <<'PY' || true
import json, os, sys, tempfile
path, user, old, new = sys.argv[1:]
try:
    with open(path, encoding="utf-8") as f:
        store = json.load(f)
    accounts = store["accounts"]
except (OSError, ValueError, KeyError, TypeError):
    sys.exit(0)
moved = [a for a in accounts if isinstance(a, dict) and a.get("username") == user and a.get("url") == old]
if moved:
    for a in moved:
        a["url"] = new
    if store.get("active") == f"{user}@{old}":
        store["active"] = f"{user}@{new}"
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".accounts-")  # mode 0600
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(json.dumps(store, indent=2, ensure_ascii=False))
    os.replace(tmp, path)
PY
fi
echo "$port" >"$port_file"

log="$data/server.log"
echo "run-demo: starting the stand-in media server"
# The password goes over in its file, not on the command line, where any user's ps shows it.
python3 "$root/tools/devserver/devserver.py" --data "$data/library" --port "$port" --demo \
  --admin-user="$user" --admin-password-file="$secret" >"$log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT

address=
for _ in $(seq 1 300); do
  if ! kill -0 "$server" 2>/dev/null; then
    # Taken since the check above.
    if grep -q "cannot listen" "$log"; then port_held; fi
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
