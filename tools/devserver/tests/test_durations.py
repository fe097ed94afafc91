"""The length the server files with each upload: the file's own, whatever a fix match says."""

import os
import sqlite3
import unittest

from harness import ServerTest
from test_activity import make_clip, upload


class Durations(ServerTest):
    demo = False

    def test_an_upload_gets_the_length_of_its_file_and_a_fix_match_keeps_it(self):
        # A name that reads like an option is still only a file name.
        movie_id = upload(self.server, "-version.mkv", make_clip(os.path.join(self.server.dir, "m.mkv"), 60))["id"]
        movie = next(m for m in self.server.get_json("/api/movies") if m["id"] == movie_id)
        self.assertEqual(movie["duration_ms"], 60000)
        tmdb = self.server.get_json("/api/tmdb/search?query=a&type=multi")
        runtime = next(t for t in tmdb if t.get("media_type") == "movie")
        r = self.server.request("POST", f"/api/movies/{movie_id}/fix-match", {"tmdb_id": runtime["tmdb_id"]})
        self.assertEqual(r.status, 200, r.text)
        self.assertEqual((r.json()["title"], r.json()["duration_ms"]), (runtime["title"], 60000))

    def test_episodes_and_unreadable_files(self):
        ep = upload(self.server, "Pilot Show S01E01.mkv", make_clip(os.path.join(self.server.dir, "ep.mkv"), 7))
        row = self.server.get_json(f"/api/shows/{ep['show_id']}/episodes")[0]
        self.assertEqual(row["id"], ep["id"])
        # Episodes carry no length on the wire; the server's own record has it.
        with sqlite3.connect(os.path.join(self.server.dir, "library.sqlite")) as db:
            self.assertEqual(db.execute("SELECT duration_ms FROM episodes WHERE id = ?", (ep["id"],)).fetchone()[0],
                             7000)
        junk = upload(self.server, "Not A Film.mkv", b"not a video at all")
        self.assertIsNone(next(m for m in self.server.get_json("/api/movies") if m["id"] == junk["id"])["duration_ms"])


if __name__ == "__main__":
    unittest.main()
