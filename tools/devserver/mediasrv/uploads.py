"""Chunked uploads with per-file offsets, and the ingest that files a finished
upload into the library."""

import filecmp
import hashlib
import os
import re
import signal

from .db import now_text
from . import probe
from .web import HttpError, Response

CHUNK_MAX = 8 * 1024 * 1024
VIDEO_EXT = {".mkv", ".mp4", ".webm"}
AUDIO_EXT = {".ogg", ".opus", ".mp3", ".flac", ".m4a", ".wav"}


def check_name(name):
    """An upload name is untrusted: one plain file name, nothing that walks folders."""
    if name is None:
        raise HttpError(400, "missing query parameter filename")
    if (name in ("", ".", "..") or len(name.encode("utf-8")) > 255
            or any(ch in "/\\" or ord(ch) < 0x20 or ord(ch) == 0x7F for ch in name)):
        raise HttpError(400, "invalid file name")
    return name


def part_path(app, user_id, name):
    key = f"{user_id}/{name}".encode("utf-8")
    return os.path.join(app.uploads_dir, hashlib.sha256(key).hexdigest() + ".part")


def _folder(text):
    text = text.strip(" .-_")
    return text if text and text not in (".", "..") else "Untitled"


def held_bytes(app, uid, name):
    """The bytes of an upload that the server really holds, and its part file:
    the recorded count, or less when the part file is shorter or missing (a
    crash between writing it and recording the count, or while filing it). The
    row is brought in line, so a chunk never writes past the end of the file."""
    received = app.db.scalar("SELECT received FROM upload_parts WHERE user_id = ? AND filename = ?",
                             (uid, name)) or 0
    path = part_path(app, uid, name)
    try:
        size = os.path.getsize(path)
    except OSError:
        size = 0
    held = min(received, size)
    if held != received:
        with app.db as c:
            c.execute("UPDATE upload_parts SET received = ?, updated_at = ? WHERE user_id = ? AND filename = ?",
                      (held, now_text(), uid, name))
    return held, path


def crash_point(ctx, step):
    """Test control: a fault rule's "crash_at" names a step of chunking or
    filing at which the server dies at once, as a power cut would take it."""
    if ctx.fault is not None and ctx.fault.get("crash_at") == step:
        os.kill(os.getpid(), signal.SIGKILL)


def register(router):
    r = router.route

    @r("POST", r"/api/uploads/chunk")
    def chunk(ctx):
        app = ctx.app
        name = check_name(ctx.q("filename"))
        offset = ctx.q_int("offset", lo=0, hi=2 ** 64 - 1)
        # "restart=1" starts the file again with this chunk, dropping whatever
        # is held under the name: a client that cannot tell the held bytes
        # for its own sends its file from the start.
        restart = ctx.q("restart") == "1"
        if restart and offset != 0:
            raise HttpError(400, "a restart starts at offset 0")
        if len(ctx.body) > CHUNK_MAX:
            raise HttpError(413, f"a chunk holds at most {CHUNK_MAX} bytes")
        uid = ctx.user["id"]
        # Each user has uploads of their own: another user's partial file of the
        # same name is neither continued nor disturbed.
        with app.upload_lock:
            held, path = held_bytes(app, uid, name)
            if restart:
                held = 0
            if offset != held:
                return Response.text(str(held), 409)
            with open(path, "r+b" if held else "wb") as f:
                f.seek(held)
                f.write(ctx.body)
                f.truncate()
            crash_point(ctx, "chunk-written")
            received = held + len(ctx.body)
            with app.db as c:
                c.execute("INSERT INTO upload_parts (user_id, filename, received, updated_at) VALUES (?, ?, ?, ?) "
                          "ON CONFLICT(user_id, filename) DO UPDATE SET received = excluded.received, "
                          "updated_at = excluded.updated_at", (uid, name, received, now_text()))
        return Response.json({"filename": name, "received": received})

    @r("POST", r"/api/uploads/complete")
    def complete(ctx):
        app = ctx.app
        name = check_name(ctx.q("filename"))
        force = ctx.q("force") == "1"
        uid = ctx.user["id"]
        with app.upload_lock:
            held, part = held_bytes(app, uid, name)
            if not held:
                raise HttpError(404, f"no upload named {name}")
            # Anyone signed in may add to the library; replacing what is filed
            # removes media, which only administrators may do.
            admin = bool(ctx.user["is_admin"])
            crash_point(ctx, "filing")
            replaced = []
            try:
                # The part file moves into the library inside the transaction
                # that files it and drops the upload's row: a crash before the
                # commit leaves the row without its part file, which counts as
                # nothing held, and the client sends the file again.
                with app.db as c:
                    result = ingest(app, name, part, force and admin, replaced)
                    c.execute("DELETE FROM upload_parts WHERE user_id = ? AND filename = ?", (uid, name))
                    crash_point(ctx, "moved")
            except HttpError as e:
                if e.status == 409 and force and not admin:
                    raise HttpError(403, "administrator rights required to replace a filed title") from None
                raise
            crash_point(ctx, "committed")
            for old in replaced:
                if os.path.isfile(old):
                    os.remove(old)
        return Response.json(result)


def ingest(app, name, src, force, replaced):
    """Files the upload at `src`; the files it replaces, which go only once the
    filing is committed, are added to `replaced`."""
    stem, ext = os.path.splitext(name)
    ext = ext.lower()
    if ext in VIDEO_EXT:
        mo = re.search(r"[Ss](\d{1,2})[Ee](\d{1,3})", stem)
        if mo:
            return _ingest_episode(app, name, src, force, _folder(stem[:mo.start()]), int(mo.group(1)),
                                   int(mo.group(2)))
        return _ingest_movie(app, name, src, force, stem, replaced)
    if ext in AUDIO_EXT:
        return _ingest_track(app, name, src, force, stem)
    raise HttpError(415, f"unsupported file type {ext or '(none)'}")


def _place(app, src, rel_dir, name):
    """Files the upload. No picture comes with it: the title shows none rather than another title's."""
    d = app.media.local_dir(rel_dir)
    os.makedirs(d, exist_ok=True)
    os.replace(src, os.path.join(d, name))


def _probed(app, rel):
    """The filed file's own length; a replaced file does not keep the old one's."""
    path = app.media.resolve_file(rel)
    return probe.duration_ms(path) if path else None


def _exists_error(what):
    return HttpError(409, f"{what} is already in the library; complete with force=1 to replace it")


def _refiled(filed, src):
    """A completion of the very bytes already filed under the name (a client
    that lost the reply to its first completion sends the file again): the
    upload is dropped and the filing stands, nothing replaced."""
    if not (os.path.isfile(filed) and filecmp.cmp(filed, src, shallow=False)):
        return False
    os.remove(src)
    return True


def _ingest_movie(app, name, src, force, stem, replaced):
    folder = _folder(stem)
    mo = re.fullmatch(r"(.*?)\s*\((\d{4})\)", folder)
    title, year = (mo.group(1), int(mo.group(2))) if mo else (folder, 0)
    with app.db as c:
        row = c.execute("SELECT id, video_file FROM movies WHERE folder_name = ?", (folder,)).fetchone()
        if row is not None and not force:
            if _refiled(os.path.join(app.media.local_dir(f"movies/{folder}"), row["video_file"]), src):
                return {"kind": "movie", "id": row["id"], "title": title or folder}
            raise _exists_error(f'"{folder}"')
        c.execute("DELETE FROM media_alias WHERE folder = ?", (f"movies/{folder}",))
        if row is not None:
            if row["video_file"] != name:
                replaced.append(os.path.join(app.media.local_dir(f"movies/{folder}"), row["video_file"]))
            c.execute("UPDATE movies SET video_file = ?, added_at = ? WHERE id = ?", (name, now_text(), row["id"]))
            mid = row["id"]
        else:
            mid = c.execute("INSERT INTO movies (title, year, folder_name, video_file, added_at) "
                            "VALUES (?, ?, ?, ?, ?)", (title or folder, year, folder, name, now_text())).lastrowid
        _place(app, src, f"movies/{folder}", name)
        c.execute("UPDATE movies SET duration_ms = ? WHERE id = ?", (_probed(app, f"movies/{folder}/{name}"), mid))
    return {"kind": "movie", "id": mid, "title": title or folder}


def _ingest_episode(app, name, src, force, show_title, season, episode):
    with app.db as c:
        show = c.execute("SELECT * FROM shows WHERE title = ? COLLATE NOCASE", (show_title,)).fetchone()
        if show is None:
            sid = c.execute("INSERT INTO shows (title, folder_name, tmdb_id) VALUES (?, ?, 0)",
                            (show_title, show_title)).lastrowid
            folder = show_title
        else:
            sid, folder = show["id"], show["folder_name"]
        folder_path = f"{folder}/S{season:02d}E{episode:02d}"
        row = c.execute("SELECT id, folder_path, video_file FROM episodes WHERE show_id = ? AND season = ? "
                        "AND episode = ?", (sid, season, episode)).fetchone()
        if row is not None and not force:
            if _refiled(os.path.join(app.media.local_dir(f"shows/{row['folder_path']}"), row["video_file"]), src):
                return {"kind": "episode", "id": row["id"], "show_id": sid, "season": season, "episode": episode}
            raise _exists_error(f"{show_title} S{season:02d}E{episode:02d}")
        if row is not None:
            c.execute("UPDATE episodes SET video_file = ?, folder_path = ? WHERE id = ?", (name, folder_path, row["id"]))
            eid = row["id"]
        else:
            eid = c.execute("INSERT INTO episodes (show_id, title, season, episode, folder_path, video_file) "
                            "VALUES (?, ?, ?, ?, ?, ?)",
                            (sid, f"Episode {episode}", season, episode, folder_path, name)).lastrowid
        _place(app, src, f"shows/{folder_path}", name)
        c.execute("UPDATE episodes SET duration_ms = ? WHERE id = ?",
                  (_probed(app, f"shows/{folder_path}/{name}"), eid))
    return {"kind": "episode", "id": eid, "show_id": sid, "season": season, "episode": episode}


def _ingest_track(app, name, src, force, stem):
    artist, _, title = stem.partition(" - ")
    if not title:
        artist, title = "Unknown Artist", stem
    artist = _folder(artist)
    media_path = f"music/{artist}/Uploads/{name}"
    with app.db as c:
        a = c.execute("SELECT id FROM artists WHERE name = ?", (artist,)).fetchone()
        aid = a["id"] if a else c.execute("INSERT INTO artists (name, folder_name) VALUES (?, ?)",
                                          (artist, artist)).lastrowid
        al = c.execute("SELECT id FROM albums WHERE artist_id = ? AND title = 'Uploads'", (aid,)).fetchone()
        alid = al["id"] if al else c.execute(
            "INSERT INTO albums (artist_id, title, folder_path) VALUES (?, 'Uploads', ?)",
            (aid, f"{artist}/Uploads")).lastrowid
        row = c.execute("SELECT id FROM tracks WHERE media_path = ?", (media_path,)).fetchone()
        if row is not None and not force:
            if _refiled(os.path.join(app.media.local_dir(f"music/{artist}/Uploads"), name), src):
                return {"kind": "track", "id": row["id"], "album_id": alid}
            raise _exists_error(f'"{stem}"')
        if row is not None:
            tid = row["id"]
        else:
            n = c.execute("SELECT COALESCE(MAX(track_number), 0) + 1 FROM tracks WHERE album_id = ?",
                          (alid,)).fetchone()[0]
            tid = c.execute("INSERT INTO tracks (album_id, title, track_number, media_path) VALUES (?, ?, ?, ?)",
                            (alid, title.strip() or stem, n, media_path)).lastrowid
        _place(app, src, f"music/{artist}/Uploads", name)
        c.execute("UPDATE tracks SET duration_ms = ? WHERE id = ?", (_probed(app, media_path), tid))
    return {"kind": "track", "id": tid, "album_id": alid}
