"""What a new server holds: the title cache, the demo library built from the
bootstrap's generated media, and a large synthetic library for load tests."""

import json
import os
import re
import shutil

from . import names
from .probe import duration_ms, ogg_duration_ms  # noqa: F401 (the demo media tests read ogg_duration_ms here)
from .db import now_text, today_text

DEMO_STAMP = "demo-media 3"

CATALOG_SQL = """INSERT OR IGNORE INTO catalog (tmdb_id, media_type, title, year, poster_path, overview, rating,
    release_date, genres, director, cast_names, duration_ms, original_language, origin_country)
    VALUES (:tmdb_id, :media_type, :title, :year, :poster_path, :overview, :rating, :release_date, :genres,
    :director, :cast_names, :duration_ms, :original_language, :origin_country)"""

DEMO_MOVIES = [
    dict(folder="Harbor Lights (2019)", ext="mkv", title="Harbor Lights", year=2019, tmdb_id=900001,
         genres=["Drama", "Mystery"], director="Mara Lindqvist", rating=7.4, duration_ms=3000, lang="en",
         summary="A lighthouse keeper finds a signal in the fog that nobody else can hear.",
         cast=[("Tomas Okafor", "Keeper"), ("Ines Duarte", "Harbor Master"), ("Kenji Arakawa", "Radio Operator")]),
    dict(folder="Up & Away (2020)", ext="mp4", title="Up & Away", year=2020, tmdb_id=900002,
         genres=["Comedy", "Animation"], director="Daniel Mercer", rating=6.8, duration_ms=2000, lang="en",
         summary="Two balloonists race across a country that keeps moving its borders.",
         cast=[("Priya Raman", "Pilot"), ("Lukas Brenner", "Navigator")]),
    dict(folder="Amélie Street (2001)", ext="mkv", title="Amélie Street", year=2001, tmdb_id=900003,
         genres=["Romance", "Comedy"], director="Sofia Marchetti", rating=8.1, duration_ms=4000, lang="fr",
         summary="A street of small shops conspires to bring two strangers together.",
         cast=[("Elena Vasquez", "Baker"), ("Tomas Okafor", "Postman"), ("Amara Nwosu", "Florist")]),
]
DEMO_SHOW = dict(folder="Night Shift", title="Night Shift", tmdb_id=900101, year=2021, rating=7.9,
                 genres=["Drama", "Thriller"], summary="A hospital at night, one shift per episode.",
                 cast=[("Yara Haddad", "Dr. Reyes"), ("Jonah Whitfield", "Nurse Cole")],
                 episodes=[(1, 1, "Clocking In", "2021-03-01"), (1, 2, "The Long Hour", "2021-03-08"),
                           (2, 1, "New Rota", "2022-04-02")])
DEMO_MUSIC = [
    dict(artist="The Test Voices", mbid="11111111-2222-4333-8444-000000000001", album="Spoken Words", year=2022,
         album_mbid="11111111-2222-4333-8444-000000000101", genres=["Spoken Word"],
         tracks=["01 First Light", "02 Counting Home", "03 Last Train"], word_times_for=["01 First Light"]),
    dict(artist="Signal Choir", mbid="11111111-2222-4333-8444-000000000002", album="Tones", year=2018,
         album_mbid="11111111-2222-4333-8444-000000000102", genres=["Ambient"],
         tracks=["01 Low Hum", "02 Rising"], instrumental=["01 Low Hum"]),
]


def seed_base(db):
    """Title cache, release list and video-site entries of a new server."""
    with db as c:
        c.executemany(CATALOG_SQL, names.base_catalog())
        c.executemany("INSERT OR IGNORE INTO releases (mbid, title, artist, year, kind, cover_url, genres) "
                      "VALUES (:mbid, :title, :artist, :year, :kind, :cover_url, :genres)", names.base_releases())
        for vid, title, channel, duration, thumb, suggest in [
            ("zuvDemo0001", "Harbor Lights - Official Trailer", "Demo Pictures", "0:03",
             "movies/Harbor Lights (2019)/poster.avif", {"kind": "movie", "title": "Harbor Lights", "year": 2019}),
            ("zuvDemo0002", "The Test Voices - First Light (Lyric Video)", "The Test Voices", "0:09",
             "music/The Test Voices/Spoken Words (2022)/cover.avif",
             {"kind": "music", "title": "First Light", "artist": "The Test Voices", "album": "Spoken Words"}),
            ("zuvDemo0003", "Night Shift S02E02 - Handover", "Night Shift Official", "0:02",
             "shows/Night Shift/poster.avif",
             {"kind": "episode", "title": "Handover", "show": "Night Shift", "season": 2, "episode": 2}),
        ]:
            c.execute("INSERT OR IGNORE INTO site_videos (video_id, title, channel, description, duration, "
                      "media_path, suggest) VALUES (?, ?, ?, ?, ?, ?, ?)",
                      (vid, title, channel, f"{title}, uploaded by {channel}.", duration, thumb,
                       json.dumps(suggest)))
    db.set_meta("seeded", now_text())


def _lrc_lines(text):
    return [re.sub(r"^(\[[0-9:.]+\])+", "", line).strip() for line in text.splitlines() if line.strip()]


def seed_demo(db, media_root, demo_dir):
    """Copies the generated demo media into the media area and files them in the library."""
    stamp = os.path.join(demo_dir, ".stamp")
    if not os.path.isfile(stamp):
        raise SystemExit(f"devserver: no demo library in {demo_dir}; run ./tools/bootstrap.sh first")
    with open(stamp, encoding="utf-8") as f:
        version = f.read().strip()
    if version != DEMO_STAMP:
        raise SystemExit(f"devserver: the demo library in {demo_dir} is '{version}', not '{DEMO_STAMP}'; "
                         "run ./tools/bootstrap.sh again")
    for top in ("movies", "shows", "music"):
        shutil.copytree(os.path.join(demo_dir, top), os.path.join(media_root, top), dirs_exist_ok=True)
    admin = db.scalar("SELECT id FROM users WHERE is_admin = 1 ORDER BY id LIMIT 1")
    with db as c:
        movie_ids = {}
        for m in DEMO_MOVIES:
            video = f"{m['folder']}.{m['ext']}"
            length = duration_ms(os.path.join(media_root, "movies", m["folder"], video)) or m["duration_ms"]
            mid = c.execute(
                """INSERT INTO movies (title, year, summary, genres, director, cast_names, rating, duration_ms,
                folder_name, video_file, subtitles, subtitle_delay_ms, tmdb_id, original_language, added_at)
                VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?)""",
                (m["title"], m["year"], m["summary"], json.dumps(m["genres"]), m["director"],
                 json.dumps([n for n, _ in m["cast"]]), m["rating"], length, m["folder"], video,
                 json.dumps([f"{m['folder']}.en.vtt"]), m["tmdb_id"], m["lang"], now_text())).lastrowid
            movie_ids[m["folder"]] = mid
            c.execute("INSERT INTO credits (media_type, media_id, person_name, role, character, billing_order, "
                      "profile_path, tmdb_person_id) VALUES ('movie', ?, ?, 'director', NULL, 0, NULL, ?)",
                      (mid, m["director"], 700000 + mid))
            for k, (person, character) in enumerate(m["cast"], 1):
                c.execute("INSERT INTO credits (media_type, media_id, person_name, role, character, "
                          "billing_order, profile_path, tmdb_person_id) VALUES ('movie', ?, ?, 'actor', ?, ?, ?, ?)",
                          (mid, person, character, k, f"/person{k}.avif" if k == 1 else None,
                           710000 + names.PEOPLE.index(person)))
            row = names.catalog_row("movie", m["tmdb_id"], m["title"], m["year"], m["lang"], mid)
            row.update(overview=m["summary"], rating=m["rating"], genres=json.dumps(m["genres"]),
                       director=m["director"], cast_names=json.dumps([n for n, _ in m["cast"]]),
                       duration_ms=length)
            c.execute(CATALOG_SQL, row)
        s = DEMO_SHOW
        sid = c.execute("INSERT INTO shows (title, folder_name, tmdb_id, summary, rating, genres, year) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?)",
                        (s["title"], s["folder"], s["tmdb_id"], s["summary"], s["rating"], json.dumps(s["genres"]),
                         s["year"])).lastrowid
        row = names.catalog_row("tv", s["tmdb_id"], s["title"], s["year"], "en", sid)
        row.update(overview=s["summary"], rating=s["rating"], genres=json.dumps(s["genres"]))
        c.execute(CATALOG_SQL, row)
        for k, (person, character) in enumerate(s["cast"], 1):
            c.execute("INSERT INTO credits (media_type, media_id, person_name, role, character, billing_order, "
                      "tmdb_person_id) VALUES ('tv', ?, ?, 'actor', ?, ?, ?)",
                      (sid, person, character, k, 710000 + names.PEOPLE.index(person)))
        episode_ids = []
        for season, ep, title, air in s["episodes"]:
            code = f"S{season:02d}E{ep:02d}"
            episode_ids.append(c.execute(
                """INSERT INTO episodes (show_id, title, season, episode, summary, air_date, folder_path, video_file,
                subtitles, subtitle_delay_ms, duration_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?)""",
                (sid, title, season, ep, f"{title}: another night on the ward.", air, f"{s['folder']}/{code}",
                 f"{s['folder']} {code}.mkv", json.dumps([f"{s['folder']} {code}.en.vtt"]),
                 duration_ms(os.path.join(media_root, "shows", s["folder"], code, f"{s['folder']} {code}.mkv"))
                 or 2000)).lastrowid)
        track_ids = []
        for a in DEMO_MUSIC:
            aid = c.execute("INSERT INTO artists (name, mbid, folder_name) VALUES (?, ?, ?)",
                            (a["artist"], a["mbid"], a["artist"])).lastrowid
            folder = f"{a['artist']}/{a['album']} ({a['year']})"
            alid = c.execute("INSERT INTO albums (artist_id, title, year, genres, mbid, folder_path, cover) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?)",
                             (aid, a["album"], a["year"], json.dumps(a["genres"]), a["album_mbid"], folder,
                              f"music/{folder}/cover.avif")).lastrowid
            c.execute("INSERT OR IGNORE INTO releases (mbid, title, artist, year, kind, cover_url, genres) "
                      "VALUES (?, ?, ?, ?, 'album', '', ?)",
                      (a["album_mbid"], a["album"], a["artist"], a["year"], json.dumps(a["genres"])))
            for stem in a["tracks"]:
                number, title = stem.split(" ", 1)
                media_path = f"music/{folder}/{stem}.ogg"
                tid = c.execute(
                    "INSERT INTO tracks (album_id, title, track_number, disc_number, duration_ms, mbid, media_path) "
                    "VALUES (?, ?, ?, 1, ?, ?, ?)",
                    (alid, title, int(number), duration_ms(os.path.join(media_root, *media_path.split("/"))),
                     f"{a['album_mbid'][:-3]}{int(number):03d}", media_path)).lastrowid
                track_ids.append(tid)
                lrc = os.path.join(media_root, "music", folder, f"{stem}.lrc")
                if os.path.isfile(lrc):
                    with open(lrc, encoding="utf-8") as f:
                        synced = f.read()
                    c.execute("INSERT INTO lyrics (track_id, plain, synced, instrumental) VALUES (?, ?, ?, 0)",
                              (tid, "\n".join(_lrc_lines(synced)), synced))
                elif stem in a.get("instrumental", []):
                    c.execute("INSERT INTO lyrics (track_id, instrumental) VALUES (?, 1)", (tid,))
                words = os.path.join(media_root, "music", folder, f"{stem}.words.json")
                if stem in a.get("word_times_for", []) and os.path.isfile(words):
                    with open(words, encoding="utf-8") as f:
                        c.execute("INSERT INTO word_times (track_id, times, source, updated_at) VALUES (?, ?, ?, ?)",
                                  (tid, json.dumps(json.load(f)), "manual-v1", now_text()))
        if admin is not None:
            harbor = movie_ids["Harbor Lights (2019)"]
            amelie = movie_ids["Amélie Street (2001)"]
            c.execute("INSERT OR REPLACE INTO progress VALUES (?, 'movie', ?, 1200, 3000, ?)",
                      (admin, harbor, now_text()))
            c.execute("INSERT OR REPLACE INTO progress VALUES (?, 'episode', ?, 500, 2000, ?)",
                      (admin, episode_ids[1], now_text()))
            plays = [("movie", harbor, -9, 3000), ("movie", harbor, -2, 3000), ("movie", amelie, -5, 4000),
                     ("episode", episode_ids[0], -4, 2000), ("episode", episode_ids[1], -1, 500)]
            plays += [("track", t, -(k % 6), 9000) for k, t in enumerate(track_ids * 2)]
            c.executemany("INSERT INTO plays (user_id, media_type, media_id, day, played_ms, completed) "
                          "VALUES (?, ?, ?, ?, ?, ?)",
                          [(admin, kind, mid, today_text(day), ms, int(ms >= 2000)) for kind, mid, day, ms in plays])
    db.set_meta("demo", DEMO_STAMP)


DURATIONS_STAMP = "probed 1"


def probe_durations(db, media, measured=False):
    """Once per data folder: every filed file gets its own length, which older
    versions left out for uploads and let a fix match replace."""
    if db.get_meta("durations") == DURATIONS_STAMP:
        return
    if measured:
        db.set_meta("durations", DURATIONS_STAMP)
        return
    tables = [("movies", "SELECT id, 'movies/' || folder_name || '/' || video_file AS rel FROM movies "
                         "WHERE synthetic = 0"),
              ("episodes", "SELECT id, 'shows/' || folder_path || '/' || video_file AS rel FROM episodes"),
              ("tracks", "SELECT id, media_path AS rel FROM tracks")]
    for table, sql in tables:
        for row in db.query(sql):
            path = media.resolve_file(row["rel"])
            length = duration_ms(path) if path else None
            if length is not None:
                with db as c:
                    c.execute(f"UPDATE {table} SET duration_ms = ? WHERE id = ?", (length, row["id"]))
    db.set_meta("durations", DURATIONS_STAMP)


def seed_synthetic(db, count):
    """Adds movies until `count` synthetic ones exist; their folders borrow the demo movies' files."""
    have = db.scalar("SELECT COUNT(*) FROM movies WHERE synthetic = 1")
    if have >= count:
        return
    sources = db.query("SELECT folder_name, video_file, subtitles, duration_ms FROM movies "
                       "WHERE synthetic = 0 ORDER BY id")
    rows, aliases = [], []
    for i in range(have + 1, count + 1):
        folder = f"Synthetic Movie {i:05d}"
        src = sources[i % len(sources)] if sources else None
        year = 1950 + i % 75
        rows.append((f"Synthetic Movie {i:05d}", year, f"Synthetic title number {i}.",
                     json.dumps([names.GENRES[i % len(names.GENRES)]]), names.PEOPLE[i % len(names.PEOPLE)],
                     json.dumps([names.PEOPLE[(i + k) % len(names.PEOPLE)] for k in range(1, 4)]),
                     round(4.0 + (i * 37 % 60) / 10.0, 1), src["duration_ms"] if src else 60000, folder,
                     src["video_file"] if src else "movie.mkv", src["subtitles"] if src else "[]",
                     4_000_000 + i, now_text()))
        if src is not None:
            aliases.append((f"movies/{folder}", f"movies/{src['folder_name']}"))
    with db as c:
        c.executemany("""INSERT INTO movies (title, year, summary, genres, director, cast_names, rating, duration_ms,
            folder_name, video_file, subtitles, tmdb_id, added_at, synthetic)
            VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)""", rows)
        c.executemany("INSERT OR REPLACE INTO media_alias (folder, target) VALUES (?, ?)", aliases)


SYNTHETIC_ARTIST = "Synthetic Artist"


def seed_synthetic_albums(db, count):
    """Adds albums until the synthetic artist has `count`: rows only, no tracks and no cover. One year for all, so
    they list in the order of their numbers."""
    with db as c:
        row = c.execute("SELECT id FROM artists WHERE name = ?", (SYNTHETIC_ARTIST,)).fetchone()
        artist_id = row["id"] if row else c.execute(
            "INSERT INTO artists (name, mbid, folder_name) VALUES (?, '', ?)",
            (SYNTHETIC_ARTIST, SYNTHETIC_ARTIST)).lastrowid
        have = c.execute("SELECT COUNT(*) FROM albums WHERE artist_id = ?", (artist_id,)).fetchone()[0]
        rows = [(artist_id, f"Album {i:05d}", 2000, json.dumps([names.GENRES[i % len(names.GENRES)]]),
                 f"{SYNTHETIC_ARTIST}/Album {i:05d}") for i in range(have + 1, count + 1)]
        c.executemany("INSERT INTO albums (artist_id, title, year, genres, folder_path) VALUES (?, ?, ?, ?, ?)", rows)
