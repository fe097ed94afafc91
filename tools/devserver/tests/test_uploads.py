import glob
import os
import socket
import unittest
import urllib.parse

from harness import ServerTest, demo_media_dir

MiB = 1024 * 1024


def chunk_path(name, offset):
    return f"/api/uploads/chunk?filename={urllib.parse.quote_plus(name)}&offset={offset}"


def complete_path(name, force=False):
    return f"/api/uploads/complete?filename={urllib.parse.quote_plus(name)}" + ("&force=1" if force else "")


class Uploading:
    def send(self, name, offset, data):
        return self.server.request("POST", chunk_path(name, offset), data)

    def pending(self, name):
        return [u["received"] for u in self.server.get_json("/__control/uploads") if u["filename"] == name]

    def upload(self, name, data, piece=3 * MiB, force=False):
        for off in range(0, len(data), piece):
            r = self.send(name, off, data[off:off + piece])
            self.assertEqual(r.status, 200, r.text)
        return self.server.request("POST", complete_path(name, force))


class ChunkedUploads(Uploading, ServerTest):
    demo = False

    def test_chunks_build_the_file_and_complete_files_a_movie(self):
        data = os.urandom(7 * MiB + 12345)
        r = self.upload("Brand New (2024).mkv", data)
        self.assertEqual(r.status, 200, r.text)
        self.assertEqual(r.json()["kind"], "movie")
        movie = next(m for m in self.server.get_json("/api/movies") if m["folder_name"] == "Brand New (2024)")
        self.assertEqual((movie["title"], movie["year"], movie["video_file"]),
                         ("Brand New", 2024, "Brand New (2024).mkv"))
        served = self.server.get("/media/movies/Brand+New+(2024)/Brand+New+(2024).mkv")
        self.assertEqual(served.body, data)
        self.assertEqual(self.pending("Brand New (2024).mkv"), [])

    def test_offset_mismatch_answers_409_with_the_count(self):
        name = "resync.mkv"
        self.assertEqual(self.send(name, 0, b"a" * 1000).status, 200)
        for offset in (0, 999, 1001, 5000):
            with self.subTest(offset=offset):
                r = self.send(name, offset, b"b" * 10)
                self.assertEqual((r.status, r.text), (409, "1000"))
        self.assertEqual(self.send(name, 1000, b"c" * 24).status, 200)
        self.assertEqual(self.pending(name), [1024])

    def test_a_restart_drops_the_held_bytes_and_starts_the_file_again(self):
        name = "restart.mkv"
        self.assertEqual(self.send(name, 0, b"a" * 1000).status, 200)
        restart = chunk_path(name, 0) + "&restart=1"
        for path, status in [(chunk_path(name, 5) + "&restart=1", 400), (restart, 200)]:
            with self.subTest(path=path):
                self.assertEqual(self.server.request("POST", path, b"b" * 10).status, status)
        self.assertEqual(self.pending(name), [10])
        self.assertEqual(self.send(name, 10, b"c" * 5).status, 200)
        self.assertEqual(self.server.request("POST", complete_path(name)).status, 200)
        self.assertEqual(self.server.get("/media/movies/restart/restart.mkv").body, b"b" * 10 + b"c" * 5)
        # A name with nothing held starts with a restart as well.
        self.assertEqual(self.server.request("POST", chunk_path("fresh.mkv", 0) + "&restart=1", b"x").status, 200)
        self.assertEqual(self.pending("fresh.mkv"), [1])

    def test_completing_the_filed_bytes_again_changes_nothing(self):
        name = "Again (2003).mkv"
        first = self.upload(name, b"the same bytes")
        self.assertEqual(first.status, 200, first.text)
        again = self.upload(name, b"the same bytes")
        self.assertEqual((again.status, again.json()), (200, first.json()))
        self.assertEqual(self.pending(name), [])
        self.assertEqual(sum(m["folder_name"] == "Again (2003)" for m in self.server.get_json("/api/movies")), 1)
        other = self.upload(name, b"other bytes")
        self.assertEqual(other.status, 409, other.text)
        self.assertEqual(self.server.get("/media/movies/Again+(2003)/Again+(2003).mkv").body, b"the same bytes")

    def test_a_new_name_starts_at_zero(self):
        r = self.send("never-seen.mkv", 8 * MiB, b"x")
        self.assertEqual((r.status, r.text), (409, "0"))

    def test_complete_without_chunks_is_refused(self):
        self.assertEqual(self.server.request("POST", complete_path("nothing.mkv")).status, 404)

    def test_existing_title_needs_force(self):
        self.assertEqual(self.upload("Twice (2001).mkv", b"first").status, 200)
        r = self.upload("Twice (2001).mkv", b"second version")
        self.assertEqual(r.status, 409)
        self.assertIn("force=1", r.text)
        r = self.server.request("POST", complete_path("Twice (2001).mkv", force=True))
        self.assertEqual(r.status, 200, r.text)
        body = self.server.get("/media/movies/Twice+(2001)/Twice+(2001).mkv").body
        self.assertEqual(body, b"second version")
        self.assertEqual(sum(m["folder_name"] == "Twice (2001)" for m in self.server.get_json("/api/movies")), 1)

    def test_episode_and_track_names_are_filed(self):
        self.assertEqual(self.upload("Late Show S02E05.mkv", b"episode bytes").status, 200)
        show = next(s for s in self.server.get_json("/api/shows") if s["title"] == "Late Show")
        ep = self.server.get_json(f"/api/shows/{show['id']}/episodes")
        self.assertEqual([(e["season"], e["episode"], e["folder_path"]) for e in ep],
                         [(2, 5, "Late Show/S02E05")])
        self.assertEqual(self.server.get("/media/shows/Late+Show/S02E05/Late+Show+S02E05.mkv").body, b"episode bytes")

        with open(os.path.join(demo_media_dir(), "music", "Signal Choir", "Tones (2018)", "01 Low Hum.ogg"),
                  "rb") as f:
            ogg = f.read()
        r = self.upload("Some Band - Song One.ogg", ogg)
        self.assertEqual(r.status, 200, r.text)
        album = self.server.get_json(f"/api/albums/{r.json()['album_id']}")
        self.assertEqual((album["artist"], album["title"]), ("Some Band", "Uploads"))
        track = album["tracks"][0]
        self.assertEqual(track["media_path"], "music/Some Band/Uploads/Some Band - Song One.ogg")
        self.assertEqual(track["duration_ms"], 3000)

    def test_unsupported_type_is_refused(self):
        self.assertEqual(self.upload("notes.txt", b"hello").status, 415)

    def test_untrusted_names_are_refused(self):
        for name in ["..\\x", "a/b.mkv", "../up.mkv", ".", "..", "", "a\0b.mkv", "tab\there.mkv", "x" * 256]:
            with self.subTest(name=name):
                r = self.send(name, 0, b"data")
                self.assertEqual(r.status, 400)
                self.assertEqual(r.text, "invalid file name")
        leftovers = [f for f in os.listdir(self.server.dir) if f not in ("media", "uploads", "server.lock") and
                     not f.startswith("library.sqlite")]
        self.assertEqual(leftovers, [])

    def test_names_with_odd_characters_are_kept(self):
        name = "a+b & c (1999).mkv"
        self.assertEqual(self.upload(name, b"odd").status, 200)
        self.assertIn("a+b & c (1999)", [m["folder_name"] for m in self.server.get_json("/api/movies")])

    def test_oversized_chunk_is_refused(self):
        r = self.send("big.mkv", 0, b"\0" * (8 * MiB + 1))
        self.assertEqual(r.status, 413)
        self.assertEqual(self.send("big.mkv", 0, b"\0" * (8 * MiB)).status, 200)

    def test_too_large_body_is_refused_before_it_is_sent(self):
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as s:
            s.sendall(f"POST {chunk_path('huge.mkv', 0)} HTTP/1.1\r\nHost: x\r\n"
                      f"Authorization: Bearer {self.server.admin_token}\r\nContent-Length: {64 * MiB}\r\n"
                      "Expect: 100-continue\r\n\r\n".encode())
            self.assertTrue(s.recv(1024).startswith(b"HTTP/1.1 413 "))

    def test_409_fault_answers_with_the_requested_offset_again_and_again(self):
        self.assertEqual(self.send("loop.mkv", 0, b"z" * 100).status, 200)
        self.server.fault(path="/api/uploads/chunk", status=409, body="{offset}", times=3)
        for _ in range(3):
            r = self.send("loop.mkv", 100, b"y" * 10)
            self.assertEqual((r.status, r.text), (409, "100"))
        self.assertEqual(self.send("loop.mkv", 100, b"y" * 10).status, 200)

    def test_a_row_whose_part_file_is_gone_counts_as_nothing(self):
        name = "gone part.mkv"
        self.assertEqual(self.send(name, 0, b"k" * 1000).status, 200)
        for part in glob.glob(os.path.join(self.server.dir, "uploads", "*.part")):
            os.remove(part)
        # Never a file of zeros up to the recorded count: the real count is 0.
        r = self.send(name, 1000, b"")
        self.assertEqual((r.status, r.text), (409, "0"))
        self.assertEqual(self.server.request("POST", complete_path(name, force=True)).status, 404)
        self.assertEqual(self.send(name, 0, b"k" * 10).status, 200)
        self.assertEqual(self.pending(name), [10])


class UploadsBesideTheDemo(Uploading, ServerTest):
    """Titles of the demo have pictures; an upload takes none of theirs."""

    def test_an_upload_has_no_picture_of_another_title(self):
        for name in ["Own Clip (2024).mkv", "Night Shift S03E01.mkv", "Own Show S01E01.mkv"]:
            with self.subTest(name=name):
                self.assertEqual(self.upload(name, b"video bytes").status, 200)
        for path in ["/media/movies/Own+Clip+(2024)/poster.avif", "/media/shows/Own+Show/poster.avif",
                     "/media/shows/Own+Show/S01E01/thumb.avif", "/media/shows/Night+Shift/S03E01/thumb.avif"]:
            with self.subTest(path=path):
                self.assertEqual(self.server.get(path).status, 404)
        hits = {h["title"]: h["poster_path"] for h in self.server.get_json("/api/library/search?q=own")}
        self.assertEqual(hits, {"Own Clip": "", "Own Show": ""})
        self.assertEqual(self.server.get("/media/shows/Night+Shift/poster.avif").status, 200)


if __name__ == "__main__":
    unittest.main()
