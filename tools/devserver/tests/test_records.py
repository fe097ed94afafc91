import json
import unittest
import urllib.parse

from harness import ServerTest
from mediasrv import records

# Every JSON call of the client with the record (or list of records) its reply must be.
READS = [
    ("/api/movies", ["MovieEntry"]), ("/api/shows", ["ShowEntry"]), ("/api/shows/1/episodes", ["EpisodeEntry"]),
    ("/api/albums", ["AlbumEntry"]), ("/api/albums?artist=1", ["AlbumEntry"]), ("/api/albums/1", "AlbumDetail"),
    ("/api/artists", ["ArtistEntry"]), ("/api/tracks/1/lyrics", "TrackLyrics"),
    ("/api/activity/continue-watching", ["ContinueWatchingItem"]),
    ("/api/credits?media_type=movie&media_id=1", ["CreditEntry"]), ("/api/cast?name=Tomas+Okafor", "PersonResult"),
    ("/api/library/search?q=i", ["LibrarySearchHit"]), ("/api/stats", "ZuvStats"),
    ("/api/stats?days=14&type=track", "ZuvStats"), ("/api/stats?type=movie", "ZuvStats"),
    ("/api/discover/for-you", "ForYouResponse"), ("/api/discover/title?type=movie&tmdb_id=900001", "DiscoverEntry"),
    ("/api/discover/title?type=tv&tmdb_id=2000003", "DiscoverEntry"),
    ("/api/discover/library-stats", "DiscoverStats"), ("/api/me", "MeResponse"),
    ("/api/tmdb/search?query=the&type=multi", ["TmdbSearchResult"]),
    ("/api/tmdb/search?query=the&type=tv", ["TmdbSearchResult"]),
    ("/api/musicbrainz/search?query=e", ["MbSearchResult"]),
    ("/api/import/resolve?url=https%3A%2F%2Fyoutu.be%2FzuvDemo0003", "ImportPreview"),
    ("/api/import/titles?kind=album&q=o", ["TitleSuggestion"]), ("/api/admin/users", ["UserEntry"]),
    ("/api/admin/media", "AdminMediaList"),
]


def check(shape, value):
    if isinstance(shape, list):
        assert isinstance(value, list), "expected a list reply"
        for v in value:
            records.check_record(shape[0], v)
    else:
        records.check_record(shape, value)


class ReplyShapes(ServerTest):
    def test_every_reply_has_its_record_shape(self):
        for path, shape in READS:
            with self.subTest(path=path):
                value = self.server.get_json(path)
                check(shape, value)
                if isinstance(shape, list):
                    self.assertTrue(value, "the demo library should give a non-empty list")

    def test_key_order_of_key_records(self):
        movie = self.server.get_json("/api/movies")[0]
        self.assertEqual(list(movie), ["id", "title", "year", "summary", "genres", "director", "cast", "rating",
                                       "duration_ms", "folder_name", "video_file", "subtitles",
                                       "subtitle_delay_ms"])
        album = self.server.get_json("/api/albums/1")
        self.assertEqual(list(album), ["id", "artist_id", "artist", "title", "year", "genres", "mbid",
                                       "folder_path", "cover", "track_count", "tracks"])
        self.assertEqual(album["track_count"], len(album["tracks"]))
        cw = self.server.get_json("/api/activity/continue-watching")[0]
        self.assertEqual(list(cw), ["media_type", "media_id", "title", "folder_name", "show_id", "show_title",
                                    "season", "episode", "position_ms", "duration_ms", "progress_percent",
                                    "updated_at"])

    def test_texts_stay_texts_and_integers_stay_integers(self):
        stats = self.server.get_json("/api/discover/library-stats")
        self.assertTrue(all(isinstance(y["year"], str) for y in stats["by_year"]))
        hits = self.server.get_json("/api/tmdb/search?query=the&type=multi")
        self.assertTrue(all(h["year"] is None or isinstance(h["year"], str) for h in hits))
        raw = self.server.get("/api/activity/continue-watching").text
        self.assertNotRegex(raw, r'"progress_percent":\d+\.')
        person = self.server.get_json("/api/cast?name=Tomas+Okafor")
        self.assertTrue(all(isinstance(t["year"], str) for t in person["titles"]))

    def test_demo_media_paths_are_served(self):
        movie = next(m for m in self.server.get_json("/api/movies") if m["title"] == "Up & Away")
        episodes = self.server.get_json("/api/shows/1/episodes")
        album = self.server.get_json("/api/albums/1")
        paths = [f"movies/{movie['folder_name']}/poster.avif", f"movies/{movie['folder_name']}/{movie['video_file']}",
                 f"movies/{movie['folder_name']}/{movie['subtitles'][0]}", "shows/Night Shift/poster.avif",
                 album["cover"], album["tracks"][0]["media_path"]]
        for e in episodes:
            paths += [f"shows/{e['folder_path']}/thumb.avif", f"shows/{e['folder_path']}/{e['video_file']}"]
        for p in paths:
            with self.subTest(path=p):
                url = "/media/" + "/".join(urllib.parse.quote_plus(s) for s in p.split("/"))
                r = self.server.get(url, headers={"Range": "bytes=0-0"})
                self.assertEqual(r.status, 206)

    def test_lyrics_and_word_times_line_up(self):
        lyrics = self.server.get_json("/api/tracks/1/lyrics")
        lines = lyrics["synced"].strip().splitlines()
        self.assertEqual(len(lyrics["word_times"]), len(lines))
        for line, times in zip(lines, lyrics["word_times"]):
            self.assertEqual(len(line.split("]", 1)[1].split()), len(times))
            self.assertEqual(times, sorted(times))
        self.assertEqual(self.server.get_json("/api/tracks/4/lyrics"),
                         {"plain": "", "synced": "", "instrumental": True, "word_times": None})
        self.assertEqual(self.server.get("/api/tracks/5/lyrics").status, 404)


class BentReplies(ServerTest):
    """JSON fault switches bend the first record of the next reply."""

    def test_mutations(self):
        cases = [
            ("array_form", lambda t: self.assertEqual(json.loads(t), ["admin", True])),
            ("duplicate_key", lambda t: self.assertEqual(t, '{"username":"admin","username":"admin","is_admin":true}')),
            ("extra_keys", lambda t: self.assertEqual(json.loads(t)["zz_extra"]["s"], "x")),
            ("huge_number", lambda t: self.assertTrue(t.endswith(',"zz_huge":1e400}'))),
            ("deep", lambda t: self.assertTrue(t.endswith(',"zz_deep":' + "[" * 128 + "]" * 128 + "}"))),
            ("pad", lambda t: self.assertEqual(len(json.loads(t)["zz_pad"]), 33554432)),
        ]
        for mutation, verify in cases:
            with self.subTest(mutation=mutation):
                self.server.fault(path="/api/me", json=mutation)
                verify(self.server.get("/api/me").text)
        self.assertEqual(self.server.get("/api/me").json(), {"username": "admin", "is_admin": True})

    def test_mutation_sizes(self):
        self.server.fault(path="/api/me", json="deep", depth=3)
        self.assertTrue(self.server.get("/api/me").text.endswith(',"zz_deep":[[[]]]}'))
        self.server.fault(path="/api/me", json="pad", pad_size=5)
        self.assertEqual(self.server.get("/api/me").json()["zz_pad"], "xxxxx")

    def test_list_replies_bend_their_first_element(self):
        self.server.fault(path="/api/shows", json="float_ints")
        text = self.server.get("/api/shows").text
        self.assertTrue(text.startswith('[{"id":1.0,'), text[:40])
        self.server.fault(path="/api/artists", json="array_form")
        value = self.server.get("/api/artists").json()
        self.assertTrue(all(isinstance(v, list) and len(v) == 5 for v in value))


class RequestBodies(ServerTest):
    demo = False

    def test_bad_bodies_are_refused_with_400(self):
        cases = [
            ("PUT", "/api/tracks/1/word-times", {"times": [[1, -2]], "source": "manual-v1"}),
            ("PUT", "/api/tracks/1/word-times", {"times": [[1.5]], "source": "manual-v1"}),
            ("PUT", "/api/tracks/1/word-times", {"times": [[1]]}),
            ("POST", "/api/movies/1/fix-match", {"tmdb_id": "12"}),
            ("POST", "/api/movies/1/fix-match", {"tmdb_id": 4294967296}),
            ("POST", "/api/albums/1/fix-match", {"mbid": 7}),
            ("POST", "/api/movies/1/reassign-episode", {"tmdb_id": 1, "season": 1}),
            ("POST", "/api/admin/register", {"username": "x"}),
            ("PUT", "/api/admin/users/1", {"is_admin": "yes"}),
            ("POST", "/api/discover/bulk-sync", {"media_type": "movie", "year": 1800}),
            ("POST", "/api/discover/bulk-sync", {"media_type": "film", "year": 2000}),
            ("POST", "/api/discover/bulk-sync", {"media_type": "tv", "year": 2000, "languages": "en;rm -rf"}),
            ("POST", "/api/discover/bulk-sync", "{not json"),
        ]
        for method, path, body in cases:
            with self.subTest(path=path, body=body):
                r = self.server.request(method, path, body)
                self.assertEqual(r.status, 400, r.text)
                self.assertTrue(r.text)


if __name__ == "__main__":
    unittest.main()
