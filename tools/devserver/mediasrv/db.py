"""The server's sqlite database: library, users, tokens, activity and uploads."""

import calendar
import json
import sqlite3
import threading
import time
import unicodedata

SCHEMA = """
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY, username TEXT NOT NULL UNIQUE, pw_hash TEXT NOT NULL,
  is_admin INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, last_login TEXT);
CREATE TABLE IF NOT EXISTS tokens (
  digest TEXT PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS movies (
  id INTEGER PRIMARY KEY, title TEXT NOT NULL, year INTEGER NOT NULL, summary TEXT NOT NULL DEFAULT '',
  genres TEXT NOT NULL DEFAULT '[]', director TEXT, cast_names TEXT NOT NULL DEFAULT '[]', rating REAL,
  duration_ms INTEGER, folder_name TEXT NOT NULL UNIQUE, video_file TEXT NOT NULL,
  subtitles TEXT NOT NULL DEFAULT '[]', subtitle_delay_ms INTEGER NOT NULL DEFAULT 0,
  tmdb_id INTEGER, original_language TEXT NOT NULL DEFAULT 'en', synthetic INTEGER NOT NULL DEFAULT 0,
  added_at TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS shows (
  id INTEGER PRIMARY KEY, title TEXT NOT NULL, folder_name TEXT NOT NULL UNIQUE, tmdb_id INTEGER NOT NULL,
  summary TEXT, rating REAL, genres TEXT, year INTEGER, original_language TEXT NOT NULL DEFAULT 'en');
CREATE TABLE IF NOT EXISTS episodes (
  id INTEGER PRIMARY KEY, show_id INTEGER NOT NULL REFERENCES shows(id) ON DELETE CASCADE,
  title TEXT NOT NULL, season INTEGER NOT NULL, episode INTEGER NOT NULL, summary TEXT NOT NULL DEFAULT '',
  air_date TEXT, folder_path TEXT NOT NULL, video_file TEXT NOT NULL, subtitles TEXT NOT NULL DEFAULT '[]',
  subtitle_delay_ms INTEGER NOT NULL DEFAULT 0, duration_ms INTEGER,
  UNIQUE (show_id, season, episode));
CREATE TABLE IF NOT EXISTS artists (
  id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, mbid TEXT NOT NULL DEFAULT '', folder_name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS albums (
  id INTEGER PRIMARY KEY, artist_id INTEGER NOT NULL REFERENCES artists(id) ON DELETE CASCADE,
  title TEXT NOT NULL, year INTEGER, genres TEXT NOT NULL DEFAULT '[]', mbid TEXT NOT NULL DEFAULT '',
  folder_path TEXT NOT NULL, cover TEXT);
CREATE TABLE IF NOT EXISTS tracks (
  id INTEGER PRIMARY KEY, album_id INTEGER NOT NULL REFERENCES albums(id) ON DELETE CASCADE,
  title TEXT NOT NULL, track_number INTEGER NOT NULL, disc_number INTEGER NOT NULL DEFAULT 1,
  duration_ms INTEGER, mbid TEXT NOT NULL DEFAULT '', media_path TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS lyrics (
  track_id INTEGER PRIMARY KEY REFERENCES tracks(id) ON DELETE CASCADE,
  plain TEXT NOT NULL DEFAULT '', synced TEXT NOT NULL DEFAULT '', instrumental INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS word_times (
  track_id INTEGER PRIMARY KEY REFERENCES tracks(id) ON DELETE CASCADE,
  times TEXT NOT NULL, source TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS credits (
  id INTEGER PRIMARY KEY, media_type TEXT NOT NULL, media_id INTEGER NOT NULL, person_name TEXT NOT NULL,
  role TEXT NOT NULL, character TEXT, billing_order INTEGER NOT NULL, profile_path TEXT,
  tmdb_person_id INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS credits_media ON credits (media_type, media_id);
CREATE TABLE IF NOT EXISTS progress (
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE, media_type TEXT NOT NULL,
  media_id INTEGER NOT NULL, position_ms INTEGER NOT NULL, duration_ms INTEGER NOT NULL,
  updated_at TEXT NOT NULL, PRIMARY KEY (user_id, media_type, media_id));
CREATE TABLE IF NOT EXISTS plays (
  id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  media_type TEXT NOT NULL, media_id INTEGER NOT NULL, day TEXT NOT NULL, played_ms INTEGER NOT NULL,
  completed INTEGER NOT NULL DEFAULT 1);
CREATE TABLE IF NOT EXISTS catalog (
  tmdb_id INTEGER NOT NULL, media_type TEXT NOT NULL, title TEXT NOT NULL, year INTEGER,
  poster_path TEXT, overview TEXT NOT NULL DEFAULT '', rating REAL, release_date TEXT,
  genres TEXT NOT NULL DEFAULT '[]', director TEXT, cast_names TEXT NOT NULL DEFAULT '[]',
  duration_ms INTEGER, original_language TEXT NOT NULL DEFAULT 'en', origin_country TEXT NOT NULL DEFAULT '',
  is_deep_synced INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (media_type, tmdb_id));
CREATE TABLE IF NOT EXISTS releases (
  mbid TEXT PRIMARY KEY, title TEXT NOT NULL, artist TEXT NOT NULL, year INTEGER,
  kind TEXT NOT NULL DEFAULT 'album', cover_url TEXT NOT NULL DEFAULT '', genres TEXT NOT NULL DEFAULT '[]');
CREATE TABLE IF NOT EXISTS site_videos (
  video_id TEXT PRIMARY KEY, title TEXT NOT NULL, channel TEXT, description TEXT, duration TEXT,
  media_path TEXT, suggest TEXT);
CREATE TABLE IF NOT EXISTS media_alias (folder TEXT PRIMARY KEY, target TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS upload_parts (
  user_id INTEGER NOT NULL, filename TEXT NOT NULL, received INTEGER NOT NULL, updated_at TEXT NOT NULL,
  PRIMARY KEY (user_id, filename));
"""


def now_text():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


def today_text(offset_days=0):
    return time.strftime("%Y-%m-%d", time.gmtime(time.time() + offset_days * 86400))


def days_ago(day):
    """Whole days from a "YYYY-MM-DD" day (UTC) to today."""
    then = calendar.timegm(time.strptime(day, "%Y-%m-%d")) // 86400
    return int(time.time() // 86400 - then)


def jlist(text):
    return json.loads(text) if text else []


def fold(text):
    """Text as a search compares it: without case and without accents ("Amélie" reads "amelie")."""
    if text is None:
        return None
    decomposed = unicodedata.normalize("NFKD", str(text))
    return "".join(c for c in decomposed if not unicodedata.combining(c)).casefold()


class Database:
    """One connection shared by all request threads behind one lock.

    `with db as c:` runs a transaction; reads use the same path so that no
    reader sees half of a write.
    """

    def __init__(self, path):
        self.path = path
        self.lock = threading.RLock()
        self.conn = sqlite3.connect(path, check_same_thread=False, isolation_level=None)
        self.conn.row_factory = sqlite3.Row
        self.conn.execute("PRAGMA journal_mode=WAL")
        self.conn.execute("PRAGMA synchronous=NORMAL")
        self.conn.execute("PRAGMA foreign_keys=ON")
        self.conn.create_function("fold", 1, fold, deterministic=True)
        self.conn.executescript(SCHEMA)
        self.generation = 0  # bumped by every write; replies may be cached per generation
        self._depth = 0

    def __enter__(self):
        self.lock.acquire()
        if self._depth == 0:
            self.conn.execute("BEGIN")
        self._depth += 1
        return self.conn

    def __exit__(self, exc_type, exc, tb):
        self._depth -= 1
        try:
            if self._depth == 0:
                if exc_type is None:
                    self.conn.execute("COMMIT")
                    self.generation += 1
                else:
                    self.conn.execute("ROLLBACK")
        finally:
            self.lock.release()
        return False

    def query(self, sql, args=()):
        with self.lock:
            return self.conn.execute(sql, args).fetchall()

    def one(self, sql, args=()):
        with self.lock:
            return self.conn.execute(sql, args).fetchone()

    def scalar(self, sql, args=()):
        row = self.one(sql, args)
        return None if row is None else row[0]

    def get_meta(self, key):
        return self.scalar("SELECT value FROM meta WHERE key = ?", (key,))

    def set_meta(self, key, value):
        with self as c:
            c.execute("INSERT INTO meta (key, value) VALUES (?, ?) "
                      "ON CONFLICT(key) DO UPDATE SET value = excluded.value", (key, value))

    def close(self):
        with self.lock:
            self.conn.close()
