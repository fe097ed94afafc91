"""Starts the stand-in server as a subprocess on a free port and talks HTTP to it."""

import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
DEVSERVER = os.path.join(os.path.dirname(HERE), "devserver.py")
sys.path.insert(0, os.path.dirname(HERE))

ADMIN = ("admin", "admin-pass")


def demo_media_dir():
    deps = os.environ.get("ZUVFE_DEPS") or os.path.join(os.path.expanduser("~"), ".cache", "zuvfe")
    return os.path.join(deps, "demo-media")


class Reply:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def header(self, name):
        return self.headers.get(name.lower())

    def json(self):
        return json.loads(self.body.decode("utf-8"))

    @property
    def text(self):
        return self.body.decode("utf-8")


class Server:
    def __init__(self, demo=True, args=(), admin=ADMIN, data_dir=None, prepare=None):
        self.dir = data_dir or tempfile.mkdtemp(prefix="devserver-test-")
        self.owns_dir = data_dir is None
        if prepare:
            prepare(self.dir)
        cmd = [sys.executable, DEVSERVER, "--data", self.dir, "--port", "0", *args]
        if admin:
            cmd += ["--admin-user", admin[0], "--admin-password", admin[1]]
        if demo:
            cmd += ["--demo", "--demo-media", demo_media_dir()]
        # stderr goes to a file: a pipe nobody reads could fill up and stall the server
        self.stderr = tempfile.TemporaryFile(mode="w+")
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=self.stderr, text=True)
        try:
            self._wait_ready()
        except RuntimeError:
            self.stop()
            raise
        self.admin_token = self.login(*admin) if admin else None

    def _wait_ready(self):
        self.lines = []
        first = self.proc.stdout.readline().strip()
        if not first.startswith("listening on "):
            self.proc.wait()
            raise RuntimeError(f"server did not start: {first!r} {self.errors()}")
        self.url = first[len("listening on "):]
        self.port = int(self.url.rsplit(":", 1)[1])
        while True:
            line = self.proc.stdout.readline()
            if not line:
                self.proc.wait()
                raise RuntimeError("server ended before it was ready: " + self.errors())
            line = line.strip()
            if line == "ready":
                break
            self.lines.append(line)

    def errors(self):
        self.stderr.seek(0)
        return self.stderr.read()

    # --- HTTP -------------------------------------------------------------------------
    def request(self, method, path, body=None, token=None, headers=None, auth=True):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        h = dict(headers or {})
        if auth and token is None:
            token = self.admin_token
        if auth and token is not None:
            h["Authorization"] = "Bearer " + token
        if isinstance(body, (dict, list)):
            body = json.dumps(body, indent=2).encode("utf-8")
            h.setdefault("Content-Type", "application/json; charset=utf-8")
        elif isinstance(body, str):
            body = body.encode("utf-8")
        try:
            conn.request(method, path, body=body, headers=h)
            r = conn.getresponse()
            data = r.read()
            return Reply(r.status, {k.lower(): v for k, v in r.getheaders()}, data)
        finally:
            conn.close()

    def get(self, path, **kw):
        return self.request("GET", path, **kw)

    def get_json(self, path, **kw):
        r = self.get(path, **kw)
        if r.status != 200:
            raise AssertionError(f"GET {path}: HTTP {r.status}: {r.text[:200]}")
        return r.json()

    def login(self, username, password):
        r = self.request("POST", "/api/login", {"username": username, "password": password}, auth=False)
        if r.status != 200:
            raise AssertionError(f"login of {username} failed: {r.status} {r.text}")
        return r.json()["token"]

    def add_user(self, username, password, admin=False):
        r = self.request("POST", "/api/admin/register", {"username": username, "password": password})
        assert r.status == 201, r.text
        if admin:
            uid = r.json()["id"]
            r = self.request("PUT", f"/api/admin/users/{uid}", {"username": None, "password": None, "is_admin": True})
            assert r.status == 200, r.text
        return self.login(username, password)

    def fault(self, **rule):
        r = self.request("POST", "/__control/faults", rule)
        assert r.status == 200, r.text
        return r.json()["ids"][0]

    def clear_faults(self):
        self.request("DELETE", "/__control/faults")

    def log(self, since=0):
        return self.get_json(f"/__control/log?since={since}")

    def last_seq(self):
        entries = self.log()
        return entries[-1]["seq"] if entries else 0

    def media_file(self, *parts):
        return os.path.join(self.dir, "media", *parts)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self.stderr.close()
        if self.owns_dir:
            shutil.rmtree(self.dir, ignore_errors=True)


class ServerTest(unittest.TestCase):
    """One server per test class; faults are cleared after every test."""

    demo = True
    server_args = ()

    @classmethod
    def setUpClass(cls):
        if cls.demo and not os.path.isfile(os.path.join(demo_media_dir(), ".stamp")):
            raise RuntimeError(f"no demo library in {demo_media_dir()}: run ./tools/bootstrap.sh first")
        cls.server = Server(demo=cls.demo, args=cls.server_args)

    @classmethod
    def tearDownClass(cls):
        errors = cls.server.errors()
        cls.server.stop()
        if "Traceback" in errors:
            raise AssertionError("the server hit an internal error:\n" + errors)

    def tearDown(self):
        self.server.clear_faults()
