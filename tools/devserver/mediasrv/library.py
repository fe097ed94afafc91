"""Library endpoints: movies, shows, episodes, music, lyrics and word times,
continue-watching, credits, people and library search."""

import json

from .db import fold, jlist, now_text
from .records import WORD_TIMES, ShapeError, check_value
from .web import HttpError, Response

ALBUM_SQL = """
SELECT al.*, ar.name AS artist_name,
       (SELECT COUNT(*) FROM tracks t WHERE t.album_id = al.id) AS track_count
FROM albums al JOIN artists ar ON ar.id = al.artist_id
"""


def movie_entry(r):
    return {
        "id": r["id"], "title": r["title"], "year": r["year"], "summary": r["summary"],
        "genres": jlist(r["genres"]), "director": r["director"], "cast": jlist(r["cast_names"]),
        "rating": r["rating"], "duration_ms": r["duration_ms"], "folder_name": r["folder_name"],
        "video_file": r["video_file"], "subtitles": jlist(r["subtitles"]),
        "subtitle_delay_ms": r["subtitle_delay_ms"],
    }


def show_entry(r):
    return {
        "id": r["id"], "title": r["title"], "folder_name": r["folder_name"], "tmdb_id": r["tmdb_id"],
        "summary": r["summary"], "rating": r["rating"],
        "genres": None if r["genres"] is None else jlist(r["genres"]),
    }


def episode_entry(r):
    return {
        "id": r["id"], "show_id": r["show_id"], "title": r["title"], "season": r["season"],
        "episode": r["episode"], "summary": r["summary"], "air_date": r["air_date"],
        "folder_path": r["folder_path"], "video_file": r["video_file"],
        "subtitles": jlist(r["subtitles"]), "subtitle_delay_ms": r["subtitle_delay_ms"],
    }


def artist_entry(r):
    return {"id": r["id"], "name": r["name"], "mbid": r["mbid"], "folder_name": r["folder_name"],
            "album_count": r["album_count"]}


def album_entry(r):
    return {
        "id": r["id"], "artist_id": r["artist_id"], "artist": r["artist_name"], "title": r["title"],
        "year": r["year"], "genres": jlist(r["genres"]), "mbid": r["mbid"],
        "folder_path": r["folder_path"], "cover": r["cover"], "track_count": r["track_count"],
    }


def track_entry(r):
    return {
        "id": r["id"], "album_id": r["album_id"], "title": r["title"], "track_number": r["track_number"],
        "disc_number": r["disc_number"], "duration_ms": r["duration_ms"], "mbid": r["mbid"],
        "media_path": r["media_path"],
    }


def album_detail(db, album_id):
    row = db.one(ALBUM_SQL + " WHERE al.id = ?", (album_id,))
    if row is None:
        raise HttpError(404, f"album {album_id} not found")
    tracks = db.query("SELECT * FROM tracks WHERE album_id = ? ORDER BY disc_number, track_number, id",
                      (album_id,))
    return {**album_entry(row), "tracks": [track_entry(t) for t in tracks]}


def movie_poster(folder):
    return f"movies/{folder}/poster.avif"


def show_poster(folder):
    return f"shows/{folder}/poster.avif"


def _id(ctx, i=0):
    return int(ctx.params[i])


def register(router):
    r = router.route

    @r("GET", r"/api/movies")
    def movies(ctx):
        return ctx.app.cached_json("movies", lambda: [
            movie_entry(m) for m in ctx.app.db.query("SELECT * FROM movies ORDER BY title COLLATE NOCASE, id")],
            "MovieEntry")

    @r("GET", r"/api/shows")
    def shows(ctx):
        rows = ctx.app.db.query("SELECT * FROM shows ORDER BY title COLLATE NOCASE, id")
        return Response.records("ShowEntry", [show_entry(s) for s in rows])

    @r("GET", r"/api/shows/(-?\d+)/episodes")
    def episodes(ctx):
        db = ctx.app.db
        if db.one("SELECT id FROM shows WHERE id = ?", (_id(ctx),)) is None:
            raise HttpError(404, f"show {_id(ctx)} not found")
        rows = db.query("SELECT * FROM episodes WHERE show_id = ? ORDER BY season, episode", (_id(ctx),))
        return Response.records("EpisodeEntry", [episode_entry(e) for e in rows])

    @r("GET", r"/api/artists")
    def artists(ctx):
        rows = ctx.app.db.query(
            "SELECT ar.*, (SELECT COUNT(*) FROM albums al WHERE al.artist_id = ar.id) AS album_count "
            "FROM artists ar ORDER BY ar.name COLLATE NOCASE")
        return Response.records("ArtistEntry", [artist_entry(a) for a in rows])

    @r("GET", r"/api/albums")
    def albums(ctx):
        db = ctx.app.db
        artist = ctx.q_int("artist", required=False)
        if artist is None:
            rows = db.query(ALBUM_SQL + " ORDER BY ar.name COLLATE NOCASE, al.year, al.title")
        else:
            rows = db.query(ALBUM_SQL + " WHERE al.artist_id = ? ORDER BY al.year, al.title", (artist,))
        return Response.records("AlbumEntry", [album_entry(a) for a in rows])

    @r("GET", r"/api/albums/(-?\d+)")
    def album(ctx):
        return Response.record("AlbumDetail", album_detail(ctx.app.db, _id(ctx)))

    @r("GET", r"/api/tracks/(-?\d+)/lyrics")
    def lyrics(ctx):
        db = ctx.app.db
        row = db.one("SELECT * FROM lyrics WHERE track_id = ?", (_id(ctx),))
        wt = db.one("SELECT times FROM word_times WHERE track_id = ?", (_id(ctx),))
        if row is None and wt is None:
            raise HttpError(404, "no lyrics for this track")
        return Response.record("TrackLyrics", {
            "plain": row["plain"] if row else "", "synced": row["synced"] if row else "",
            "instrumental": bool(row["instrumental"]) if row else False,
            "word_times": json.loads(wt["times"]) if wt else None,
        })

    @r("PUT", r"/api/tracks/(-?\d+)/word-times")
    def put_word_times(ctx):
        body = ctx.json_body("WordTimesBody")
        try:
            check_value(WORD_TIMES, body["times"], "times")
        except ShapeError as e:
            raise HttpError(400, f"invalid request body: {e}") from None
        with ctx.app.db as c:
            if c.execute("SELECT id FROM tracks WHERE id = ?", (_id(ctx),)).fetchone() is None:
                raise HttpError(404, f"track {_id(ctx)} not found")
            c.execute("INSERT INTO word_times (track_id, times, source, updated_at) VALUES (?, ?, ?, ?) "
                      "ON CONFLICT(track_id) DO UPDATE SET times = excluded.times, source = excluded.source, "
                      "updated_at = excluded.updated_at",
                      (_id(ctx), json.dumps(body["times"]), body["source"], now_text()))
        return Response.text("saved")

    @r("DELETE", r"/api/tracks/(-?\d+)/word-times")
    def delete_word_times(ctx):
        with ctx.app.db as c:
            if c.execute("SELECT id FROM tracks WHERE id = ?", (_id(ctx),)).fetchone() is None:
                raise HttpError(404, f"track {_id(ctx)} not found")
            c.execute("DELETE FROM word_times WHERE track_id = ?", (_id(ctx),))
        return Response.text("deleted")

    @r("GET", r"/api/activity/continue-watching")
    def continue_watching(ctx):
        db = ctx.app.db
        ctx.app.activity.close_views(ctx.user["id"])
        out = []
        for p in db.query("SELECT * FROM progress WHERE user_id = ? AND position_ms >= duration_ms * 2 / 100 "
                          "AND position_ms < duration_ms * 95 / 100 "
                          "ORDER BY updated_at DESC, media_type, media_id", (ctx.user["id"],)):
            item = {"media_type": p["media_type"], "media_id": p["media_id"], "position_ms": p["position_ms"],
                    "duration_ms": p["duration_ms"], "updated_at": p["updated_at"],
                    "progress_percent": p["position_ms"] * 100 // max(p["duration_ms"], 1)}
            if p["media_type"] == "movie":
                m = db.one("SELECT title, folder_name FROM movies WHERE id = ?", (p["media_id"],))
                if m is None:
                    continue
                item.update(title=m["title"], folder_name=m["folder_name"])
            else:
                e = db.one("SELECT e.title, e.season, e.episode, s.id AS show_id, s.title AS show_title, "
                           "s.folder_name FROM episodes e JOIN shows s ON s.id = e.show_id WHERE e.id = ?",
                           (p["media_id"],))
                if e is None:
                    continue
                item.update(title=e["title"], folder_name=e["folder_name"], show_id=e["show_id"],
                            show_title=e["show_title"], season=e["season"], episode=e["episode"])
            out.append(item)
        return Response.records("ContinueWatchingItem", out)

    @r("GET", r"/api/credits")
    def credits(ctx):
        media_type = ctx.q("media_type")
        if media_type not in ("movie", "tv"):
            raise HttpError(400, "media_type must be movie or tv")
        media_id = ctx.q_int("media_id")
        return Response.records("CreditEntry", credit_rows(ctx.app.db, media_type, media_id))

    @r("GET", r"/api/cast")
    def cast(ctx):
        name = (ctx.q("name") or "").strip()
        if not name:
            raise HttpError(400, "missing query parameter name")
        db = ctx.app.db
        rows = db.query("SELECT * FROM credits WHERE person_name = ? COLLATE NOCASE "
                        "ORDER BY media_type, media_id, billing_order", (name,))
        if not rows:
            raise HttpError(404, f"no person named {name}")
        titles = []
        for c in rows:
            if c["media_type"] == "movie":
                m = db.one("SELECT * FROM movies WHERE id = ?", (c["media_id"],))
                if m is None:
                    continue
                titles.append({"id": m["id"], "title": m["title"], "year": str(m["year"]), "media_type": "movie",
                               "role": c["role"], "character": c["character"] or "",
                               "folder_name": m["folder_name"], "rating": m["rating"]})
            else:
                s = db.one("SELECT * FROM shows WHERE id = ?", (c["media_id"],))
                if s is None:
                    continue
                titles.append({"id": s["id"], "title": s["title"], "year": str(s["year"] or ""),
                               "media_type": "tv", "role": c["role"], "character": c["character"] or "",
                               "folder_name": s["folder_name"], "rating": s["rating"]})
        return Response.record("PersonResult", {
            "name": rows[0]["person_name"], "profile_path": rows[0]["profile_path"], "titles": titles})

    @r("GET", r"/api/library/search")
    def search(ctx):
        q = fold((ctx.q("q") or "").strip())
        if not q:
            return Response.records("LibrarySearchHit", [])
        like = "%" + q.replace("\\", "\\\\").replace("%", "\\%").replace("_", "\\_") + "%"
        app = ctx.app
        db = app.db

        def poster(rel):  # a title filed without a picture has none
            return rel if rel and app.media.resolve_file(rel) else ""

        hits = []
        for m in db.query("SELECT id, title, year, folder_name FROM movies WHERE fold(title) LIKE ? ESCAPE '\\' "
                          "ORDER BY title COLLATE NOCASE LIMIT 50", (like,)):
            hits.append({"media_type": "movie", "kind": "movie", "id": m["id"], "title": m["title"],
                         "release_date": str(m["year"]), "poster_path": poster(movie_poster(m["folder_name"]))})
        for s in db.query("SELECT id, title, year, folder_name FROM shows WHERE fold(title) LIKE ? ESCAPE '\\' "
                          "ORDER BY title COLLATE NOCASE LIMIT 50", (like,)):
            hits.append({"media_type": "tv", "kind": "show", "id": s["id"], "title": s["title"],
                         "release_date": str(s["year"] or ""), "poster_path": poster(show_poster(s["folder_name"]))})
        for a in db.query(ALBUM_SQL + " WHERE fold(al.title) LIKE ? ESCAPE '\\' OR fold(ar.name) LIKE ? ESCAPE '\\' "
                          "ORDER BY al.title COLLATE NOCASE LIMIT 50", (like, like)):
            hits.append({"media_type": "music", "kind": "album", "id": a["id"], "title": a["title"],
                         "release_date": str(a["year"] or ""), "poster_path": poster(a["cover"]),
                         "artist": a["artist_name"]})
        # A track is found on its album: the hit carries the album's id, which a client opens.
        for t in db.query("SELECT t.title, al.id AS album_id, al.year, al.cover, ar.name AS artist_name "
                          "FROM tracks t JOIN albums al ON al.id = t.album_id JOIN artists ar ON ar.id = al.artist_id "
                          "WHERE fold(t.title) LIKE ? ESCAPE '\\' ORDER BY t.title COLLATE NOCASE, t.id LIMIT 50",
                          (like,)):
            hits.append({"media_type": "music", "kind": "track", "id": t["album_id"], "title": t["title"],
                         "release_date": str(t["year"] or ""), "poster_path": poster(t["cover"]),
                         "artist": t["artist_name"]})
        return Response.records("LibrarySearchHit", hits)


def credit_rows(db, media_type, media_id):
    return [{"person_name": c["person_name"], "role": c["role"], "character": c["character"],
             "billing_order": c["billing_order"], "profile_path": c["profile_path"],
             "tmdb_person_id": c["tmdb_person_id"]}
            for c in db.query("SELECT * FROM credits WHERE media_type = ? AND media_id = ? "
                              "ORDER BY billing_order, id", (media_type, media_id))]
