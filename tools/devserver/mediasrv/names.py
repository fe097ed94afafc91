"""Deterministic made-up titles, people and releases for the server's title cache."""

import json

ADJECTIVES = ["Silent", "Crimson", "Hidden", "Last", "Golden", "Broken", "Electric", "Quiet", "Northern",
              "Wild", "Paper", "Glass", "Midnight", "Hollow", "Bright", "Distant", "Iron", "Velvet"]
NOUNS = ["Harbor", "Signal", "Garden", "Frontier", "Orchard", "Lantern", "Kingdom", "River", "Station",
         "Archive", "Horizon", "Engine", "Meadow", "Canyon", "Mirror", "Comet", "Bridge", "Summer"]
GENRES = ["Drama", "Comedy", "Thriller", "Science Fiction", "Documentary", "Animation", "Romance", "Mystery"]
PEOPLE = ["Mara Lindqvist", "Tomas Okafor", "Ines Duarte", "Kenji Arakawa", "Priya Raman", "Lukas Brenner",
          "Sofia Marchetti", "Daniel Mercer", "Amara Nwosu", "Elena Vasquez", "Jonah Whitfield", "Yara Haddad"]
COUNTRIES = {"en": "US", "fr": "FR", "de": "DE", "ja": "JP", "es": "ES", "it": "IT", "ko": "KR", "hi": "IN"}


def _pick(seq, n):
    return seq[n % len(seq)]


def title_for(n):
    return f"The {_pick(ADJECTIVES, n)} {_pick(NOUNS, n // len(ADJECTIVES) + n)}"


def catalog_row(media_type, tmdb_id, title, year, lang, n):
    genres = [_pick(GENRES, n), _pick(GENRES, n + 3)]
    cast = [_pick(PEOPLE, n + k) for k in range(3)]
    return {
        "tmdb_id": tmdb_id, "media_type": media_type, "title": title, "year": year,
        "poster_path": f"/p{tmdb_id}.avif", "overview": f"{title} is a {genres[0].lower()} from {year}.",
        "rating": round(5.0 + (n * 37 % 45) / 10.0, 1), "release_date": f"{year}-{1 + n % 12:02d}-{1 + n % 28:02d}",
        "genres": json.dumps(genres), "director": _pick(PEOPLE, n + 5) if media_type == "movie" else None,
        "cast_names": json.dumps(cast), "duration_ms": (80 + n % 60) * 60000 if media_type == "movie" else None,
        "original_language": lang, "origin_country": COUNTRIES.get(lang, ""),
    }


def synced_titles(media_type, year, langs):
    """The titles a bulk sync of one year brings in, per language: (language, four rows)."""
    out = []
    for li, lang in enumerate(langs[:8]):
        rows = []
        for i in range(4):
            n = year * 31 + li * 7 + i + (500 if media_type == "tv" else 0)
            tmdb_id = 3_000_000 + (year - 1900) * 1000 + (500 if media_type == "tv" else 0) + li * 10 + i
            title = title_for(n) + (" (Series)" if media_type == "tv" else "")
            rows.append(catalog_row(media_type, tmdb_id, title, year, lang, n))
        out.append((lang, rows))
    return out


def base_catalog():
    """The title cache a new server starts with."""
    rows = []
    langs = ["en", "en", "fr", "de", "ja", "es"]
    for i in range(30):
        year = 1995 + (i * 7) % 30
        rows.append(catalog_row("movie", 1_000_000 + i, title_for(i), year, _pick(langs, i), i))
    for i in range(12):
        year = 2005 + (i * 5) % 20
        rows.append(catalog_row("tv", 2_000_000 + i, title_for(i + 100) + " (Series)", year, _pick(langs, i), i + 100))
    return rows


def base_releases():
    out = []
    for i in range(12):
        artist = _pick(PEOPLE, i * 5)
        title = f"{_pick(ADJECTIVES, i + 4)} {_pick(NOUNS, i + 9)}"
        out.append({"mbid": f"00000000-0000-4000-8000-{i:012d}", "title": title, "artist": artist,
                    "year": 2000 + i * 2, "kind": "album" if i % 3 else "single", "cover_url": "",
                    "genres": json.dumps([_pick(["Pop", "Jazz", "Electronic", "Folk"], i)])})
    return out
