"""Discover, statistics, match fixing, import lookups and the bulk sync stream."""

import json
import os
import re
import shutil
import time
import urllib.parse

from . import names
from .db import days_ago, jlist, today_text
from .library import album_detail, credit_rows, movie_entry, movie_poster, show_entry, show_poster
from .web import HttpError, Response

STATS_KINDS = {"movie": ("movie",), "episode": ("episode",), "track": ("track",)}


def _like(q):
    return "%" + q.replace("\\", "\\\\").replace("%", "\\%").replace("_", "\\_") + "%"


def catalog_poster_url(ctx, poster_path):
    return f"{ctx.base_url()}/t/p/w342{poster_path}" if poster_path else None


def register(router):
    r = router.route

    @r("GET", r"/api/me")
    def me(ctx):
        return Response.record("MeResponse", {"username": ctx.user["username"],
                                              "is_admin": bool(ctx.user["is_admin"])})

    # --- statistics ------------------------------------------------------------------
    @r("GET", r"/api/stats")
    def stats(ctx):
        db = ctx.app.db
        days = ctx.q_int("days", lo=1, hi=3650, required=False)
        kind = ctx.q("type")
        if kind is not None and kind not in STATS_KINDS:
            raise HttpError(400, "type must be movie, episode or track")
        kinds = STATS_KINDS[kind] if kind else ("movie", "episode", "track")
        lib = db.one("""SELECT (SELECT COUNT(*) FROM movies) AS movies, (SELECT COUNT(*) FROM shows) AS shows,
            (SELECT COUNT(*) FROM episodes) AS episodes, (SELECT COUNT(*) FROM artists) AS artists,
            (SELECT COUNT(*) FROM albums) AS albums, (SELECT COUNT(*) FROM tracks) AS tracks,
            (SELECT COALESCE(SUM(duration_ms), 0) FROM movies) AS movie_ms,
            (SELECT COALESCE(SUM(duration_ms), 0) FROM tracks) AS music_ms""")
        since = today_text(-(days - 1)) if days else "0000-00-00"
        marks = ",".join("?" * len(kinds))
        base = f"FROM plays WHERE user_id = ? AND day >= ? AND media_type IN ({marks})"
        args = (ctx.user["id"], since, *kinds)
        act = db.one(f"""SELECT
            COALESCE(SUM(CASE WHEN media_type != 'track' THEN played_ms END), 0) AS watch_ms,
            COALESCE(SUM(CASE WHEN media_type = 'track' THEN played_ms END), 0) AS listen_ms,
            COUNT(*) AS plays, COUNT(DISTINCT day) AS active_days {base}""", args)
        top = db.query(f"""SELECT ar.name, COUNT(*) AS plays, SUM(p.played_ms) AS listen_ms
            FROM plays p JOIN tracks t ON t.id = p.media_id JOIN albums al ON al.id = t.album_id
            JOIN artists ar ON ar.id = al.artist_id
            WHERE p.user_id = ? AND p.day >= ? AND p.media_type = 'track' AND 'track' IN ({marks})
            GROUP BY ar.id ORDER BY listen_ms DESC, ar.name LIMIT 10""", args)
        per_day = {row["day"]: row for row in db.query(f"""SELECT day,
            COALESCE(SUM(CASE WHEN media_type != 'track' THEN played_ms END), 0) AS watch_ms,
            COALESCE(SUM(CASE WHEN media_type = 'track' THEN played_ms END), 0) AS listen_ms
            {base} GROUP BY day""", args)}
        if days:
            span = days
        else:
            span = min(366, 1 + (days_ago(min(per_day)) if per_day else 0))
        recent = []
        for back in range(span - 1, -1, -1):
            day = today_text(-back)
            row = per_day.get(day)
            recent.append({"day": day, "watch_ms": row["watch_ms"] if row else 0,
                           "listen_ms": row["listen_ms"] if row else 0})
        return Response.record("ZuvStats", {
            "library": dict(lib), "activity": dict(act),
            "top_artists": [dict(t) for t in top], "recent_days": recent})

    # --- discover ----------------------------------------------------------------------
    @r("GET", r"/api/discover/for-you")
    def for_you(ctx):
        db = ctx.app.db
        uid = ctx.user["id"]
        genre_weight = {}
        for p in db.query("SELECT media_type, media_id, COUNT(*) AS n FROM plays WHERE user_id = ? "
                          "AND media_type = 'movie' GROUP BY media_id", (uid,)):
            m = db.one("SELECT genres FROM movies WHERE id = ?", (p["media_id"],))
            for g in jlist(m["genres"]) if m else []:
                genre_weight[g] = genre_weight.get(g, 0) + p["n"]
        total = sum(genre_weight.values()) or 1
        facets = [{"kind": "genre", "label": g, "weight": round(w / total, 3)}
                  for g, w in sorted(genre_weight.items(), key=lambda kv: (-kv[1], kv[0]))[:5]]
        top_artist = db.one("""SELECT ar.name, COUNT(*) AS n FROM plays p JOIN tracks t ON t.id = p.media_id
            JOIN albums al ON al.id = t.album_id JOIN artists ar ON ar.id = al.artist_id
            WHERE p.user_id = ? AND p.media_type = 'track' GROUP BY ar.id ORDER BY n DESC LIMIT 1""", (uid,))
        if top_artist:
            facets.append({"kind": "artist", "label": top_artist["name"], "weight": 1.0})

        def new_titles(media_type, table, kind):
            rows = db.query(f"""SELECT * FROM catalog c WHERE media_type = ? AND NOT EXISTS
                (SELECT 1 FROM {table} l WHERE l.tmdb_id = c.tmdb_id) ORDER BY rating DESC, tmdb_id LIMIT 10""",
                            (media_type,))
            return [{"kind": kind, "tmdb_id": c["tmdb_id"], "title": c["title"], "year": c["year"],
                     "rating": c["rating"], "poster": catalog_poster_url(ctx, c["poster_path"]),
                     "reason": "popular with people who like " + (jlist(c["genres"]) or ["this"])[0].lower()}
                    for c in rows]

        music = [{"kind": "album", "title": m["title"], "year": m["year"], "artist": m["artist"],
                  "poster": m["cover_url"] or None, "reason": "new release"}
                 for m in db.query("""SELECT * FROM releases r WHERE NOT EXISTS
                    (SELECT 1 FROM albums a WHERE a.mbid = r.mbid) ORDER BY year DESC, title LIMIT 10""")]
        rewatch = []
        for p in db.query("""SELECT media_type, media_id, COUNT(*) AS n, MAX(day) AS last FROM plays
                WHERE user_id = ? AND completed = 1 AND media_type = 'movie'
                GROUP BY media_id ORDER BY n DESC LIMIT 10""", (uid,)):
            m = db.one("SELECT title, folder_name FROM movies WHERE id = ?", (p["media_id"],))
            if m:
                days_since = days_ago(p["last"])
                rewatch.append({"kind": "movie", "local_id": p["media_id"], "title": m["title"],
                                "poster": movie_poster(m["folder_name"]), "times_watched": p["n"],
                                "days_since": max(0, days_since)})
        unwatched = [{"kind": "movie", "local_id": m["id"], "tmdb_id": m["tmdb_id"], "title": m["title"],
                      "year": m["year"], "rating": m["rating"], "poster": movie_poster(m["folder_name"]),
                      "reason": "in your library, not watched yet"}
                     for m in db.query("""SELECT * FROM movies m WHERE NOT EXISTS (SELECT 1 FROM plays p
                        WHERE p.user_id = ? AND p.media_type = 'movie' AND p.media_id = m.id)
                        ORDER BY rating DESC, id LIMIT 10""", (uid,))]
        unwatched += [{"kind": "show", "local_id": s["id"], "tmdb_id": s["tmdb_id"], "title": s["title"],
                       "year": s["year"], "rating": s["rating"], "poster": show_poster(s["folder_name"]),
                       "reason": "in your library, not watched yet"}
                      for s in db.query("""SELECT * FROM shows s WHERE NOT EXISTS (SELECT 1 FROM plays p
                        JOIN episodes e ON e.id = p.media_id WHERE p.user_id = ? AND p.media_type = 'episode'
                        AND e.show_id = s.id) ORDER BY rating DESC, id LIMIT 5""", (uid,))]
        return Response.record("ForYouResponse", {
            "facets": facets, "new_movies": new_titles("movie", "movies", "movie"),
            "new_shows": new_titles("tv", "shows", "show"), "new_music": music,
            "rewatch": rewatch, "unwatched": unwatched})

    @r("GET", r"/api/discover/title")
    def discover_title(ctx):
        media_type = ctx.q("type")
        if media_type not in ("movie", "tv"):
            raise HttpError(400, "type must be movie or tv")
        tmdb_id = ctx.q_int("tmdb_id", lo=0, hi=0xFFFFFFFF)
        db = ctx.app.db
        c = db.one("SELECT * FROM catalog WHERE media_type = ? AND tmdb_id = ?", (media_type, tmdb_id))
        if c is None:
            raise HttpError(404, f"no {media_type} with TMDB id {tmdb_id}")
        table = "movies" if media_type == "movie" else "shows"
        local = db.one(f"SELECT id FROM {table} WHERE tmdb_id = ? ORDER BY id LIMIT 1", (tmdb_id,))
        return Response.record("DiscoverEntry", {
            "tmdb_id": c["tmdb_id"], "media_type": c["media_type"], "local_id": local["id"] if local else None,
            "title": c["title"], "poster_path": c["poster_path"], "summary": c["overview"],
            "rating": c["rating"], "release_date": c["release_date"], "genres": jlist(c["genres"]),
            "director": c["director"], "cast_list": jlist(c["cast_names"]), "duration_ms": c["duration_ms"],
            "original_language": c["original_language"], "origin_country": c["origin_country"],
            "credits": credit_rows(db, media_type, local["id"]) if local else [],
            "is_deep_synced": bool(c["is_deep_synced"])})

    @r("GET", r"/api/discover/library-stats")
    def library_stats(ctx):
        db = ctx.app.db
        langs = db.query("""SELECT original_language AS code,
            SUM(media_type = 'movie') AS movies, SUM(media_type = 'tv') AS shows, COUNT(*) AS total
            FROM catalog GROUP BY original_language ORDER BY total DESC, code""")
        years = db.query("SELECT year, COUNT(*) AS count FROM catalog WHERE year IS NOT NULL "
                         "GROUP BY year ORDER BY year DESC")
        return Response.record("DiscoverStats", {
            "total": db.scalar("SELECT COUNT(*) FROM catalog"),
            "by_language": [dict(x) for x in langs],
            "by_year": [{"year": str(y["year"]), "count": y["count"]} for y in years]})

    # A bulk sync fills the title cache that every user's matching reads.
    @r("POST", r"/api/discover/bulk-sync", access="admin")
    def bulk_sync(ctx):
        body = ctx.json_body("BulkSyncRequest")
        if body["media_type"] not in ("movie", "tv"):
            raise HttpError(400, "media_type must be movie or tv")
        if not 1900 <= body["year"] <= 2100:
            raise HttpError(400, "year must be 1900-2100")
        langs = ["en"]
        if body["languages"] is not None:
            langs = [x.strip().lower() for x in body["languages"].split(",") if x.strip()]
            if not langs or any(not re.fullmatch(r"[a-z]{2,3}", x) for x in langs):
                raise HttpError(400, "languages must be a comma-separated list of language codes")
        titles = names.synced_titles(body["media_type"], body["year"], langs)
        return Response(200, _sync_stream(ctx.app, body, langs, titles), "text/event-stream")

    # --- match lookups and fixes -------------------------------------------------------
    @r("GET", r"/api/tmdb/search")
    def tmdb_search(ctx):
        q = (ctx.q("query") or "").strip()
        kind = ctx.q("type", "multi")
        if kind not in ("tv", "multi", "movie"):
            raise HttpError(400, "type must be tv or multi")
        if not q:
            return Response.records("TmdbSearchResult", [])
        where = "" if kind == "multi" else "AND media_type = ?"
        args = (_like(q),) if kind == "multi" else (_like(q), kind)
        rows = ctx.app.db.query(f"SELECT * FROM catalog WHERE title LIKE ? ESCAPE '\\' {where} "
                                "ORDER BY rating DESC, tmdb_id LIMIT 20", args)
        return Response.records("TmdbSearchResult", [
            {"tmdb_id": c["tmdb_id"], "title": c["title"], "year": None if c["year"] is None else str(c["year"]),
             "poster_path": c["poster_path"], "overview": c["overview"], "media_type": c["media_type"]}
            for c in rows])

    @r("GET", r"/api/musicbrainz/search")
    def mb_search(ctx):
        q = (ctx.q("query") or "").strip()
        if not q:
            return Response.records("MbSearchResult", [])
        rows = ctx.app.db.query("SELECT * FROM releases WHERE title LIKE ? ESCAPE '\\' OR artist LIKE ? "
                                "ESCAPE '\\' ORDER BY year DESC, title LIMIT 20", (_like(q), _like(q)))
        # Releases without a stored cover point at the stand-in cover-art host, as the real service's do.
        return Response.records("MbSearchResult", [
            {"mbid": m["mbid"], "title": m["title"], "artist": m["artist"], "year": m["year"],
             "kind": m["kind"], "cover_url": m["cover_url"] or f"{ctx.base_url()}/coverart/release/{m['mbid']}/front-250"}
            for m in rows])

    @r("POST", r"/api/movies/(-?\d+)/fix-match", access="admin")
    def movie_fix(ctx):
        body = ctx.json_body("TmdbMatchBody")
        mid = int(ctx.params[0])
        with ctx.app.db as c:
            if c.execute("SELECT id FROM movies WHERE id = ?", (mid,)).fetchone() is None:
                raise HttpError(404, f"movie {mid} not found")
            cat = c.execute("SELECT * FROM catalog WHERE media_type = 'movie' AND tmdb_id = ?",
                            (body["tmdb_id"],)).fetchone()
            if cat is None:
                raise HttpError(404, f"no movie with TMDB id {body['tmdb_id']}")
            # The length stays the filed file's own: the catalogue's runtime is another title's.
            c.execute("""UPDATE movies SET title = ?, year = ?, summary = ?, genres = ?, director = ?,
                cast_names = ?, rating = ?, tmdb_id = ?, original_language = ? WHERE id = ?""",
                      (cat["title"], cat["year"] or 0, cat["overview"], cat["genres"], cat["director"],
                       cat["cast_names"], cat["rating"], cat["tmdb_id"], cat["original_language"], mid))
            row = c.execute("SELECT * FROM movies WHERE id = ?", (mid,)).fetchone()
        return Response.record("MovieEntry", movie_entry(row))

    @r("POST", r"/api/shows/(-?\d+)/fix-match", access="admin")
    def show_fix(ctx):
        body = ctx.json_body("TmdbMatchBody")
        sid = int(ctx.params[0])
        with ctx.app.db as c:
            if c.execute("SELECT id FROM shows WHERE id = ?", (sid,)).fetchone() is None:
                raise HttpError(404, f"show {sid} not found")
            cat = c.execute("SELECT * FROM catalog WHERE media_type = 'tv' AND tmdb_id = ?",
                            (body["tmdb_id"],)).fetchone()
            if cat is None:
                raise HttpError(404, f"no show with TMDB id {body['tmdb_id']}")
            c.execute("UPDATE shows SET title = ?, summary = ?, rating = ?, genres = ?, tmdb_id = ?, year = ?, "
                      "original_language = ? WHERE id = ?",
                      (cat["title"], cat["overview"], cat["rating"], cat["genres"], cat["tmdb_id"], cat["year"],
                       cat["original_language"], sid))
            row = c.execute("SELECT * FROM shows WHERE id = ?", (sid,)).fetchone()
        return Response.record("ShowEntry", show_entry(row))

    @r("POST", r"/api/albums/(-?\d+)/fix-match", access="admin")
    def album_fix(ctx):
        body = ctx.json_body("MbidMatchBody")
        aid = int(ctx.params[0])
        db = ctx.app.db
        with db as c:
            if c.execute("SELECT id FROM albums WHERE id = ?", (aid,)).fetchone() is None:
                raise HttpError(404, f"album {aid} not found")
            rel = c.execute("SELECT * FROM releases WHERE mbid = ?", (body["mbid"],)).fetchone()
            if rel is None:
                raise HttpError(404, f"no release with MusicBrainz id {body['mbid']}")
            c.execute("UPDATE albums SET title = ?, year = ?, mbid = ?, genres = ?, "
                      "cover = COALESCE(cover, NULLIF(?, '')) WHERE id = ?",
                      (rel["title"], rel["year"], rel["mbid"], rel["genres"], rel["cover_url"], aid))
        return Response.record("AlbumDetail", album_detail(db, aid))

    @r("POST", r"/api/shows/(-?\d+)/refresh-episodes", access="admin")
    def refresh_episodes(ctx):
        sid = int(ctx.params[0])
        app = ctx.app
        if app.db.one("SELECT id FROM shows WHERE id = ?", (sid,)) is None:
            raise HttpError(404, f"show {sid} not found")
        updated, failed = 0, []
        for e in app.db.query("SELECT * FROM episodes WHERE show_id = ? ORDER BY season, episode", (sid,)):
            if app.media.resolve_file(f"shows/{e['folder_path']}/{e['video_file']}") is None:
                failed.append(f"S{e['season']:02d}E{e['episode']:02d} {e['title']}: video file missing")
            else:
                updated += 1
        return Response.record("RefreshEpisodesResult", {"updated": updated, "failed": failed})

    @r("POST", r"/api/movies/(-?\d+)/reassign-episode", access="admin")
    def reassign(ctx):
        body = ctx.json_body("ReassignEpisodeBody")
        return Response.record("ReassignResult", _reassign(ctx.app, int(ctx.params[0]), body))

    # --- import lookups ------------------------------------------------------------------
    @r("GET", r"/api/import/resolve")
    def import_resolve(ctx):
        link = (ctx.q("url") or "").strip()
        if link.startswith("magnet:?"):
            # The client downloads magnet links itself; the preview only names them.
            dn = (urllib.parse.parse_qs(link[len("magnet:?"):]).get("dn") or [""])[0]
            return Response.record("ImportPreview", {"source": "magnet", "video_id": None, "title": dn})
        vid = video_id_of(link)
        if vid is None:
            raise HttpError(400, "unsupported link")
        v = ctx.app.db.one("SELECT * FROM site_videos WHERE video_id = ?", (vid,))
        if v is None:
            raise HttpError(404, f"video {vid} not found")
        return Response.record("ImportPreview", {
            "source": "youtube", "video_id": v["video_id"], "title": v["title"], "channel": v["channel"],
            "description": v["description"], "thumbnail": v["media_path"], "duration": v["duration"],
            "suggest": json.loads(v["suggest"]) if v["suggest"] else None})

    @r("GET", r"/api/import/titles")
    def import_titles(ctx):
        kind = ctx.q("kind")
        q = (ctx.q("q") or "").strip()
        db = ctx.app.db
        queries = {
            "movie": ["SELECT title, year FROM movies WHERE title LIKE ? ESCAPE '\\'",
                      "SELECT title, year FROM catalog WHERE media_type = 'movie' AND title LIKE ? ESCAPE '\\'"],
            "show": ["SELECT title, year FROM shows WHERE title LIKE ? ESCAPE '\\'",
                     "SELECT title, year FROM catalog WHERE media_type = 'tv' AND title LIKE ? ESCAPE '\\'"],
            "artist": ["SELECT name AS title, NULL AS year FROM artists WHERE name LIKE ? ESCAPE '\\'",
                       "SELECT DISTINCT artist AS title, NULL AS year FROM releases WHERE artist LIKE ? ESCAPE '\\'"],
            "album": ["SELECT title, year FROM albums WHERE title LIKE ? ESCAPE '\\'",
                      "SELECT title, year FROM releases WHERE title LIKE ? ESCAPE '\\'"],
        }
        if kind not in queries:
            raise HttpError(400, "kind must be movie, show, artist or album")
        seen, out = set(), []
        if q:
            for sql in queries[kind]:
                for row in db.query(sql + " ORDER BY title COLLATE NOCASE LIMIT 10", (_like(q),)):
                    key = (row["title"], row["year"])
                    if key in seen or len(out) >= 10:
                        continue
                    seen.add(key)
                    label = f"{row['title']} ({row['year']})" if row["year"] else row["title"]
                    out.append({"label": label, "value": row["title"], "year": row["year"]})
        return Response.records("TitleSuggestion", out)


def video_id_of(link):
    try:
        u = urllib.parse.urlsplit(link)
    except ValueError:
        return None
    host = (u.hostname or "").lower()
    vid = None
    if host in ("youtube.com", "www.youtube.com", "m.youtube.com", "music.youtube.com"):
        vid = (urllib.parse.parse_qs(u.query).get("v") or [None])[0]
    elif host == "youtu.be":
        vid = u.path.lstrip("/").split("/")[0]
    if vid and re.fullmatch(r"[A-Za-z0-9_-]{11}", vid):
        return vid
    return None


def _sync_stream(app, body, langs, titles):
    """The events the client's sync log reads: "progress" per title with the running
    count over all languages, "lang_done" per language (or "skipped" when the year's
    titles of that language were all cached already), then "done" with the totals."""
    def event(name, data):
        return f"event: {name}\ndata: {json.dumps(data, ensure_ascii=False)}\n\n".encode("utf-8")

    total = sum(len(rows) for _, rows in titles)
    yield event("start", {"media_type": body["media_type"], "year": body["year"], "languages": langs,
                          "total": total})
    synced = new = had = 0
    for lang, rows in titles:
        with app.db as c:
            cached = all(c.execute("SELECT 1 FROM catalog WHERE media_type = ? AND tmdb_id = ?",
                                   (t["media_type"], t["tmdb_id"])).fetchone() for t in rows)
        if cached:
            synced += len(rows)
            had += len(rows)
            yield event("lang_done", {"language": lang, "skipped": True})
            continue
        lang_new = 0
        for t in rows:
            if app.settings["sse_delay_ms"]:
                time.sleep(app.settings["sse_delay_ms"] / 1000.0)
            with app.db as c:
                exists = c.execute("SELECT 1 FROM catalog WHERE media_type = ? AND tmdb_id = ?",
                                   (t["media_type"], t["tmdb_id"])).fetchone()
                c.execute("""INSERT OR REPLACE INTO catalog (tmdb_id, media_type, title, year, poster_path, overview,
                    rating, release_date, genres, director, cast_names, duration_ms, original_language,
                    origin_country, is_deep_synced) VALUES (:tmdb_id, :media_type, :title, :year, :poster_path,
                    :overview, :rating, :release_date, :genres, :director, :cast_names, :duration_ms,
                    :original_language, :origin_country, 1)""", t)
            if exists:
                had += 1
            else:
                new += 1
                lang_new += 1
            synced += 1
            yield event("progress", {"language": lang, "overall_synced": synced, "overall_total": total,
                                     "tmdb_id": t["tmdb_id"], "title": t["title"]})
        yield event("lang_done", {"language": lang, "new_synced": lang_new})
    yield event("done", {"new_synced": new, "already_had": had, "total": total})


def _reassign(app, movie_id, body):
    media = app.media
    with app.db as c:
        m = c.execute("SELECT * FROM movies WHERE id = ?", (movie_id,)).fetchone()
        if m is None:
            raise HttpError(404, f"movie {movie_id} not found")
        s = c.execute("SELECT * FROM shows WHERE tmdb_id = ? ORDER BY id LIMIT 1", (body["tmdb_id"],)).fetchone()
        if s is None:
            raise HttpError(404, f"no show in the library with TMDB id {body['tmdb_id']}")
        if c.execute("SELECT 1 FROM episodes WHERE show_id = ? AND season = ? AND episode = ?",
                     (s["id"], body["season"], body["episode"])).fetchone():
            raise HttpError(409, "that episode already exists")
        folder_path = f"{s['folder_name']}/S{body['season']:02d}E{body['episode']:02d}"
        src = f"movies/{m['folder_name']}"
        dst = f"shows/{folder_path}"
        alias = c.execute("SELECT target FROM media_alias WHERE folder = ?", (src,)).fetchone()
        if alias is not None:
            c.execute("DELETE FROM media_alias WHERE folder = ?", (src,))
            c.execute("INSERT OR REPLACE INTO media_alias (folder, target) VALUES (?, ?)", (dst, alias["target"]))
        else:
            src_dir, dst_dir = media.local_dir(src), media.local_dir(dst)
            os.makedirs(dst_dir, exist_ok=True)
            if os.path.isdir(src_dir):
                for name in os.listdir(src_dir):
                    target = "thumb.avif" if name == "poster.avif" else name
                    shutil.move(os.path.join(src_dir, name), os.path.join(dst_dir, target))
                os.rmdir(src_dir)
        c.execute("""INSERT INTO episodes (show_id, title, season, episode, summary, air_date, folder_path,
            video_file, subtitles, subtitle_delay_ms, duration_ms) VALUES (?, ?, ?, ?, ?, NULL, ?, ?, ?, ?, ?)""",
                  (s["id"], m["title"], body["season"], body["episode"], m["summary"], folder_path,
                   m["video_file"], m["subtitles"], m["subtitle_delay_ms"], m["duration_ms"]))
        c.execute("DELETE FROM credits WHERE media_type = 'movie' AND media_id = ?", (movie_id,))
        c.execute("DELETE FROM progress WHERE media_type = 'movie' AND media_id = ?", (movie_id,))
        c.execute("DELETE FROM plays WHERE media_type = 'movie' AND media_id = ?", (movie_id,))
        c.execute("DELETE FROM movies WHERE id = ?", (movie_id,))
    return {"show_id": s["id"], "show_title": s["title"], "season": body["season"], "episode": body["episode"],
            "episode_title": m["title"]}
