"""The media area: path decoding, byte ranges, and the two unauthenticated
image and download hosts that stand in for outside services."""

import os
import re
import struct
import urllib.parse
import zlib

from .web import FileBody, HttpError, Response, parse_uint

CONTENT_TYPES = {
    ".avif": "image/avif", ".png": "image/png", ".jpg": "image/jpeg", ".jpeg": "image/jpeg", ".gif": "image/gif",
    ".mkv": "video/x-matroska", ".webm": "video/webm", ".mp4": "video/mp4", ".m4a": "audio/mp4",
    ".ogg": "audio/ogg", ".opus": "audio/ogg", ".mp3": "audio/mpeg", ".flac": "audio/flac", ".wav": "audio/wav",
    ".vtt": "text/vtt; charset=utf-8", ".srt": "text/plain; charset=utf-8", ".lrc": "text/plain; charset=utf-8",
    ".json": "application/json",
}

PICTURE_TYPES = (".avif", ".png", ".jpg", ".jpeg", ".gif")


class MediaStore:
    def __init__(self, root, db):
        self.root = os.path.realpath(root)
        self.db = db

    def local_dir(self, rel):
        """Folder on disk for a relative media folder the server itself names."""
        return os.path.join(self.root, *rel.split("/"))

    def resolve_segments(self, segments):
        """Absolute path of an existing file inside the media area, or None."""
        for s in segments:
            if s in ("", ".", "..") or "/" in s or "\\" in s or "\0" in s:
                return None
        if len(segments) >= 2:
            alias = self.db.scalar("SELECT target FROM media_alias WHERE folder = ?", ("/".join(segments[:2]),))
            if alias is not None:
                segments = alias.split("/") + segments[2:]
        path = os.path.realpath(os.path.join(self.root, *segments))
        if os.path.commonpath([self.root, path]) != self.root or not os.path.isfile(path):
            return None
        return path

    def resolve_file(self, rel):
        return self.resolve_segments(rel.split("/"))


def decode_media_path(raw):
    """Segments of an encoded media path: '+' is a blank, '%2B' a plus."""
    segments = []
    for seg in raw.split("/"):
        try:
            text = urllib.parse.unquote_plus(seg, errors="strict")
        except UnicodeDecodeError:
            raise HttpError(400, "media path is not UTF-8") from None
        if seg in (".", "..") or text in (".", "..") or "/" in text or "\\" in text or "\0" in text:
            raise HttpError(400, "invalid media path")
        segments.append(text)
    return segments


def _parse_range(header, size):
    """(first, last) for one satisfiable range; "unsatisfiable"; or None to send the whole file."""
    if header is None:
        return None
    mo = re.fullmatch(r"\s*bytes\s*=\s*([0-9]*)\s*-\s*([0-9]*)\s*", header)
    if not mo or (mo.group(1) == "" and mo.group(2) == ""):
        return None  # several ranges or a malformed header: the whole file, as a plain reply
    if mo.group(1) == "":
        n = parse_uint(mo.group(2), "range")
        if n == 0 or size == 0:
            return "unsatisfiable"
        return max(0, size - n), size - 1
    first = parse_uint(mo.group(1), "range")
    last = parse_uint(mo.group(2), "range") if mo.group(2) else None
    if last is not None and last < first:
        return None
    if first >= size:
        return "unsatisfiable"
    if last is None:
        last = size - 1
    return first, min(last, size - 1)


def serve_file(ctx, path):
    size = os.path.getsize(path)
    ctype = CONTENT_TYPES.get(os.path.splitext(path)[1].lower(), "application/octet-stream")
    headers = {"Accept-Ranges": "bytes"}
    fault = ctx.fault
    mode = fault.get("range") if fault is not None else None
    rng = _parse_range(ctx.headers.get("Range"), size)
    if rng == "unsatisfiable":
        return Response(416, b"", ctype, {**headers, "Content-Range": f"bytes */{size}"})
    if rng is None or mode == "ignore":
        return Response(200, FileBody(path, 0, size), ctype, headers)
    first, last = rng
    length = last - first + 1
    claimed = f"bytes {first}-{last}/{size}"
    pad = b""
    if mode in ("short", "short_matching"):
        cut = fault.get("short_by", max(1, length // 2))
        length = max(0, length - cut)
        if mode == "short_matching":
            claimed = f"bytes {first}-{first + length - 1}/{size}"
    elif mode == "oversize":
        extra = fault.get("extra", 1)
        more = min(extra, size - 1 - last)
        length += more
        pad = b"\0" * (extra - more)
    elif mode == "star_total":
        claimed = f"bytes {first}-{last}/*"
    if mode != "no_content_range":
        headers["Content-Range"] = claimed
    return Response(206, FileBody(path, first, length, pad), ctype, headers)


def register(router):
    r = router.route

    @r("GET", r"/media/(.+)")
    def media(ctx):
        segments = decode_media_path(ctx.params[0])
        path = ctx.app.media.resolve_segments(segments)
        if path is None:
            raise HttpError(404, "no such media file")
        # A server started with a picture seed shows pictures of its own under
        # the same paths as another's (a second server with the same records).
        if ctx.app.picture_seed and os.path.splitext(path)[1].lower() in PICTURE_TYPES:
            return Response(200, made_picture(ctx.app.picture_seed + "/" + "/".join(segments), 200, 300),
                            "image/png")
        resp = serve_file(ctx, path)
        if ctx.method == "GET" and isinstance(resp.body, FileBody) and resp.body.length > 0:
            body = resp.body
            ctx.app.activity.served(ctx.user["id"], segments, os.path.getsize(path), body.offset,
                                    body.offset + body.length - 1)
        return resp

    # Stand-in for the video site's stream host: plain range downloads, no token.
    @r("GET", r"/site/(.+)", access=None)
    def site(ctx):
        path = ctx.app.media.resolve_segments(decode_media_path(ctx.params[0]))
        if path is None:
            raise HttpError(404, "no such stream")
        return serve_file(ctx, path)

    # Stand-in for the outside cover-art host: a release's front cover is the
    # library album's own cover when it is filed, else a picture made for it.
    @r("GET", r"/coverart/release/([0-9a-fA-F-]{1,64})/front(?:-\d+)?", access=None)
    def cover_art(ctx):
        album = ctx.app.db.one("SELECT cover FROM albums WHERE mbid = ? AND cover IS NOT NULL ORDER BY id LIMIT 1",
                               (ctx.params[0],))
        path = ctx.app.media.resolve_segments(album["cover"].split("/")) if album else None
        if path is None:
            return Response(200, made_picture(ctx.params[0].lower(), 250, 250), "image/png")
        return serve_file(ctx, path)

    # Stand-in for the outside poster service: the poster of a catalogue title
    # that is in the library is that title's own; any other name gets a
    # picture made for it alone, so no title wears another's poster.
    @r("GET", r"/t/p/(w\d+|original)/([A-Za-z0-9_.-]+)", access=None)
    def poster_service(ctx):
        size, name = ctx.params
        own = ctx.app.db.one("""
            SELECT 'movies/' || m.folder_name AS folder FROM catalog c
              JOIN movies m ON m.tmdb_id = c.tmdb_id AND c.media_type = 'movie' WHERE c.poster_path = ?
            UNION ALL
            SELECT 'shows/' || s.folder_name FROM catalog c
              JOIN shows s ON s.tmdb_id = c.tmdb_id AND c.media_type = 'tv' WHERE c.poster_path = ?
            LIMIT 1""", ("/" + name, "/" + name))
        path = ctx.app.media.resolve_file(own["folder"] + "/poster.avif") if own else None
        if path is not None:
            return serve_file(ctx, path)
        width = min(int(size[1:]), 500) if size != "original" else 500
        return Response(200, made_picture(name, width, width * 3 // 2), "image/png")


def made_picture(name, width, height):
    """A PNG drawn from `name` alone (the same name, the same picture): a
    blend of two colours from top to bottom, crossed by diagonal bands, so a
    thumbnail of it holds many colours as a poster does."""
    seed = zlib.crc32(name.encode("utf-8"))
    top = [(seed >> shift) & 0xFF for shift in (0, 8, 16)]
    bottom = [c // 3 for c in ((seed >> 24) & 0xFF, top[2], top[0])]
    period = 24 + seed % 40
    rows = []
    repeats = width // period + 2
    for y in range(height):
        mix = y / max(height - 1, 1)
        base = [t + (b - t) * mix for t, b in zip(top, bottom)]
        # One period of the row, repeated: the bands move one pixel a row.
        tile = b"".join(bytes(max(0, min(255, int(c + ((x + y) % period) * 48 // period - 24))) for c in base)
                        for x in range(period))
        rows.append(b"\0" + (tile * repeats)[:3 * width])

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b""))
