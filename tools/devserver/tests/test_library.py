import os
import unittest
import urllib.parse

from harness import ServerTest


class WordTimes(ServerTest):
    def test_upload_then_reset(self):
        times = [[0, 400, 900], [], [1500]]
        r = self.server.request("PUT", "/api/tracks/2/word-times", {"times": times, "source": "whisper-base-v3"})
        self.assertEqual(r.status, 200)
        lyrics = self.server.get_json("/api/tracks/2/lyrics")
        self.assertEqual(lyrics["word_times"], times)
        self.assertTrue(lyrics["synced"].startswith("[00:00.50]one two three four"))
        self.assertEqual(self.server.request("DELETE", "/api/tracks/2/word-times").status, 200)
        self.assertIsNone(self.server.get_json("/api/tracks/2/lyrics")["word_times"])

    def test_word_times_alone_make_lyrics(self):
        self.assertEqual(self.server.get("/api/tracks/5/lyrics").status, 404)
        self.server.request("PUT", "/api/tracks/5/word-times", {"times": [[10]], "source": "manual-v1"})
        self.assertEqual(self.server.get_json("/api/tracks/5/lyrics")["word_times"], [[10]])
        self.server.request("DELETE", "/api/tracks/5/word-times")
        self.assertEqual(self.server.get("/api/tracks/5/lyrics").status, 404)

    def test_unknown_track(self):
        r = self.server.request("PUT", "/api/tracks/999/word-times", {"times": [], "source": "manual-v1"})
        self.assertEqual(r.status, 404)
        self.assertEqual(self.server.request("DELETE", "/api/tracks/999/word-times").status, 404)


class Lookups(ServerTest):
    def test_not_found(self):
        for path in ["/api/shows/99/episodes", "/api/albums/99", "/api/cast?name=Nobody+Here",
                     "/api/discover/title?type=movie&tmdb_id=12345", "/api/nothing-here"]:
            with self.subTest(path=path):
                self.assertEqual(self.server.get(path).status, 404)

    def test_bad_queries(self):
        for path in ["/api/credits?media_type=film&media_id=1", "/api/credits?media_type=movie&media_id=x",
                     "/api/stats?days=0", "/api/stats?type=song", "/api/discover/title?type=book&tmdb_id=1",
                     "/api/discover/title?type=movie&tmdb_id=-1", "/api/import/titles?kind=song&q=a",
                     "/api/tmdb/search?query=a&type=person"]:
            with self.subTest(path=path):
                self.assertEqual(self.server.get(path).status, 400)

    def test_search_groups(self):
        hits = self.server.get_json("/api/library/search?q=i")
        kinds = {(h["media_type"], h["kind"]) for h in hits}
        self.assertEqual(kinds, {("movie", "movie"), ("tv", "show"), ("music", "album"), ("music", "track")})
        self.assertEqual(self.server.get_json("/api/library/search?q=%25"), [])  # a literal percent matches nothing
        album = next(h for h in self.server.get_json("/api/library/search?q=spoken") if h["kind"] == "album")
        self.assertEqual((album["artist"], album["poster_path"]),
                         ("The Test Voices", "music/The Test Voices/Spoken Words (2022)/cover.avif"))

    def test_search_folds_case_and_accents_and_finds_tracks(self):
        spoken = next(a for a in self.server.get_json("/api/albums") if a["title"] == "Spoken Words")
        cases = [
            ("amelie", ("movie", "movie", "Amélie Street")),
            ("AMÉLIE", ("movie", "movie", "Amélie Street")),
            ("ame\u0301lie", ("movie", "movie", "Amélie Street")),  # the accent as a combining mark
            ("night SHIFT", ("tv", "show", "Night Shift")),
            ("counting", ("music", "track", "Counting Home")),
            ("last train", ("music", "track", "Last Train")),
        ]
        for q, want in cases:
            with self.subTest(q=q):
                hits = self.server.get_json("/api/library/search?q=" + urllib.parse.quote(q))
                self.assertIn(want, [(h["media_type"], h["kind"], h["title"]) for h in hits])
        # A track is opened on its album: the hit names the album, its artist and its cover.
        track = next(h for h in self.server.get_json("/api/library/search?q=counting") if h["kind"] == "track")
        self.assertEqual((track["id"], track["artist"], track["release_date"], track["poster_path"]),
                         (spoken["id"], "The Test Voices", "2022", spoken["cover"]))

    def test_import_resolve(self):
        cases = [
            ("https%3A%2F%2Fwww.youtube.com%2Fwatch%3Fv%3DzuvDemo0001", 200, "movie"),
            ("https%3A%2F%2Fyoutu.be%2FzuvDemo0002", 200, "music"),
            ("https%3A%2F%2Fmusic.youtube.com%2Fwatch%3Fv%3DzuvDemo0003%26t%3D3", 200, "episode"),
            ("https%3A%2F%2Fwww.youtube.com%2Fwatch%3Fv%3DzuvNone0001", 404, None),
            ("magnet%3A%3Fxt%3Durn%3Abtih%3Aabc", 200, None),
            ("https%3A%2F%2Fexample.org%2Fwatch%3Fv%3DzuvDemo0001", 400, None),
        ]
        for link, status, kind in cases:
            with self.subTest(link=link):
                r = self.server.get("/api/import/resolve?url=" + link)
                self.assertEqual(r.status, status)
                if kind:
                    self.assertEqual(r.json()["suggest"]["kind"], kind)
        # A magnet link is named by its "dn" and downloaded by the client itself.
        r = self.server.get("/api/import/resolve?url=magnet%3A%3Fxt%3Durn%3Abtih%3Aabc%26dn%3DFilm.mkv")
        self.assertEqual(r.json()["source"], "magnet")
        self.assertEqual(r.json()["title"], "Film.mkv")

    def test_title_suggestions(self):
        for kind, q, expected in [("movie", "harb", "Harbor Lights"), ("show", "night", "Night Shift"),
                                  ("artist", "signal", "Signal Choir"), ("album", "spoken", "Spoken Words")]:
            with self.subTest(kind=kind):
                values = [s["value"] for s in self.server.get_json(f"/api/import/titles?kind={kind}&q={q}")]
                self.assertIn(expected, values)
        self.assertEqual(self.server.get_json("/api/import/titles?kind=movie&q="), [])

    def test_stats_periods_and_kinds(self):
        all_time = self.server.get_json("/api/stats")
        week = self.server.get_json("/api/stats?days=7")
        tracks = self.server.get_json("/api/stats?days=30&type=track")
        self.assertEqual(len(week["recent_days"]), 7)
        self.assertEqual(len(tracks["recent_days"]), 30)
        self.assertLessEqual(week["activity"]["plays"], all_time["activity"]["plays"])
        self.assertEqual(tracks["activity"]["watch_ms"], 0)
        self.assertGreater(tracks["activity"]["listen_ms"], 0)
        self.assertEqual(sum(d["listen_ms"] for d in tracks["recent_days"]), tracks["activity"]["listen_ms"])
        self.assertEqual(self.server.get_json("/api/stats?type=movie")["top_artists"], [])
        self.assertEqual(all_time["library"]["movies"], len(self.server.get_json("/api/movies")))

    def test_for_you_rows(self):
        fy = self.server.get_json("/api/discover/for-you")
        self.assertTrue(fy["new_movies"] and fy["new_shows"] and fy["rewatch"])
        library_tmdb = {900001, 900002, 900003}
        self.assertFalse(library_tmdb & {p["tmdb_id"] for p in fy["new_movies"]})
        poster = fy["new_movies"][0]["poster"]
        self.assertTrue(poster.startswith(self.server.url + "/t/p/w342/"), poster)
        self.assertEqual(self.server.get(poster[len(self.server.url):], auth=False).status, 200)
        self.assertEqual(fy["rewatch"][0]["title"], "Harbor Lights")

    def test_no_pick_outside_the_library_wears_a_library_picture(self):
        library = set()
        for root, _, files in os.walk(os.path.join(self.server.dir, "media")):
            for name in files:
                if name.endswith((".avif", ".png", ".jpg")):
                    with open(os.path.join(root, name), "rb") as f:
                        library.add(f.read())
        self.assertGreater(len(library), 3)
        fy = self.server.get_json("/api/discover/for-you")
        outside = [p for row in ("new_movies", "new_shows") for p in fy[row]]
        self.assertGreater(len(outside), 3)
        pictures = {}
        for pick in outside:
            with self.subTest(pick=pick["title"]):
                r = self.server.get(pick["poster"][len(self.server.url):], auth=False)
                self.assertEqual(r.status, 200)
                self.assertNotIn(r.body, library)
                pictures[pick["title"]] = r.body
        self.assertEqual(len(set(pictures.values())), len(pictures), "each pick has a picture of its own")
        # The picks from the library show their own posters.
        for pick in fy["unwatched"] + fy["rewatch"]:
            self.assertRegex(pick["poster"], r"^(movies|shows)/[^/]+/poster\.avif$")
        folders = {m["title"]: m["folder_name"] for m in self.server.get_json("/api/movies")}
        for pick in fy["unwatched"]:
            if pick["kind"] == "movie":
                self.assertEqual(pick["poster"], f"movies/{folders[pick['title']]}/poster.avif")


class Corrections(ServerTest):
    def test_movie_fix_match(self):
        r = self.server.request("POST", "/api/movies/2/fix-match", {"tmdb_id": 1000004})
        self.assertEqual(r.status, 200, r.text)
        movie = r.json()
        catalog = self.server.get_json("/api/discover/title?type=movie&tmdb_id=1000004")
        self.assertEqual((movie["id"], movie["title"], movie["year"]),
                         (2, catalog["title"], int(catalog["release_date"][:4])))
        self.assertEqual(movie["folder_name"], "Up & Away (2020)")  # files stay where they are
        self.assertEqual(self.server.get_json("/api/discover/title?type=movie&tmdb_id=1000004")["local_id"], 2)
        r = self.server.request("POST", "/api/movies/2/fix-match", {"tmdb_id": 2000001})  # a show's id
        self.assertEqual(r.status, 404)

    def test_show_and_album_fix_match(self):
        show = self.server.request("POST", "/api/shows/1/fix-match", {"tmdb_id": 2000002})
        self.assertEqual((show.status, show.json()["tmdb_id"]), (200, 2000002))
        album = self.server.request("POST", "/api/albums/2/fix-match",
                                    {"mbid": "00000000-0000-4000-8000-000000000004"})
        self.assertEqual(album.status, 200, album.text)
        self.assertEqual(album.json()["mbid"], "00000000-0000-4000-8000-000000000004")
        self.assertEqual(len(album.json()["tracks"]), 2)
        self.server.request("POST", "/api/shows/1/fix-match", {"tmdb_id": 900101})

    def test_release_search_gives_cover_addresses_served_without_a_token(self):
        found = self.server.get_json("/api/musicbrainz/search?query=a")
        self.assertTrue(found)
        for release in found:
            cover = release["cover_url"]
            self.assertTrue(cover.startswith(self.server.url + "/coverart/release/"), cover)
            r = self.server.get(cover[len(self.server.url):], auth=False)
            self.assertEqual(r.status, 200, cover)
            self.assertTrue((r.header("Content-Type") or "").startswith("image/"))
        self.assertEqual(self.server.get("/coverart/release/../../etc/front", auth=False).status, 404)

    def test_refresh_episodes_reports_missing_files(self):
        count = len(self.server.get_json("/api/shows/1/episodes"))
        r = self.server.request("POST", "/api/shows/1/refresh-episodes", "{}")
        self.assertEqual(r.json(), {"updated": count, "failed": []})
        os.rename(self.server.media_file("shows", "Night Shift", "S02E01", "Night Shift S02E01.mkv"),
                  self.server.media_file("shows", "Night Shift", "S02E01", "moved.mkv"))
        try:
            r = self.server.request("POST", "/api/shows/1/refresh-episodes", "{}")
            self.assertEqual(r.json(), {"updated": count - 1, "failed": ["S02E01 New Rota: video file missing"]})
        finally:
            os.rename(self.server.media_file("shows", "Night Shift", "S02E01", "moved.mkv"),
                      self.server.media_file("shows", "Night Shift", "S02E01", "Night Shift S02E01.mkv"))

    def test_reassign_moves_a_movie_under_a_show(self):
        movie = next(m for m in self.server.get_json("/api/movies") if m["title"] == "Amélie Street")
        r = self.server.request("POST", f"/api/movies/{movie['id']}/reassign-episode",
                                {"tmdb_id": 900101, "season": 3, "episode": 7})
        self.assertEqual(r.status, 200, r.text)
        self.assertEqual(r.json(), {"show_id": 1, "show_title": "Night Shift", "season": 3, "episode": 7,
                                    "episode_title": "Amélie Street"})
        self.assertNotIn(movie["id"], [m["id"] for m in self.server.get_json("/api/movies")])
        ep = [e for e in self.server.get_json("/api/shows/1/episodes") if e["season"] == 3][0]
        self.assertEqual(ep["folder_path"], "Night Shift/S03E07")
        r = self.server.get("/media/shows/Night+Shift/S03E07/Am%C3%A9lie+Street+(2001).mkv",
                            headers={"Range": "bytes=0-3"})
        self.assertEqual((r.status, r.body), (206, b"\x1aE\xdf\xa3"))  # the Matroska magic
        self.assertEqual(self.server.get("/media/shows/Night+Shift/S03E07/thumb.avif").status, 200)
        r = self.server.request("POST", "/api/movies/1/reassign-episode", {"tmdb_id": 900101, "season": 3,
                                                                          "episode": 7})
        self.assertEqual(r.status, 409)
        r = self.server.request("POST", "/api/movies/1/reassign-episode", {"tmdb_id": 5, "season": 1, "episode": 1})
        self.assertEqual(r.status, 404)


class SyntheticAlbums(ServerTest):
    server_args = ("--synthetic-albums", "30")

    def test_one_artist_with_albums_in_number_order(self):
        artist = next(a for a in self.server.get_json("/api/artists") if a["name"] == "Synthetic Artist")
        self.assertEqual(artist["album_count"], 30)
        albums = self.server.get_json(f"/api/albums?artist={artist['id']}")
        self.assertEqual([a["title"] for a in albums], [f"Album {i:05d}" for i in range(1, 31)])
        everything = [a["title"] for a in self.server.get_json("/api/albums")]
        self.assertEqual(len(everything), 32)  # the two demo albums too
        detail = self.server.get_json(f"/api/albums/{albums[0]['id']}")
        self.assertEqual((detail["tracks"], detail["cover"]), ([], None))


class MediaAdministration(ServerTest):
    server_args = ("--synthetic", "50")

    def test_delete_movie_removes_row_and_folder(self):
        movie = next(m for m in self.server.get_json("/api/movies") if m["title"] == "Harbor Lights")
        folder = self.server.media_file("movies", movie["folder_name"])
        self.assertTrue(os.path.isdir(folder))
        self.assertEqual(self.server.request("DELETE", f"/api/admin/movies/{movie['id']}").status, 200)
        self.assertFalse(os.path.exists(folder))
        self.assertNotIn(movie["id"], [m["id"] for m in self.server.get_json("/api/admin/media")["movies"]])
        self.assertEqual(self.server.request("DELETE", f"/api/admin/movies/{movie['id']}").status, 404)
        self.assertEqual(self.server.get_json("/api/activity/continue-watching")[0]["media_type"], "episode")

    def test_synthetic_movies_borrow_demo_files(self):
        movies = self.server.get_json("/api/movies")
        synthetic = [m for m in movies if m["title"].startswith("Synthetic Movie")]
        self.assertEqual(len(synthetic), 50)
        m = synthetic[0]
        r = self.server.get(f"/media/movies/{m['folder_name'].replace(' ', '+')}/poster.avif")
        self.assertEqual(r.status, 200)
        # deleting a synthetic movie leaves the borrowed files alone
        self.assertEqual(self.server.request("DELETE", f"/api/admin/movies/{m['id']}").status, 200)
        self.assertEqual(self.server.get("/media/movies/Up+%26+Away+(2020)/poster.avif").status, 200)

    def test_delete_show_and_reingest(self):
        self.assertEqual(self.server.request("POST", "/api/admin/movies/2/reingest").status, 200)
        self.assertEqual(self.server.request("POST", "/api/admin/movies/9999/reingest").status, 404)
        self.assertEqual(self.server.request("DELETE", "/api/admin/shows/1").status, 200)
        self.assertFalse(os.path.exists(self.server.media_file("shows", "Night Shift")))
        self.assertEqual(self.server.get_json("/api/admin/media")["shows"], [])
        self.assertEqual(self.server.get("/api/shows/1/episodes").status, 404)


if __name__ == "__main__":
    unittest.main()
