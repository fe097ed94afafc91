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
library="$data/library"

# A demo already running on this data folder: its stand-in server holds the
# folder (and names itself in the lock file). A second one would share its
# data and move its saved sign-in, so nothing starts.
already_running() {
  local holder
  holder=$(python3 - "$root/tools/devserver" "$library" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from mediasrv.datalock import holder
note = holder(sys.argv[2])
if note is not None:
    print(note.get("address", ""), note.get("pid", "?"))
PY
)
  [ -n "$holder" ] || return 1
  local address=${holder% *} pid=${holder##* }
  echo "run-demo: the demo is already running${address:+ at $address} (stand-in server pid $pid, data in $data); nothing was started" >&2
  return 0
}
if already_running; then exit 1; fi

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

log="$data/server.log"
echo "run-demo: starting the stand-in media server"
# The password goes over in its file, not on the command line, where any user's ps shows it.
python3 "$root/tools/devserver/devserver.py" --data "$library" --port "$port" --demo \
  --admin-user="$user" --admin-password-file="$secret" >"$log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT

address=
for _ in $(seq 1 300); do
  if ! kill -0 "$server" 2>/dev/null; then
    # Taken since the checks above: by another demo started meanwhile, or by another program.
    if grep -q "in use by another stand-in server" "$log" && already_running; then exit 1; fi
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

# The client's saved sign-in for this demo, now that the server holds the port
# and the data: it moves with a new port (the server's data, and so the
# sign-in's token, stay the same). Without a signed-in account, the demo's
# account is named without a token, so that the sign-in form opens with the
# demo's server and user name; the password is never stored. Prints "signed-in"
# when the client will start signed in, "form" otherwise.
start=$(python3 - "$HOME/.zuv" "$user" "${previous:+http://127.0.0.1:$previous}" "$address" <<'PY'
import json, os, sys, tempfile
folder, user, old, new = sys.argv[1:]
path = os.path.join(folder, "accounts.json")
try:
    with open(path, encoding="utf-8") as f:
        store = json.load(f)
    accounts = store["accounts"]
    if not isinstance(accounts, list):
        raise TypeError
except FileNotFoundError:
    accounts = []
    store = {"accounts": accounts, "active": None}
except (OSError, ValueError, KeyError, TypeError):
    # Not a store the client can read: left as it is, the client sets it aside on its next sign-in.
    print("form")
    sys.exit(0)
key = lambda a: f"{a.get('username')}@{a.get('url')}"
changed = False
if old and old != new:
    for a in accounts:
        if isinstance(a, dict) and a.get("username") == user and a.get("url") == old:
            a["url"] = new
            changed = True
    if store.get("active") == f"{user}@{old}":
        store["active"] = f"{user}@{new}"
        changed = True
active = next((a for a in accounts if isinstance(a, dict) and key(a) == store.get("active")), None)
if not (active and active.get("jwt_token")):
    active = next((a for a in accounts if isinstance(a, dict) and key(a) == f"{user}@{new}"), None)
    if active is None:
        active = {"username": user, "url": new, "jwt_token": ""}
        accounts.append(active)
        changed = True
    if store.get("active") != key(active):
        store["active"] = key(active)
        changed = True
if changed:
    os.makedirs(folder, mode=0o700, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".accounts-")  # mode 0600
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(json.dumps(store, indent=2, ensure_ascii=False))
    os.replace(tmp, path)
print("signed-in" if active.get("jwt_token") else "form")
PY
) || start=form
echo "$port" >"$port_file"

cat <<EOF
Stand-in media server with the demo library: $address
Sign in with
  server:   $address
  username: $user
  password: $password
EOF

mode=()
terminal=false
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then mode=(--tui); terminal=true; fi
for arg in "$@"; do [ "$arg" != --tui ] || terminal=true; done
# The terminal client takes the whole screen at once and would cover these
# lines: a person reads them first. The form shows the password as well.
if $terminal && [ "$start" = form ] && [ -t 0 ]; then
  echo "The sign-in form opens with the server and the user name filled in. Press Enter to start the client."
  read -r _ || true
fi
set +e
ZUVFE_SIGNIN_NOTE="password for $user: $password" "$root/build/release/src/zuvfe" "${mode[@]}" "$@"
status=$?
set -e
exit $status
