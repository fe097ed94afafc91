"""The progress and plays the server derives from the ranges it serves."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.parse

from harness import Server, ServerTest

MiB = 1024 * 1024
CHUNK = 2 * MiB


def make_clip(path, seconds, pad_bytes=0):
    """A real AV1 clip of `seconds`, grown by trailing bytes to a size worth ranging over."""
    ffmpeg = shutil.which("ffmpeg")
    if ffmpeg is None:
        raise RuntimeError("ffmpeg is missing (tools/bootstrap.sh installs it)")
    subprocess.run([ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi",
                    "-i", f"testsrc2=s=64x64:r=10:d={seconds}", "-c:v", "libsvtav1", "-preset", "12", "-crf", "60",
                    path], check=True, env={**os.environ, "SVT_LOG": "1"}, capture_output=True, timeout=120)
    with open(path, "ab") as f:
        f.write(b"\0" * pad_bytes)
    with open(path, "rb") as f:
        return f.read()


def upload(server, name, data, token=None):
    q = urllib.parse.quote_plus(name)
    for off in range(0, len(data), 8 * MiB):
        r = server.request("POST", f"/api/uploads/chunk?filename={q}&offset={off}", data[off:off + 8 * MiB],
                           token=token)
        assert r.status == 200, r.text
    r = server.request("POST", f"/api/uploads/complete?filename={q}", token=token)
    assert r.status == 200, r.text
    return r.json()


class Clip:
    """Clips of 30 MiB: of 60 s, where a MiB is 2 s of playing time, and of 10 s."""
    made = {}

    @classmethod
    def get(cls, seconds=60):
        if seconds not in cls.made:
            d = tempfile.mkdtemp(prefix="devserver-clip-")
            try:
                clip = make_clip(os.path.join(d, "clip.mkv"), seconds)
                cls.made[seconds] = clip + b"\0" * (30 * MiB - len(clip))
            finally:
                shutil.rmtree(d, ignore_errors=True)
        return cls.made[seconds]


class Progress(ServerTest):
    demo = False

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.movie = upload(cls.server, "Long Walk (2021).mkv", Clip.get())["id"]
        cls.url = "/media/movies/Long+Walk+(2021)/Long+Walk+(2021).mkv"

    def setUp(self):
        # Each test watches as its own user, so nothing carries over.
        self.token = self.server.add_user(f"viewer{self._testMethodName[-12:]}", "viewer-pass")

    def ranges(self, *starts):
        """One round of the client's requests: ranges at these chunk numbers, at once."""
        for k in starts:
            first = k * CHUNK
            r = self.server.get(self.url, token=self.token,
                                headers={"Range": f"bytes={first}-{first + CHUNK - 1}" if k >= 0 else "bytes=0-0"})
            self.assertEqual(r.status, 206)
        time.sleep(1.1)  # the next request starts another round

    def open_movie(self):
        self.ranges(-1, 0, 1, 2, 3, 4)

    def watching(self):
        return [(i["media_id"], i["position_ms"], i["duration_ms"], i["progress_percent"])
                for i in self.server.get_json("/api/activity/continue-watching", token=self.token)]

    def stats(self):
        return self.server.get_json("/api/stats?type=movie", token=self.token)["activity"]

    def test_playback_position_follows_the_ranges_read_ahead(self):
        self.open_movie()
        self.assertEqual(self.watching(), [])  # the opening reads tell nothing yet
        self.ranges(5)  # playing has entered chunk 1: 2 MiB, 4 s
        self.ranges(6)
        self.ranges(7)
        [(movie, pos, duration, percent)] = self.watching()
        self.assertEqual((movie, duration), (self.movie, 60000))
        # Chunk 7 was asked for as playback entered chunk 3 (12 s); it went on for the request's age.
        self.assertGreaterEqual(pos, 13000)
        self.assertLess(pos, 14000)
        self.assertEqual(percent, pos * 100 // 60000)

    def test_a_seek_moves_it_either_way(self):
        self.open_movie()
        self.ranges(10, 11, 12, 13, 14)  # a seek to 40 s: the chunk there and four ahead
        self.assertAlmostEqual(self.watching()[0][1], 40000, delta=1500)
        self.ranges(5, 6, 7, 8, 9)  # back to 20 s
        self.assertAlmostEqual(self.watching()[0][1], 20000, delta=1500)

    def test_a_seek_that_reads_the_index_at_the_end_stands_at_its_target(self):
        self.open_movie()
        self.ranges(14, 5, 6, 7, 8)  # the last chunk for the index, then the chunks four ahead of 16 s
        self.assertAlmostEqual(self.watching()[0][1], 16000 + 1100, delta=1500)

    def test_played_to_the_end_it_is_watched(self):
        name = f"Short Walk {self._testMethodName}"
        upload(self.server, name + ".mkv", Clip.get(10))
        self.url = "/media/movies/{0}/{0}.mkv".format(urllib.parse.quote_plus(name))
        self.open_movie()
        self.ranges(12, 13, 14)  # the last chunk, at 6.7 s: playback runs on to the end (10 s) unasked
        time.sleep(2.5)
        self.assertEqual(self.watching(), [])  # 95 % or more is watched
        row = self.stats()
        self.assertEqual((row["plays"], row["active_days"]), (1, 1))

    def test_resumed_near_the_end_it_stands_where_it_was_left_until_played_out(self):
        # 20 s over 30 MiB: the last four chunks ahead of chunk 10 are its last 6.7 s.
        name = f"Near End {self._testMethodName}"
        upload(self.server, name + ".mkv", Clip.get(20))
        self.url = "/media/movies/{0}/{0}.mkv".format(urllib.parse.quote_plus(name))
        self.open_movie()
        self.ranges(11, 12, 13, 14)  # a seek to somewhere from 13.3 s on
        time.sleep(2)
        [(_, left, _, _)] = self.watching()
        self.assertGreater(left, 15000)
        # Resumed: the open reads the file on to the place it was left, asking for what it does not hold.
        self.open_movie()
        self.ranges(*range(5, 15))
        [(_, resumed, _, _)] = self.watching()
        self.assertAlmostEqual(resumed, left + 1100, delta=1500)
        # Resumed again and played out: closed after the end, it is watched and counted so.
        self.open_movie()
        self.ranges(*range(5, 15))
        time.sleep((20000 - resumed) / 1000)  # past the end
        self.assertEqual(self.watching(), [])
        self.assertEqual(self.stats()["plays"], 1)

    def test_one_play_per_viewing_counted_from_a_tenth(self):
        self.open_movie()
        self.ranges(5)  # 4 s: under a tenth
        self.assertEqual(self.stats()["plays"], 0)
        self.ranges(6)  # 8 s
        self.ranges(7)  # 12 s
        activity = self.stats()
        self.assertEqual(activity["plays"], 1)
        self.assertGreaterEqual(activity["watch_ms"], 12000)
        self.open_movie()
        self.ranges(8)
        self.assertEqual(self.stats()["plays"], 1)  # watched again within half an hour

    def test_another_users_viewing_is_their_own(self):
        other = self.server.add_user("someone-else", "other-pass")
        self.open_movie()
        self.ranges(9)
        self.assertEqual(len(self.watching()), 1)
        self.assertEqual(self.server.get_json("/api/activity/continue-watching", token=other), [])


class OneChunkClips(ServerTest):
    """A demo clip is read whole as it opens: only the time tells how far it played."""

    def test_time_places_playback_and_a_clip_played_out_leaves_the_list(self):
        movie = next(m for m in self.server.get_json("/api/movies") if m["title"] == "Up & Away")
        url = "/media/movies/Up+%26+Away+(2020)/" + urllib.parse.quote_plus(movie["video_file"])
        self.server.request("POST", "/__control/clock", {"advance_ms": 0})
        for name, watched_ms, listed in (("half", 1000, [50]), ("whole", 2100, [])):
            with self.subTest(name):
                token = self.server.add_user(f"clip-{name}", "viewer-pass")
                size = int(self.server.get(url, token=token, headers={"Range": "bytes=0-0"})
                           .header("Content-Range").rsplit("/", 1)[1])
                self.assertLess(size, CHUNK)
                self.server.get(url, token=token, headers={"Range": f"bytes=0-{size - 1}"})
                self.server.request("POST", "/__control/clock", {"advance_ms": watched_ms})
                got = self.server.get_json("/api/activity/continue-watching", token=token)
                self.assertEqual([i["progress_percent"] for i in got], listed)
                self.assertEqual(self.server.get_json("/api/stats?type=movie", token=token)["activity"]["plays"], 1)


class Plays(ServerTest):
    """The demo albums: a track served to half its length or more is one play."""

    def test_a_track_played_and_read_again_by_the_waveform_counts_once(self):
        token = self.server.add_user("listener", "listener-pass")
        album = self.server.get_json("/api/albums")[0]
        track = self.server.get_json(f"/api/albums/{album['id']}", token=token)["tracks"][0]
        url = "/media/" + "/".join(urllib.parse.quote_plus(s) for s in track["media_path"].split("/"))
        size = int(self.server.get(url, token=token, headers={"Range": "bytes=0-0"})
                   .header("Content-Range").rsplit("/", 1)[1])
        self.assertEqual(self.server.get_json("/api/stats", token=token)["activity"]["plays"], 0)
        self.server.get(url, token=token, headers={"Range": f"bytes=0-{size // 3}"})
        self.assertEqual(self.server.get_json("/api/stats", token=token)["activity"]["plays"], 0)
        for rng in (f"bytes=0-{size - 1}", f"bytes=0-{CHUNK - 1}"):  # the player, then the waveform
            self.server.get(url, token=token, headers={"Range": rng})
        stats = self.server.get_json("/api/stats", token=token)
        self.assertEqual((stats["activity"]["plays"], stats["activity"]["listen_ms"]), (1, track["duration_ms"]))
        self.assertEqual([(a["name"], a["plays"]) for a in stats["top_artists"]], [(album["artist"], 1)])


class Persistence(unittest.TestCase):
    def test_progress_survives_a_restart(self):
        first = Server(demo=False)
        try:
            upload(first, "Kept (2020).mkv", Clip.get())
            url = "/media/movies/Kept+(2020)/Kept+(2020).mkv"
            for k in (0, 1, 2, 3, 4):
                first.get(url, headers={"Range": f"bytes={k * CHUNK}-{(k + 1) * CHUNK - 1}"})
            time.sleep(1.1)
            first.get(url, headers={"Range": f"bytes={11 * CHUNK}-{12 * CHUNK - 1}"})
            before = first.get_json("/api/activity/continue-watching")
            data = first.dir
            first.owns_dir = False
        finally:
            first.stop()
        second = Server(demo=False, data_dir=data)
        try:
            self.assertEqual(second.get_json("/api/activity/continue-watching"), before)
            self.assertAlmostEqual(before[0]["position_ms"], 28000, delta=1500)
        finally:
            second.stop()
            shutil.rmtree(data, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
