"""HTTP plumbing: request handler, routing, auth check, fault switches, request log."""

import json
import re
import socket
import sys
import time
import traceback
import urllib.parse
from http.server import BaseHTTPRequestHandler

from . import auth, jsontext, records

MAX_BODY = 9 * 1024 * 1024  # one upload chunk (8 MiB) and some room
LOGGED_BODY = 64 * 1024


I64_MAX = 2 ** 63 - 1
U64_MAX = 2 ** 64 - 1


class HttpError(Exception):
    def __init__(self, status, text="", headers=None, as_json=False):
        super().__init__(text)
        self.status = status
        self.text = text
        self.headers = headers or {}
        self.as_json = as_json  # answered as {"error": text}


def bad_request(text):
    """A 400 whose body is a JSON error object."""
    return HttpError(400, text, as_json=True)


def parse_uint(text, what, hi=U64_MAX):
    """A decimal number of at most `hi`; Python's own limit on digits is never reached."""
    text = text.strip()
    if not re.fullmatch(r"[0-9]+", text):
        raise bad_request(f"{what} must be a whole number")
    digits = text.lstrip("0")
    if len(digits) > len(str(hi)) or int(digits or "0") > hi:
        raise bad_request(f"{what} is out of range")
    return int(digits or "0")


def decode_json(data):
    """The JSON value of a request body; ValueError for text that is not JSON,
    too deeply nested, or holding numbers too long to convert."""
    try:
        return json.loads(data.decode("utf-8"))
    except RecursionError:
        raise ValueError("JSON nested too deeply") from None


def _mask_passwords(value):
    if isinstance(value, dict):
        return {k: "***" if isinstance(k, str) and k.casefold() == "password" else _mask_passwords(v)
                for k, v in value.items()}
    if isinstance(value, list):
        return [_mask_passwords(v) for v in value]
    return value


def logged_body(data):
    """A JSON body for the request log with every "password" value hidden. The
    keys are compared after decoding, so escapes in them change nothing; a body
    that does not decode is not logged."""
    try:
        value = decode_json(data)
    except (UnicodeDecodeError, ValueError):
        return None
    try:
        return json.dumps(_mask_passwords(value), indent=2, ensure_ascii=False)
    except (RecursionError, ValueError):
        return None


class FileBody:
    """`length` bytes of a file from `offset`, then `pad` bytes."""

    def __init__(self, path, offset, length, pad=b""):
        self.path, self.offset, self.length, self.pad = path, offset, length, pad

    def size(self):
        return self.length + len(self.pad)


class Response:
    def __init__(self, status=200, body=b"", content_type="text/plain; charset=utf-8", headers=None):
        self.status = status
        self.body = body  # bytes, FileBody, or an iterator of bytes (streamed, then closed)
        self.content_type = content_type
        self.headers = dict(headers or {})
        self.json_value = None

    @classmethod
    def json(cls, value, status=200):
        r = cls(status, jsontext.encode(value).encode("utf-8"), "application/json")
        r.json_value = value
        return r

    @classmethod
    def record(cls, name, values, status=200):
        return cls.json(records.shape(name, values), status)

    @classmethod
    def records(cls, name, rows, status=200):
        return cls.json(records.shape_list(name, rows), status)

    @classmethod
    def text(cls, text, status=200):
        return cls(status, text.encode("utf-8"))


class Ctx:
    def __init__(self, app, handler, method, path, query, headers, body):
        self.app = app
        self.handler = handler
        self.method = method
        self.path = path
        self.query = query
        self.headers = headers
        self.body = body
        self.params = ()
        self.user = None
        self.fault = None

    def q(self, name, default=None):
        v = self.query.get(name)
        return default if v is None else v[0]

    def q_int(self, name, lo=None, hi=None, required=True):
        v = self.q(name)
        if v is None:
            if required:
                raise HttpError(400, f"missing query parameter {name}")
            return None
        if not re.fullmatch(r"-?[0-9]+", v):
            raise HttpError(400, f"query parameter {name} must be an integer")
        # Bounded by the widest type first: the database takes signed 64-bit, offsets unsigned.
        top = U64_MAX if hi is not None and hi > I64_MAX else I64_MAX
        n = -parse_uint(v[1:], f"query parameter {name}", I64_MAX + 1) if v.startswith("-") \
            else parse_uint(v, f"query parameter {name}", top)
        if (lo is not None and n < lo) or (hi is not None and n > hi):
            raise HttpError(400, f"query parameter {name} is out of range")
        return n

    def json_body(self, record_name):
        try:
            value = decode_json(self.body)
        except (UnicodeDecodeError, ValueError) as e:
            raise bad_request(f"invalid JSON body: {e}") from None
        try:
            return records.read_body(record_name, value)
        except records.ShapeError as e:
            raise bad_request(f"invalid request body: {e}") from None

    def base_url(self):
        host = self.headers.get("Host") or f"127.0.0.1:{self.app.port}"
        return f"{self.app.scheme}://{host}"


class Router:
    def __init__(self):
        self.routes = []

    def add(self, method, pattern, fn, access="user"):
        self.routes.append((method, re.compile(pattern + r"\Z"), fn, access))

    def route(self, method, pattern, access="user"):
        def deco(fn):
            self.add(method, pattern, fn, access)
            return fn
        return deco

    def find(self, method, path):
        allowed = []
        for m, rx, fn, access in self.routes:
            mo = rx.match(path)
            if mo:
                if m == method or (method == "HEAD" and m == "GET"):
                    for g in mo.groups():
                        # Numeric path parts are row ids, which the database holds as signed 64-bit.
                        if g is not None and g.isdigit():
                            parse_uint(g, "id", I64_MAX)
                        elif g is not None and g.startswith("-") and g[1:].isdigit():
                            parse_uint(g[1:], "id", I64_MAX + 1)
                    return fn, access, mo.groups()
                allowed.append(m)
        if allowed:
            raise HttpError(405, "method not allowed", {"Allow": ", ".join(sorted(set(allowed)))})
        raise HttpError(404, "not found")


def _range_start(header):
    mo = re.match(r"\s*bytes\s*=\s*([0-9]{1,20})\s*-", header or "")
    return int(mo.group(1)) if mo else None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "zuvfe-devserver/1"
    timeout = 60  # idle keep-alive connections end after this
    app = None  # set by the server factory

    def log_message(self, fmt, *args):
        if self.app.verbose:
            sys.stderr.write("devserver: " + (fmt % args) + "\n")

    def do_GET(self):
        self._dispatch()

    def handle_expect_100(self):
        # Refuse a body that is too large before the client sends it.
        try:
            n = int(self.headers.get("Content-Length") or 0)
        except ValueError:
            n = 0
        if n > MAX_BODY:
            self.send_response_only(413)
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            return False
        return super().handle_expect_100()

    do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = do_GET

    # --- request -------------------------------------------------------------------
    def _read_body(self):
        te = (self.headers.get("Transfer-Encoding") or "").lower()
        if "chunked" in te:
            out = bytearray()
            while True:
                line = self.rfile.readline(1024)
                # Hex digits only: int() would also take a sign, and a size of -1
                # reads to the end of the stream.
                digits = line.split(b";")[0].strip()
                if not re.fullmatch(rb"[0-9A-Fa-f]{1,16}", digits):
                    raise HttpError(400, "bad chunked body")
                size = int(digits, 16)
                if size == 0:
                    while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(out)
                if len(out) + size > MAX_BODY:
                    raise HttpError(413, "request body too large")
                out += self.rfile.read(size)
                self.rfile.readline(1024)
        length = self.headers.get("Content-Length")
        if not length:
            return b""
        try:
            n = int(length)
        except ValueError:
            raise HttpError(400, "bad Content-Length") from None
        if n < 0 or n > MAX_BODY:
            raise HttpError(413, "request body too large")
        return self.rfile.read(n)

    def _dispatch(self):
        app = self.app
        started = time.monotonic()
        split = urllib.parse.urlsplit(self.path)
        path = split.path
        query = urllib.parse.parse_qs(split.query, keep_blank_values=True)
        entry = {
            "method": self.command, "path": path, "query": split.query, "target": self.path,
            "range": self.headers.get("Range"), "content_type": self.headers.get("Content-Type"),
            "user_agent": self.headers.get("User-Agent"), "auth": self._auth_kind(),
            "user": None, "fault": None, "status": 0, "body_size": 0,
        }
        body = b""
        ctx = Ctx(app, self, self.command, path, query, self.headers, body)
        try:
            try:
                body = self._read_body()
            except HttpError:
                self.close_connection = True
                raise
            ctx.body = body
            entry["body_size"] = len(body)
            if body and len(body) <= LOGGED_BODY and "json" in (entry["content_type"] or ""):
                entry["body"] = logged_body(body)
            fault = None
            if not path.startswith("/__control/"):
                fault = app.faults.take(self.command, path, _range_start(entry["range"]), split.query)
            ctx.fault = fault
            if fault is not None:
                entry["fault"] = fault.id
                if fault.get("delay_ms"):
                    time.sleep(fault.get("delay_ms") / 1000.0)
                if fault.get("drop"):
                    self.close_connection = True
                    entry.update(bytes_sent=0, ms=None)
                    app.log.add(entry)
                    try:
                        self.connection.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
                    return
            if fault is not None and "status" in fault.fields:
                resp = self._forced(fault, ctx)
            else:
                resp = self._route(ctx)
        except HttpError as e:
            resp = Response.json({"error": e.text}, e.status) if e.as_json else Response.text(e.text, e.status)
            resp.headers.update(e.headers)
        except Exception:  # a handler bug must not kill the connection thread silently
            traceback.print_exc()
            resp = Response.text("internal error", 500)
        # A held reply was made when its request came; it goes out once released.
        if ctx.fault is not None and ctx.fault.get("hold"):
            app.faults.wait_hold(ctx.fault.get("hold"))
        entry["status"] = resp.status
        entry["user"] = ctx.user["username"] if ctx.user is not None else None
        # Logged before the reply goes out: a client holding the reply finds it in the log.
        # Only values change afterwards, so a concurrent reader never sees the dict resize.
        entry["bytes_sent"] = None
        entry["ms"] = None
        app.log.add(entry)
        try:
            entry["bytes_sent"] = self._send(resp, ctx.fault)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        entry["ms"] = round((time.monotonic() - started) * 1000, 1)

    def _auth_kind(self):
        h = self.headers.get("Authorization")
        if h is None:
            return None
        return "bearer" if h.startswith("Bearer ") else "other"

    def _route(self, ctx):
        fn, access, params = self.app.router.find(self.command, ctx.path)
        ctx.params = params
        if access is not None:
            ctx.user = self._authenticate()
            if access == "admin" and not ctx.user["is_admin"]:
                raise HttpError(403, "administrator rights required")
        resp = fn(ctx)
        if isinstance(resp, Response) and resp.json_value is not None and ctx.fault is not None \
                and ctx.fault.get("json"):
            resp.body = jsontext.encode_bent(resp.json_value, ctx.fault.get("json"), ctx.fault.fields).encode("utf-8")
        return resp

    def _authenticate(self):
        h = self.headers.get("Authorization") or ""
        if not h.startswith("Bearer ") or not h[7:]:
            raise HttpError(401, "missing or invalid token", {"WWW-Authenticate": "Bearer"})
        row = self.app.db.one(
            "SELECT u.id, u.username, u.is_admin FROM tokens t JOIN users u ON u.id = t.user_id "
            "WHERE t.digest = ?", (auth.token_digest(h[7:]),))
        if row is None:
            raise HttpError(401, "missing or invalid token", {"WWW-Authenticate": "Bearer"})
        return row

    def _forced(self, fault, ctx):
        variables = {k: v[0] for k, v in ctx.query.items()}
        resp = Response(fault.get("status"), fault.forced_body(variables),
                        fault.get("content_type", "text/plain; charset=utf-8"))
        resp.headers.update(fault.get("headers", {}))
        return resp

    # --- reply ---------------------------------------------------------------------
    def _send(self, resp, fault):
        head_only = self.command == "HEAD"
        body = resp.body
        streamed = not isinstance(body, (bytes, bytearray, FileBody))
        parts = fault.get("parts") if fault is not None else None
        if parts is not None:
            body = iter([p.encode("utf-8") for p in parts])
            streamed = True
        self.send_response(resp.status)
        if resp.content_type:
            self.send_header("Content-Type", resp.content_type)
        for k, v in resp.headers.items():
            self.send_header(k, str(v))
        if streamed:
            self.send_header("Cache-Control", "no-cache")
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            size = body.size() if isinstance(body, FileBody) else len(body)
            self.send_header("Content-Length", str(size))
            if self.close_connection:
                self.send_header("Connection", "close")
        self.end_headers()
        if head_only:
            return 0
        limit = fault.get("truncate_at") if fault is not None else None
        delay = (fault.get("part_delay_ms", 0) if fault is not None else 0) / 1000.0
        sent = 0
        for piece in self._pieces(body, streamed):
            if limit is not None and sent + len(piece) > limit:
                piece = piece[: limit - sent]
                self.wfile.write(piece)
                sent += len(piece)
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return sent
            self.wfile.write(piece)
            sent += len(piece)
            if streamed:
                self.wfile.flush()
                if delay:
                    time.sleep(delay)
        self.wfile.flush()
        return sent

    @staticmethod
    def _pieces(body, streamed):
        if streamed:
            yield from body
        elif isinstance(body, FileBody):
            with open(body.path, "rb") as f:
                f.seek(body.offset)
                left = body.length
                while left > 0:
                    buf = f.read(min(left, 256 * 1024))
                    if not buf:
                        break
                    left -= len(buf)
                    yield buf
                if left > 0:  # the file shrank under us; keep the promised length
                    yield b"\0" * left
            if body.pad:
                yield body.pad
        else:
            yield bytes(body)
