import http.client
import os
import shutil
import subprocess
import unittest

from harness import Server, ServerTest

MP4 = "movies/Up & Away (2020)/Up & Away (2020).mp4"
MP4_URL = "/media/movies/Up+%26+Away+(2020)/Up+%26+Away+(2020).mp4"


def _extra_files(data_dir):
    d = os.path.join(data_dir, "media", "movies", "Plus Side")
    os.makedirs(d)
    with open(os.path.join(d, "a+b.txt"), "wb") as f:
        f.write(b"plus")
    with open(os.path.join(d, "a b.txt"), "wb") as f:
        f.write(b"blank")
    with open(os.path.join(data_dir, "secret.txt"), "wb") as f:
        f.write(b"outside the media area")


class MediaRanges(ServerTest):
    def setUp(self):
        with open(self.server.media_file(*MP4.split("/")), "rb") as f:
            self.data = f.read()
        self.total = len(self.data)

    def test_ranges(self):
        t = self.total
        cases = [
            ("bytes=0-0", 206, f"bytes 0-0/{t}", self.data[:1]),
            ("bytes=0-2097151", 206, f"bytes 0-{t - 1}/{t}", self.data),  # cut to the end of the file
            ("bytes=100-199", 206, f"bytes 100-199/{t}", self.data[100:200]),
            (f"bytes={t - 1}-", 206, f"bytes {t - 1}-{t - 1}/{t}", self.data[-1:]),
            ("bytes=-10", 206, f"bytes {t - 10}-{t - 1}/{t}", self.data[-10:]),
            (f"bytes={t}-{t + 5}", 416, f"bytes */{t}", b""),
            ("bytes=0-1,5-6", 200, None, self.data),  # several ranges: the whole file
            ("bytes=9-3", 200, None, self.data),  # malformed: the whole file
            (None, 200, None, self.data),
        ]
        for rng, status, content_range, body in cases:
            with self.subTest(range=rng):
                r = self.server.get(MP4_URL, headers={"Range": rng} if rng else {})
                self.assertEqual(r.status, status)
                self.assertEqual(r.header("Content-Range"), content_range)
                self.assertEqual(r.body, body)
                self.assertEqual(int(r.header("Content-Length")), len(body))

    def test_curl_probe_gets_206_with_total(self):
        curl = shutil.which("curl")
        self.assertIsNotNone(curl, "curl is missing")
        out = subprocess.run(
            [curl, "-s", "-r", "0-0", "-D", "-", "-o", os.devnull, "-H",
             f"Authorization: Bearer {self.server.admin_token}", self.server.url + MP4_URL],
            capture_output=True, text=True, timeout=30, check=True).stdout
        lines = out.splitlines()
        self.assertRegex(lines[0], r"^HTTP/1\.1 206 ")
        self.assertIn(f"Content-Range: bytes 0-0/{self.total}", lines)

    def test_head_gives_length_without_body(self):
        r = self.server.request("HEAD", MP4_URL)
        self.assertEqual((r.status, r.header("Content-Length"), r.body), (200, str(self.total), b""))

    def test_media_needs_a_token(self):
        self.assertEqual(self.server.get(MP4_URL, auth=False).status, 401)
        self.assertEqual(self.server.get(MP4_URL, token="not-a-token").status, 401)

    def test_range_faults(self):
        t = self.total
        cases = [
            ({"range": "ignore"}, 200, None, self.data),
            ({"range": "no_content_range"}, 206, None, self.data[100:200]),
            ({"range": "star_total"}, 206, "bytes 100-199/*", self.data[100:200]),
            ({"range": "short", "short_by": 30}, 206, f"bytes 100-199/{t}", self.data[100:170]),
            ({"range": "short_matching", "short_by": 30}, 206, f"bytes 100-169/{t}", self.data[100:170]),
            ({"range": "oversize", "extra": 5}, 206, f"bytes 100-199/{t}", self.data[100:205]),
        ]
        for rule, status, content_range, body in cases:
            with self.subTest(rule=rule):
                self.server.fault(path_prefix="/media/", **rule)
                r = self.server.get(MP4_URL, headers={"Range": "bytes=100-199"})
                self.assertEqual((r.status, r.header("Content-Range")), (status, content_range))
                self.assertEqual(r.body, body)
                # the rule fired once; the next request is answered normally
                r = self.server.get(MP4_URL, headers={"Range": "bytes=100-199"})
                self.assertEqual((r.status, r.body), (206, self.data[100:200]))

    def test_range_fault_hits_only_the_chosen_chunk(self):
        self.server.fault(path_prefix="/media/", range_start=200, range="short", short_by=50, times=-1)
        self.assertEqual(len(self.server.get(MP4_URL, headers={"Range": "bytes=0-99"}).body), 100)
        self.assertEqual(len(self.server.get(MP4_URL, headers={"Range": "bytes=200-299"}).body), 50)
        self.assertEqual(len(self.server.get(MP4_URL, headers={"Range": "bytes=200-299"}).body), 50)

    def test_oversize_range_past_the_end_is_padded(self):
        self.server.fault(path_prefix="/media/", range="oversize", extra=10)
        r = self.server.get(MP4_URL, headers={"Range": f"bytes={self.total - 4}-{self.total - 1}"})
        self.assertEqual(r.body, self.data[-4:] + b"\0" * 10)


class MediaPaths(ServerTest):
    @classmethod
    def setUpClass(cls):
        from harness import Server
        cls.server = Server(prepare=_extra_files)

    def test_path_decoding(self):
        cases = [
            ("/media/movies/Plus+Side/a%2Bb.txt", 200, b"plus"),
            ("/media/movies/Plus+Side/a+b.txt", 200, b"blank"),
            ("/media/movies/Plus%20Side/a%20b.txt", 200, b"blank"),
            ("/media/movies/Am%C3%A9lie+Street+(2001)/poster.avif", 200, None),
            ("/media/movies/Plus+Side/missing.txt", 404, None),
            ("/media/../secret.txt", 400, None),
            ("/media/movies/../../secret.txt", 400, None),
            ("/media/movies/%2E%2E/%2E%2E/secret.txt", 400, None),
            ("/media/movies/./Plus+Side/a+b.txt", 400, None),
            ("/media/movies/Plus+Side%2F..%2F..%2F..%2Fsecret.txt", 400, None),
            ("/media/movies//Plus+Side/a+b.txt", 404, None),
            ("/media/movies/Plus+Side/%FF.txt", 400, None),
        ]
        for path, status, body in cases:
            with self.subTest(path=path):
                conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=10)
                try:
                    conn.putrequest("GET", path, skip_accept_encoding=True)
                    conn.putheader("Authorization", "Bearer " + self.server.admin_token)
                    conn.endheaders()
                    r = conn.getresponse()
                    data = r.read()
                finally:
                    conn.close()
                self.assertEqual(r.status, status, data[:100])
                if body is not None:
                    self.assertEqual(data, body)
                self.assertNotIn(b"outside the media area", data)

    def test_video_site_host_serves_ranges_without_a_token(self):
        r = self.server.get("/site/movies/Plus+Side/a%2Bb.txt", auth=False, headers={"Range": "bytes=1-2",
                                                                                       "User-Agent": "agent/1"})
        self.assertEqual((r.status, r.body, r.header("Content-Range")), (206, b"lu", "bytes 1-2/4"))
        entry = [e for e in self.server.log() if e["path"].startswith("/site/")][-1]
        self.assertEqual((entry["user_agent"], entry["auth"], entry["range"]), ("agent/1", None, "bytes=1-2"))

    def test_poster_service_gives_each_title_its_own_picture(self):
        # A catalogue title in the library: its own poster.
        entry = self.server.get_json("/api/discover/title?type=movie&tmdb_id=900002")
        r = self.server.get(f"/t/p/w342{entry['poster_path']}", auth=False)
        with open(self.server.media_file("movies", "Up & Away (2020)", "poster.avif"), "rb") as f:
            self.assertEqual((r.status, r.header("Content-Type"), r.body), (200, "image/avif", f.read()))
        # Any other name: a picture made for it, the same each time, and another name's differs.
        first, again, other = (self.server.get(f"/t/p/{size}/{name}", auth=False)
                               for size, name in (("w342", "p1000001.avif"), ("w342", "p1000001.avif"),
                                                  ("w342", "p1000002.avif")))
        self.assertEqual((first.status, first.header("Content-Type"), first.body[:8]),
                         (200, "image/png", b"\x89PNG\r\n\x1a\n"))
        self.assertEqual(first.body, again.body)
        self.assertNotEqual(first.body, other.body)


class PictureSeed(ServerTest):
    """Two servers with the same records, told apart by their pictures."""
    server_args = ("--picture-seed", "second")

    def test_a_seeded_server_serves_its_own_pictures_under_the_same_paths(self):
        poster = "/media/movies/Up+%26+Away+(2020)/poster.avif"
        cover = self.server.get_json("/api/albums")[0]["cover"]
        plain = Server()
        try:
            for path in (poster, "/media/" + "/".join(p.replace(" ", "+") for p in cover.split("/"))):
                with self.subTest(path=path):
                    mine, again, theirs = self.server.get(path), self.server.get(path), plain.get(path)
                    self.assertEqual((mine.status, mine.header("Content-Type"), mine.body[:8]),
                                     (200, "image/png", b"\x89PNG\r\n\x1a\n"))
                    self.assertEqual(mine.body, again.body)
                    self.assertEqual(theirs.status, 200)
                    self.assertNotEqual(mine.body, theirs.body)
            # Everything else is served as it is.
            self.assertEqual(self.server.get(MP4_URL).body, plain.get(MP4_URL).body)
            self.assertEqual(self.server.get(poster, auth=False).status, 401)
        finally:
            plain.stop()


if __name__ == "__main__":
    unittest.main()
