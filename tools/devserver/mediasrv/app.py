"""Server state and start-up."""

import argparse
import json
import os
import ssl
import sys
import threading
from http.server import ThreadingHTTPServer

from . import admin, auth, control, discover, library, media, seed, uploads
from .activity import Activity
from .datalock import lock_data_folder, write_lock_note
from .db import Database
from .faults import FaultTable, RequestLog, RuleError
from .web import Handler, Response, Router


class App:
    def __init__(self, data_dir, verbose=False, picture_seed=""):
        self.data_dir = data_dir
        self.media_root = os.path.join(data_dir, "media")
        self.uploads_dir = os.path.join(data_dir, "uploads")
        os.makedirs(self.media_root, exist_ok=True)
        os.makedirs(self.uploads_dir, exist_ok=True)
        self.db = Database(os.path.join(data_dir, "library.sqlite"))
        self.media = media.MediaStore(self.media_root, self.db)
        self.activity = Activity(self.db)
        self.faults = FaultTable()
        self.log = RequestLog()
        self.settings = {"sse_delay_ms": 20}
        self.upload_lock = threading.Lock()
        self.verbose = verbose
        self.picture_seed = picture_seed
        self.port = 0
        self.scheme = "http"
        self._cache = {}
        self._cache_lock = threading.Lock()
        self.router = Router()
        for module in (admin, library, discover, media, uploads, control):
            module.register(self.router)

    def cached_json(self, key, build, record):
        """A list reply rebuilt only after the library changed (the movie list of a large library)."""
        gen = self.db.generation
        with self._cache_lock:
            hit = self._cache.get(key)
        if hit is None or hit[0] != gen:
            from . import records
            value = records.shape_list(record, build())
            resp = Response.json(value)
            hit = (gen, resp.body, value)
            with self._cache_lock:
                self._cache[key] = hit
        resp = Response(200, hit[1], "application/json")
        resp.json_value = hit[2]
        return resp


def parse_args(argv):
    p = argparse.ArgumentParser(prog="devserver.py", description="Stand-in media server for zuvfe development.")
    p.add_argument("--data", required=True, help="data folder (created and seeded when empty)")
    p.add_argument("--port", type=int, default=8080, help="port on 127.0.0.1 (0 picks a free one)")
    p.add_argument("--demo", action="store_true", help="file the generated demo library into the data folder")
    p.add_argument("--demo-media", help="folder of the generated demo media "
                                        "(default: $ZUVFE_DEPS/demo-media or ~/.cache/zuvfe/demo-media)")
    p.add_argument("--synthetic", type=int, default=0, metavar="N", help="make sure N synthetic movies exist")
    p.add_argument("--synthetic-albums", type=int, default=0, metavar="N",
                   help="make sure one synthetic artist has N albums")
    p.add_argument("--admin-user", help="administrator account to create or update")
    p.add_argument("--admin-password", help="its password (this or --admin-password-file with --admin-user)")
    p.add_argument("--admin-password-file", metavar="PATH",
                   help="a file whose first line is the password, kept off the command line that ps shows")
    p.add_argument("--faults", help="JSON file of fault rules active from the start")
    p.add_argument("--tls-cert", help="serve HTTPS with this certificate (PEM)")
    p.add_argument("--tls-key", help="private key of --tls-cert (PEM)")
    p.add_argument("--picture-seed", default="", metavar="TEXT",
                   help="serve a picture made from TEXT and its path for every picture of the media area")
    p.add_argument("--verbose", action="store_true", help="log every request on standard error")
    args = p.parse_args(argv)
    if args.admin_password is not None and args.admin_password_file:
        p.error("--admin-password and --admin-password-file exclude each other")
    if args.admin_password_file:
        try:
            with open(args.admin_password_file, encoding="utf-8") as f:
                args.admin_password = f.readline().rstrip("\r\n")
        except (OSError, UnicodeDecodeError) as e:
            p.error(f"cannot read --admin-password-file {args.admin_password_file}: {e}")
    if bool(args.admin_user) != bool(args.admin_password):
        p.error("--admin-user and --admin-password go together")
    if bool(args.tls_cert) != bool(args.tls_key):
        p.error("--tls-cert and --tls-key go together")
    if args.synthetic < 0:
        p.error("--synthetic takes a count of 0 or more")
    if args.synthetic_albums < 0:
        p.error("--synthetic-albums takes a count of 0 or more")
    return args


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    os.makedirs(args.data, exist_ok=True)
    lock = lock_data_folder(args.data)
    app = App(args.data, args.verbose, args.picture_seed)

    handler = type("BoundHandler", (Handler,), {"app": app})
    try:
        server = ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    except OSError as e:
        raise SystemExit(f"devserver: cannot listen on 127.0.0.1:{args.port}: {e.strerror}")
    server.daemon_threads = True
    if args.tls_cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
        app.scheme = "https"
    app.port = server.server_address[1]
    write_lock_note(lock, f"pid {os.getpid()}\naddress {app.scheme}://127.0.0.1:{app.port}\n")
    # The first line tells a caller which port was taken; requests wait in the
    # backlog until the data folder is ready.
    print(f"listening on {app.scheme}://127.0.0.1:{app.port}", flush=True)

    fresh = app.db.get_meta("seeded") is None
    if fresh:
        seed.seed_base(app.db)
    if args.admin_user:
        admin.ensure_admin(app.db, args.admin_user, args.admin_password)
    elif app.db.scalar("SELECT COUNT(*) FROM users WHERE is_admin = 1") == 0:
        password = auth.random_password()
        admin.ensure_admin(app.db, "admin", password)
        print(f"created administrator 'admin' with password {password} (shown only this once)", flush=True)
    if args.demo and app.db.get_meta("demo") is None:
        deps = os.environ.get("ZUVFE_DEPS") or os.path.join(os.path.expanduser("~"), ".cache", "zuvfe")
        seed.seed_demo(app.db, app.media_root, args.demo_media or os.path.join(deps, "demo-media"))
    # Everything a new folder files is measured as it goes in; older folders are measured once.
    seed.probe_durations(app.db, app.media, measured=fresh)
    if args.synthetic:
        seed.seed_synthetic(app.db, args.synthetic)
    if args.synthetic_albums:
        seed.seed_synthetic_albums(app.db, args.synthetic_albums)
    if args.faults:
        try:
            with open(args.faults, encoding="utf-8") as f:
                rules = json.load(f)
            app.faults.add(rules if isinstance(rules, list) else [rules])
        except (OSError, ValueError, RuleError) as e:
            raise SystemExit(f"devserver: cannot load faults from {args.faults}: {e}")
    print("ready", flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
        app.db.close()
    return 0
