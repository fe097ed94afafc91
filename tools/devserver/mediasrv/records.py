"""Wire shapes of every reply record and request body.

Each record is a list of (key, type, presence) in declaration order. Replies
are built through `shape`, which orders the keys, writes null for optional
fields without a value and refuses a value of the wrong type, so a handler
cannot send a reply the client would reject.

Presence: "R" required (never null), "O" optional (null when no value),
"D" has a default on the reading side (always written, never null).
Types: "str", "bool", "u16", "u32", "u64", "i64", "f32", "any",
("list", T) and ("rec", Name).
"""

R, O, D = "R", "O", "D"
STRS = ("list", "str")
WORD_TIMES = ("list", ("list", "u64"))


def _rec(name):
    return ("rec", name)


def _list(t):
    return ("list", t)


ALBUM_ENTRY = [
    ("id", "i64", R), ("artist_id", "i64", R), ("artist", "str", R), ("title", "str", R),
    ("year", "u16", O), ("genres", STRS, R), ("mbid", "str", R), ("folder_path", "str", R),
    ("cover", "str", O), ("track_count", "i64", R),
]

RECORDS = {
    # library
    "MovieEntry": [
        ("id", "i64", R), ("title", "str", R), ("year", "u16", R), ("summary", "str", R),
        ("genres", STRS, R), ("director", "str", O), ("cast", STRS, R), ("rating", "f32", O),
        ("duration_ms", "u64", O), ("folder_name", "str", R), ("video_file", "str", R),
        ("subtitles", STRS, R), ("subtitle_delay_ms", "i64", R),
    ],
    "ShowEntry": [
        ("id", "i64", R), ("title", "str", R), ("folder_name", "str", R), ("tmdb_id", "u32", R),
        ("summary", "str", O), ("rating", "f32", O), ("genres", STRS, O),
    ],
    "EpisodeEntry": [
        ("id", "i64", R), ("show_id", "i64", R), ("title", "str", R), ("season", "u32", R),
        ("episode", "u32", R), ("summary", "str", R), ("air_date", "str", O),
        ("folder_path", "str", R), ("video_file", "str", R), ("subtitles", STRS, R),
        ("subtitle_delay_ms", "i64", R),
    ],
    "RefreshEpisodesResult": [("updated", "u64", R), ("failed", STRS, R)],
    "ArtistEntry": [
        ("id", "i64", R), ("name", "str", R), ("mbid", "str", R), ("folder_name", "str", R),
        ("album_count", "i64", R),
    ],
    "AlbumEntry": ALBUM_ENTRY,
    "AlbumDetail": ALBUM_ENTRY + [("tracks", _list(_rec("TrackEntry")), R)],
    "TrackEntry": [
        ("id", "i64", R), ("album_id", "i64", R), ("title", "str", R), ("track_number", "u32", R),
        ("disc_number", "u32", R), ("duration_ms", "u64", O), ("mbid", "str", R),
        ("media_path", "str", R),
    ],
    # discover
    "ForYouResponse": [
        ("facets", _list(_rec("TasteFacet")), R), ("new_movies", _list(_rec("ForYouPick")), R),
        ("new_shows", _list(_rec("ForYouPick")), R), ("new_music", _list(_rec("ForYouPick")), R),
        ("rewatch", _list(_rec("RewatchPick")), R), ("unwatched", _list(_rec("ForYouPick")), R),
    ],
    "TasteFacet": [("kind", "str", R), ("label", "str", R), ("weight", "f32", R)],
    "ForYouPick": [
        ("kind", "str", R), ("local_id", "i64", O), ("tmdb_id", "u32", O), ("title", "str", R),
        ("year", "u16", O), ("rating", "f32", O), ("poster", "str", O), ("artist", "str", O),
        ("reason", "str", R),
    ],
    "RewatchPick": [
        ("kind", "str", R), ("local_id", "i64", R), ("title", "str", R), ("poster", "str", O),
        ("times_watched", "u32", R), ("days_since", "u32", R),
    ],
    "DiscoverStats": [
        ("total", "i64", R), ("by_language", _list(_rec("DiscoverLangStat")), D),
        ("by_year", _list(_rec("DiscoverYearStat")), D),
    ],
    "DiscoverLangStat": [("code", "str", R), ("movies", "i64", R), ("shows", "i64", R), ("total", "i64", R)],
    "DiscoverYearStat": [("year", "str", R), ("count", "i64", R)],
    "DiscoverEntry": [
        ("tmdb_id", "u32", R), ("media_type", "str", R), ("local_id", "i64", O), ("title", "str", R),
        ("poster_path", "str", O), ("summary", "str", R), ("rating", "f32", O),
        ("release_date", "str", O), ("genres", STRS, D), ("director", "str", O),
        ("cast_list", STRS, D), ("duration_ms", "u64", O), ("original_language", "str", D),
        ("origin_country", "str", D), ("credits", _list(_rec("CreditEntry")), D),
        ("is_deep_synced", "bool", D),
    ],
    # import and match lookups
    "ImportPreview": [
        ("source", "str", R), ("video_id", "str", O), ("title", "str", R), ("channel", "str", O),
        ("description", "str", O), ("thumbnail", "str", O), ("duration", "str", O),
        ("suggest", _rec("YouTubeSuggest"), O),
    ],
    "YouTubeSuggest": [
        ("kind", "str", O), ("title", "str", R), ("year", "u16", O), ("artist", "str", O),
        ("album", "str", O), ("show", "str", O), ("season", "u16", O), ("episode", "u16", O),
    ],
    "TitleSuggestion": [("label", "str", R), ("value", "str", R), ("year", "u16", O)],
    "TmdbSearchResult": [
        ("tmdb_id", "u32", R), ("title", "str", R), ("year", "str", O), ("poster_path", "str", O),
        ("overview", "str", D), ("media_type", "str", O),
    ],
    "MbSearchResult": [
        ("mbid", "str", R), ("title", "str", R), ("artist", "str", R), ("year", "u16", O),
        ("kind", "str", D), ("cover_url", "str", D),
    ],
    "ReassignResult": [
        ("show_id", "i64", R), ("show_title", "str", R), ("season", "u32", R), ("episode", "u32", R),
        ("episode_title", "str", R),
    ],
    # statistics
    "ZuvStats": [
        ("library", _rec("LibraryTotals"), R), ("activity", _rec("ActivityTotals"), R),
        ("top_artists", _list(_rec("ArtistListen")), D), ("recent_days", _list(_rec("DayActivity")), D),
    ],
    "LibraryTotals": [(k, "i64", R) for k in
                      ("movies", "shows", "episodes", "artists", "albums", "tracks", "movie_ms", "music_ms")],
    "ActivityTotals": [(k, "i64", R) for k in ("watch_ms", "listen_ms", "plays", "active_days")],
    "ArtistListen": [("name", "str", R), ("plays", "i64", R), ("listen_ms", "i64", R)],
    "DayActivity": [("day", "str", R), ("watch_ms", "i64", R), ("listen_ms", "i64", R)],
    # people, search, administration
    "MeResponse": [("username", "str", R), ("is_admin", "bool", R)],
    "UserEntry": [
        ("id", "i64", R), ("username", "str", R), ("created_at", "str", R), ("last_login", "str", O),
        ("is_admin", "bool", R),
    ],
    "AdminMediaList": [
        ("movies", _list(_rec("AdminMediaEntry")), R), ("shows", _list(_rec("AdminMediaEntry")), R),
    ],
    "AdminMediaEntry": [
        ("id", "i64", R), ("title", "str", R), ("year", "u16", O), ("folder_name", "str", R),
        ("type", "str", R),
    ],
    "LibrarySearchHit": [
        ("media_type", "str", R), ("kind", "str", R), ("id", "i64", R), ("title", "str", R),
        ("release_date", "str", R), ("poster_path", "str", R), ("artist", "str", D),
    ],
    "PersonResult": [("name", "str", R), ("profile_path", "str", O), ("titles", _list(_rec("PersonTitle")), R)],
    "PersonTitle": [
        ("id", "i64", R), ("title", "str", R), ("year", "str", R), ("media_type", "str", R),
        ("role", "str", R), ("character", "str", R), ("poster_path", "str", O),
        ("folder_name", "str", O), ("rating", "f32", O),
    ],
    "CreditEntry": [
        ("person_name", "str", R), ("role", "str", R), ("character", "str", O),
        ("billing_order", "u32", R), ("profile_path", "str", O), ("tmdb_person_id", "u32", D),
    ],
    # lyrics and progress
    "TrackLyrics": [
        ("plain", "str", D), ("synced", "str", D), ("instrumental", "bool", D),
        ("word_times", WORD_TIMES, O),
    ],
    "ContinueWatchingItem": [
        ("media_type", "str", R), ("media_id", "i64", R), ("title", "str", R),
        ("folder_name", "str", O), ("show_id", "i64", O), ("show_title", "str", O),
        ("season", "i64", O), ("episode", "i64", O), ("position_ms", "i64", R),
        ("duration_ms", "i64", R), ("progress_percent", "i64", R), ("updated_at", "str", R),
    ],
    "LoginResponse": [("token", "str", R)],
    # request bodies
    "LoginRequest": [("username", "str", R), ("password", "str", R)],
    "RegisterRequest": [("username", "str", R), ("password", "str", R)],
    "UpdateUserRequest": [("username", "str", O), ("password", "str", O), ("is_admin", "bool", O)],
    "BulkSyncRequest": [("media_type", "str", R), ("year", "u32", R), ("languages", "str", O)],
    "WordTimesBody": [("times", WORD_TIMES, R), ("source", "str", R)],
    "TmdbMatchBody": [("tmdb_id", "u32", R)],
    "MbidMatchBody": [("mbid", "str", R)],
    "ReassignEpisodeBody": [("tmdb_id", "u32", R), ("season", "u32", R), ("episode", "u32", R)],
}

# Records that the reading side accepts only as a JSON object.
OBJECT_ONLY = {"AlbumDetail"}

_INT_RANGES = {
    "u16": (0, 0xFFFF), "u32": (0, 0xFFFFFFFF), "u64": (0, 2**64 - 1), "i64": (-(2**63), 2**63 - 1),
}


class ShapeError(ValueError):
    pass


def check_value(t, v, where):
    """Raises ShapeError unless v has wire type t."""
    if isinstance(t, tuple):
        if t[0] == "list":
            if not isinstance(v, list):
                raise ShapeError(f"{where}: expected a list")
            for i, e in enumerate(v):
                check_value(t[1], e, f"{where}[{i}]")
            return
        check_record(t[1], v, where)
        return
    if t == "any":
        return
    if t == "str":
        ok = isinstance(v, str)
    elif t == "bool":
        ok = isinstance(v, bool)
    elif t == "f32":
        ok = isinstance(v, (int, float)) and not isinstance(v, bool)
    else:
        lo, hi = _INT_RANGES[t]
        ok = isinstance(v, int) and not isinstance(v, bool) and lo <= v <= hi
    if not ok:
        raise ShapeError(f"{where}: {v!r} is not a {t}")


def check_record(name, value, where=None):
    """Checks a dict against a record: every key known, required keys present."""
    where = where or name
    if not isinstance(value, dict):
        raise ShapeError(f"{where}: expected an object for {name}")
    fields = RECORDS[name]
    known = {k for k, _, _ in fields}
    for k in value:
        if k not in known:
            raise ShapeError(f"{where}: unknown key {k!r} for {name}")
    for key, t, presence in fields:
        if key not in value or value[key] is None:
            if presence == O:
                continue
            raise ShapeError(f"{where}: {name}.{key} is missing")
        check_value(t, value[key], f"{where}.{key}")


def shape(name, values):
    """Builds a reply record: keys in declaration order, nested records shaped too."""
    out = {}
    for key, t, presence in RECORDS[name]:
        v = values.get(key)
        if v is None:
            if presence == R:
                raise ShapeError(f"{name}.{key} has no value")
            out[key] = None if presence == O else _default(t)
            continue
        out[key] = _shape_value(t, v)
    check_record(name, out)
    return out


def _default(t):
    if isinstance(t, tuple):
        return [] if t[0] == "list" else None
    return {"str": "", "bool": False}.get(t, 0)


def _shape_value(t, v):
    if isinstance(t, tuple):
        if t[0] == "list":
            return [_shape_value(t[1], e) for e in v]
        return v if _is_shaped(t[1], v) else shape(t[1], v)
    return v


def _is_shaped(name, v):
    return isinstance(v, dict) and list(v.keys()) == [k for k, _, _ in RECORDS[name]]


def shape_list(name, rows):
    return [shape(name, r) for r in rows]


def read_body(name, value):
    """Validates a decoded request body; returns a dict with every declared key."""
    if not isinstance(value, dict):
        raise ShapeError(f"expected a JSON object ({name})")
    out = {}
    for key, t, presence in RECORDS[name]:
        v = value.get(key)
        if v is None:
            if presence == R:
                raise ShapeError(f"missing field `{key}`")
            out[key] = None
            continue
        check_value(t, v, key)
        out[key] = v
    return out
