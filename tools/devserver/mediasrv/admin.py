"""Sign-in, user administration and media administration."""

import json
import os
import shutil

from . import auth
from .db import now_text
from .web import HttpError, Response, decode_json


def create_user(db, username, password, is_admin):
    with db as c:
        return c.execute("INSERT INTO users (username, pw_hash, is_admin, created_at) VALUES (?, ?, ?, ?)",
                         (username, auth.hash_password(password), int(is_admin), now_text())).lastrowid


def ensure_admin(db, username, password):
    """Makes `username` an administrator with `password`; returns True when the account is new."""
    row = db.one("SELECT id, pw_hash FROM users WHERE username = ?", (username,))
    if row is None:
        create_user(db, username, password, True)
        return True
    with db as c:
        if not auth.verify_password(password, row["pw_hash"]):
            c.execute("UPDATE users SET pw_hash = ? WHERE id = ?", (auth.hash_password(password), row["id"]))
            c.execute("DELETE FROM tokens WHERE user_id = ?", (row["id"],))
        c.execute("UPDATE users SET is_admin = 1 WHERE id = ?", (row["id"],))
    return False


def _login_error(status, text):
    return Response(status, json.dumps(text).encode("utf-8"), "application/json")


def _admins_left(c, without_id):
    return c.execute("SELECT COUNT(*) FROM users WHERE is_admin = 1 AND id != ?", (without_id,)).fetchone()[0]


def _remove_folder(app, c, rel):
    """Forgets a title's folder: an alias row, or the folder itself inside the media area."""
    if c.execute("DELETE FROM media_alias WHERE folder = ?", (rel,)).rowcount:
        return
    d = os.path.realpath(app.media.local_dir(rel))
    if os.path.commonpath([app.media.root, d]) == app.media.root and d != app.media.root and os.path.isdir(d):
        shutil.rmtree(d)


def register(router):
    r = router.route

    @r("POST", r"/api/login", access=None)
    def login(ctx):
        try:
            body = decode_json(ctx.body)
        except (UnicodeDecodeError, ValueError):
            return _login_error(400, "request body must be JSON")
        if not isinstance(body, dict) or not isinstance(body.get("username"), str) \
                or not isinstance(body.get("password"), str):
            return _login_error(400, "username and password are required")
        db = ctx.app.db
        row = db.one("SELECT id, pw_hash FROM users WHERE username = ?", (body["username"],))
        if row is None:
            auth.burn_password_check(body["password"])
            return _login_error(401, "invalid username or password")
        if not auth.verify_password(body["password"], row["pw_hash"]):
            return _login_error(401, "invalid username or password")
        token = auth.new_token()
        with db as c:
            c.execute("INSERT INTO tokens (digest, user_id, created_at) VALUES (?, ?, ?)",
                      (auth.token_digest(token), row["id"], now_text()))
            c.execute("UPDATE users SET last_login = ? WHERE id = ?", (now_text(), row["id"]))
        return Response.record("LoginResponse", {"token": token})

    @r("GET", r"/api/admin/users", access="admin")
    def users(ctx):
        rows = ctx.app.db.query("SELECT * FROM users ORDER BY id")
        return Response.records("UserEntry", [
            {"id": u["id"], "username": u["username"], "created_at": u["created_at"],
             "last_login": u["last_login"], "is_admin": bool(u["is_admin"])} for u in rows])

    @r("POST", r"/api/admin/register", access="admin")
    def register_user(ctx):
        body = ctx.json_body("RegisterRequest")
        username = body["username"].strip()
        if not username or not body["password"]:
            raise HttpError(400, "username and password are required")
        if ctx.app.db.one("SELECT id FROM users WHERE username = ?", (username,)):
            raise HttpError(409, f"user {username} already exists")
        uid = create_user(ctx.app.db, username, body["password"], False)
        return Response.json({"id": uid, "username": username}, 201)

    @r("PUT", r"/api/admin/users/(-?\d+)", access="admin")
    def update_user(ctx):
        body = ctx.json_body("UpdateUserRequest")
        uid = int(ctx.params[0])
        with ctx.app.db as c:
            if c.execute("SELECT id FROM users WHERE id = ?", (uid,)).fetchone() is None:
                raise HttpError(404, f"user {uid} not found")
            if body["username"] is not None:
                name = body["username"].strip()
                if not name:
                    raise HttpError(400, "username must not be empty")
                if c.execute("SELECT id FROM users WHERE username = ? AND id != ?", (name, uid)).fetchone():
                    raise HttpError(409, f"user {name} already exists")
                c.execute("UPDATE users SET username = ? WHERE id = ?", (name, uid))
            if body["password"] is not None:
                if not body["password"]:
                    raise HttpError(400, "password must not be empty")
                c.execute("UPDATE users SET pw_hash = ? WHERE id = ?", (auth.hash_password(body["password"]), uid))
                c.execute("DELETE FROM tokens WHERE user_id = ?", (uid,))
            if body["is_admin"] is not None:
                if not body["is_admin"] and _admins_left(c, uid) == 0:
                    raise HttpError(409, "cannot revoke the last administrator")
                c.execute("UPDATE users SET is_admin = ? WHERE id = ?", (int(body["is_admin"]), uid))
        return Response.text("updated")

    @r("DELETE", r"/api/admin/users/(-?\d+)", access="admin")
    def delete_user(ctx):
        uid = int(ctx.params[0])
        with ctx.app.db as c:
            if c.execute("SELECT id FROM users WHERE id = ?", (uid,)).fetchone() is None:
                raise HttpError(404, f"user {uid} not found")
            if _admins_left(c, uid) == 0:
                raise HttpError(409, "cannot delete the last administrator")
            c.execute("DELETE FROM users WHERE id = ?", (uid,))
        return Response.text("deleted")

    @r("GET", r"/api/admin/media", access="admin")
    def media(ctx):
        db = ctx.app.db
        movies = [{"id": m["id"], "title": m["title"], "year": m["year"], "folder_name": m["folder_name"],
                   "type": "movie"} for m in db.query("SELECT * FROM movies ORDER BY title COLLATE NOCASE, id")]
        shows = [{"id": s["id"], "title": s["title"], "year": s["year"], "folder_name": s["folder_name"],
                  "type": "show"} for s in db.query("SELECT * FROM shows ORDER BY title COLLATE NOCASE, id")]
        return Response.record("AdminMediaList", {"movies": movies, "shows": shows})

    @r("DELETE", r"/api/admin/movies/(-?\d+)", access="admin")
    def delete_movie(ctx):
        mid = int(ctx.params[0])
        with ctx.app.db as c:
            m = c.execute("SELECT folder_name FROM movies WHERE id = ?", (mid,)).fetchone()
            if m is None:
                raise HttpError(404, f"movie {mid} not found")
            for table in ("credits", "progress", "plays"):
                c.execute(f"DELETE FROM {table} WHERE media_type = 'movie' AND media_id = ?", (mid,))
            c.execute("DELETE FROM movies WHERE id = ?", (mid,))
            _remove_folder(ctx.app, c, f"movies/{m['folder_name']}")
        return Response.text("deleted")

    @r("DELETE", r"/api/admin/shows/(-?\d+)", access="admin")
    def delete_show(ctx):
        sid = int(ctx.params[0])
        with ctx.app.db as c:
            s = c.execute("SELECT folder_name FROM shows WHERE id = ?", (sid,)).fetchone()
            if s is None:
                raise HttpError(404, f"show {sid} not found")
            eps = [e["id"] for e in c.execute("SELECT id FROM episodes WHERE show_id = ?", (sid,))]
            for table in ("progress", "plays"):
                c.executemany(f"DELETE FROM {table} WHERE media_type = 'episode' AND media_id = ?",
                              [(e,) for e in eps])
            c.execute("DELETE FROM credits WHERE media_type = 'tv' AND media_id = ?", (sid,))
            c.execute("DELETE FROM shows WHERE id = ?", (sid,))
            _remove_folder(ctx.app, c, f"shows/{s['folder_name']}")
        return Response.text("deleted")

    @r("POST", r"/api/admin/movies/(-?\d+)/reingest", access="admin")
    def reingest(ctx):
        mid = int(ctx.params[0])
        app = ctx.app
        m = app.db.one("SELECT folder_name, video_file FROM movies WHERE id = ?", (mid,))
        if m is None:
            raise HttpError(404, f"movie {mid} not found")
        if app.media.resolve_file(f"movies/{m['folder_name']}/{m['video_file']}") is None:
            raise HttpError(409, "video file missing")
        with app.db as c:
            c.execute("UPDATE movies SET added_at = ? WHERE id = ?", (now_text(), mid))
        return Response.text("reingested")
