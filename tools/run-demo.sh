#!/usr/bin/env bash
# Sets up a fresh machine, builds the client, starts the stand-in media server
# with the demo library and then the client against it: in a window when a
# display is present, in the terminal otherwise. Extra arguments go to the
# client (for example --tui or --cpu).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
heartbeat="$root/tools/heartbeat"
# The set-up's checks say nothing when everything is present, and take
# seconds on a loaded machine: a line at once, and one at least every 8 s
# while they run.
echo "run-demo: checking the set-up (tools/bootstrap.sh)"
"$heartbeat" bootstrap "$root/tools/bootstrap.sh"

# So does each of the script's own steps that starts a program: on a loaded
# machine even a short python3 check takes seconds.
#   step WHAT COMMAND [ARG...]
step() {
  local what=$1
  shift
  echo "$what"
  "$heartbeat" "$what" "$@"
}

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
  # The holder comes back on descriptor 3; what the step says goes to the terminal.
  holder=$(step "run-demo: checking whether the demo already runs" python3 - "$root/tools/devserver" "$library" \
    3>&1 >&2 <<'PY'
import os, sys
sys.path.insert(0, sys.argv[1])
from mediasrv.datalock import holder
note = holder(sys.argv[2])
if note is not None:
    os.write(3, f"{note.get('address', '')} {note.get('pid', '?')}\n".encode())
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
step "run-demo: checking that port $port on 127.0.0.1 is free" python3 - "$port" <<'PY' || port_held
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(("127.0.0.1", int(sys.argv[1])))
except OSError:
    sys.exit(1)
PY

# The client alone: the release tree's tests and benchmarks are not needed here.
"$root/tools/build.sh" release zuvfe

# One demo account per data folder; its password is made on the first run and
# kept (readable by this user only) so that a saved sign-in stays valid.
user=demo
secret="$data/demo-password"
if [ ! -s "$secret" ]; then
  # 16 characters of the URL-safe base64 alphabet: 12 random bytes.
  (umask 077 && head -c 12 /dev/urandom | base64 | tr '+/' '-_' >"$secret")
fi
password=$(cat "$secret")

log="$data/server.log"
# The password goes over in its file, not on the command line, where any user's ps shows it.
python3 "$root/tools/devserver/devserver.py" --data "$library" --port "$port" --demo \
  --admin-user="$user" --admin-password-file="$secret" >"$log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT

# Whether the server has ended: one that ended stays a zombie until this script collects it.
server_ended() { [ ! -e "/proc/$1" ] || grep -q '^[0-9]* (.*) Z' "/proc/$1/stat" 2>/dev/null; }
# Up to 300 looks, 0.1 s apart, until the server says where it listens and
# that it is ready, or has ended.
await_server() {
  for _ in $(seq 1 300); do
    server_ended "$1" && return
    grep -q '^listening on http' "$2" && grep -qx ready "$2" && return
    sleep 0.1
  done
}
export -f server_ended await_server
step "run-demo: starting the stand-in media server" bash -c 'await_server "$@"' await "$server" "$log"
if server_ended "$server"; then
  # Taken since the checks above: by another demo started meanwhile, or by another program.
  if grep -q "in use by another stand-in server" "$log" && already_running; then exit 1; fi
  if grep -q "cannot listen" "$log"; then port_held; fi
  echo "run-demo: the stand-in server did not start; its log:" >&2
  cat "$log" >&2
  exit 1
fi
address=$(sed -n 's/^listening on \(http[^ ]*\).*/\1/p' "$log" | head -n1)
if [ -z "$address" ]; then
  echo "run-demo: the stand-in server gave no address; its log is $log" >&2
  exit 1
fi

# The demo user signed in at this server and saved as the client saves a
# sign-in, so that the client starts at Home on whatever port the server runs:
# the saved token stays while the server accepts it, and is asked for again
# when the sign-in is missing or refused (the server's data made afresh). The
# demo's account at its previous port is the one that moves here.
signed_in=true
step "run-demo: signing the demo user in at $address" \
  python3 - "$HOME/.zuv" "$user" "$secret" "$address" "${previous:+http://127.0.0.1:$previous}" <<'PY' || signed_in=false
import json, os, secrets, string, sys, urllib.error, urllib.request
folder, user, secret, address, old = sys.argv[1:]
path = os.path.join(folder, "accounts.json")


def fail(what):
    print(f"run-demo: could not sign the demo user in: {what}", file=sys.stderr)
    sys.exit(1)


def unique(pairs):
    if len({k for k, _ in pairs}) != len(pairs):
        raise ValueError("repeated key")
    return dict(pairs)


def record(value, names, optional=()):
    # A record in its object form or its array form, as the client reads one.
    if isinstance(value, list):
        if len(value) != len(names):
            raise ValueError("wrong length")
        value = dict(zip(names, value))
    if not isinstance(value, dict):
        raise ValueError("not a record")
    for name in names:
        if value.get(name) is None and name in optional:
            continue
        if not isinstance(value.get(name), list if name == "accounts" else str):
            raise ValueError(name)
    return {name: value.get(name) for name in names}


# The store as the client reads it. One that exists but does not read is set
# aside as "accounts.json.bad" before it is written over, as the client does.
store, unusable = None, False
try:
    with open(path, "rb") as f:
        top = record(json.loads(f.read().decode("utf-8"), object_pairs_hook=unique), ("accounts", "active"),
                     optional=("active",))
    store = {"accounts": [record(a, ("username", "url", "jwt_token")) for a in top["accounts"]],
             "active": top["active"]}
except FileNotFoundError:
    pass
except (OSError, ValueError):
    unusable = True
accounts = [dict(a) for a in store["accounts"]] if store else []
keys = [f"{a['username']}@{a['url']}" for a in accounts]
key = f"{user}@{address}"
at = next((keys.index(k) for k in (key, f"{user}@{old}" if old else None) if k in keys), None)
token = accounts[at]["jwt_token"] if at is not None else ""


def accepted(token):
    request = urllib.request.Request(address + "/api/me", headers={"Authorization": "Bearer " + token})
    try:
        with urllib.request.urlopen(request, timeout=30) as reply:
            return reply.status == 200
    except (OSError, ValueError):
        return False


if not (token and accepted(token)):
    with open(secret, encoding="utf-8") as f:
        body = json.dumps({"username": user, "password": f.read().strip()})
    request = urllib.request.Request(address + "/api/login", data=body.encode("utf-8"),
                                     headers={"Content-Type": "application/json; charset=utf-8"})
    try:
        with urllib.request.urlopen(request, timeout=30) as reply:
            token = json.load(reply).get("token")
    except urllib.error.HTTPError as e:
        fail(f"login failed: HTTP {e.code}")
    except (OSError, ValueError, AttributeError) as e:
        fail(f"login request failed: {e}")
    if not isinstance(token, str) or not token:
        fail("the server returned no token")
account = {"username": user, "url": address, "jwt_token": token}
if at is None:
    accounts.append(account)
else:
    accounts[at] = account
new = {"accounts": accounts, "active": key}
if new == store:
    sys.exit(0)
try:
    # The folder and the file private to the user; the file written whole
    # through a temporary named as the client names its own.
    os.makedirs(folder, mode=0o700, exist_ok=True)
    if os.stat(folder).st_uid == os.getuid():
        os.chmod(folder, 0o700)
    if unusable:
        os.replace(path, path + ".bad")
    letters = string.ascii_letters + string.digits
    while True:
        tmp = path + ".tmp-" + "".join(secrets.choice(letters) for _ in range(6))
        try:
            fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            break
        except FileExistsError:
            pass
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(json.dumps(new, indent=2, ensure_ascii=False))
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise
except OSError as e:
    fail(f"failed to write accounts file: {e}")
PY
echo "$port" >"$port_file"

cat <<EOF
Stand-in media server with the demo library: $address
For a later sign-in (after a session expired, or from another client):
  server:   $address
  username: $user
  password: $password
The password is kept in $secret, the client's sign-in in $HOME/.zuv/accounts.json.
EOF

mode=()
terminal=false
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then mode=(--tui); terminal=true; fi
for arg in "$@"; do [ "$arg" != --tui ] || terminal=true; done
if $signed_in; then
  echo "The client starts signed in as $user."
elif $terminal && [ -t 0 ]; then
  # The form asks for the password, and the terminal client covers these lines.
  echo "Sign in with the values above. Press Enter to start the client."
  read -r _ || true
fi
set +e
"$root/build/release/src/zuvfe" "${mode[@]}" "$@"
status=$?
set -e
exit $status
