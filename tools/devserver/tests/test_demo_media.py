"""The generated demo library and the step of the bootstrap that makes it."""

import glob
import json
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

from harness import HERE, Server, demo_media_dir
from mediasrv import seed

SCRIPT = os.path.join(os.path.dirname(os.path.dirname(HERE)), "bootstrap", "post.d", "50-demo-media.sh")


def nclx(path):
    """(primaries, transfer, matrix, full range) of an AVIF's colour box."""
    with open(path, "rb") as f:
        data = f.read()
    i = data.find(b"colrnclx")
    if i < 0:
        return None
    p, t, m = struct.unpack_from(">HHH", data, i + 8)
    return p, t, m, bool(data[i + 14] & 0x80)


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                          "stream=codec_type,codec_name,width,height,color_range:format=duration,format_name",
                          "-of", "json", path], capture_output=True, text=True, check=True, timeout=30).stdout
    return json.loads(out)


class DemoLibrary(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = demo_media_dir()
        if not os.path.isfile(os.path.join(cls.dir, ".stamp")):
            raise RuntimeError(f"no demo library in {cls.dir}: run ./tools/bootstrap.sh first")

    def test_stamp_matches_what_the_server_expects(self):
        with open(os.path.join(self.dir, ".stamp")) as f:
            self.assertEqual(f.read().strip(), seed.DEMO_STAMP)

    def test_videos_are_short_av1_with_opus(self):
        videos = sorted(glob.glob(os.path.join(self.dir, "movies", "*", "*.mkv")) +
                        glob.glob(os.path.join(self.dir, "movies", "*", "*.mp4")) +
                        glob.glob(os.path.join(self.dir, "shows", "*", "*", "*.mkv")))
        self.assertEqual(len(videos), 6)
        self.assertEqual(sum(v.endswith(".mp4") for v in videos), 1)
        for v in videos:
            with self.subTest(video=os.path.basename(v)):
                info = probe(v)
                streams = {s["codec_type"]: s for s in info["streams"]}
                self.assertEqual((streams["video"]["codec_name"], streams["audio"]["codec_name"]), ("av1", "opus"))
                self.assertEqual((streams["video"]["width"], streams["video"]["height"]), (320, 180))
                self.assertEqual(streams["video"]["color_range"], "tv")
                self.assertTrue(2.0 <= float(info["format"]["duration"]) <= 4.1, info["format"]["duration"])

    def test_pictures_are_bt709_limited_range_avif(self):
        pictures = glob.glob(os.path.join(self.dir, "**", "*.avif"), recursive=True)
        self.assertEqual(len(pictures), 3 + 1 + 3 + 2)  # movie posters, show poster, thumbnails, covers
        for p in pictures:
            with self.subTest(picture=os.path.relpath(p, self.dir)):
                self.assertEqual(nclx(p), (1, 1, 1, False))

    def test_tracks_with_lyrics_and_word_times(self):
        album = os.path.join(self.dir, "music", "The Test Voices", "Spoken Words (2022)")
        for stem in ("01 First Light", "02 Counting Home", "03 Last Train"):
            with self.subTest(track=stem):
                self.assertEqual(probe(os.path.join(album, stem + ".ogg"))["streams"][0]["codec_name"], "opus")
                with open(os.path.join(album, stem + ".lrc"), encoding="utf-8") as f:
                    lines = [l for l in f.read().splitlines() if l]
                with open(os.path.join(album, stem + ".words.json"), encoding="utf-8") as f:
                    words = json.load(f)
                self.assertEqual(len(words), len(lines))
                for line, times in zip(lines, words):
                    ms = int(line[1:3]) * 60000 + round(float(line[4:9]) * 1000)
                    self.assertLessEqual(abs(times[0] - ms), 5)  # a line starts with its first word (LRC keeps 1/100 s)
                    self.assertEqual(len(times), len(line[10:].split()))
                    self.assertEqual(times, sorted(times))
                duration = seed.ogg_duration_ms(os.path.join(album, stem + ".ogg"))
                self.assertGreater(duration, words[-1][-1])

    def test_server_refuses_a_demo_library_of_another_version(self):
        d = tempfile.mkdtemp(prefix="devserver-old-demo-")
        try:
            with open(os.path.join(d, ".stamp"), "w") as f:
                f.write("demo-media 0\n")
            with self.assertRaisesRegex(RuntimeError, "run ./tools/bootstrap.sh again"):
                Server(demo=False, args=("--demo", "--demo-media", d))
        finally:
            shutil.rmtree(d, ignore_errors=True)


class GenerationStep(unittest.TestCase):
    def test_skips_when_the_stamp_matches(self):
        deps = tempfile.mkdtemp(prefix="devserver-deps-")
        try:
            out = os.path.join(deps, "demo-media")
            os.makedirs(out)
            with open(os.path.join(out, ".stamp"), "w") as f:
                f.write(seed.DEMO_STAMP + "\n")
            env = dict(os.environ, ZUVFE_DEPS=deps, PATH="/nonexistent")  # no tool may be needed
            r = subprocess.run(["/bin/bash", SCRIPT], env=env, capture_output=True, text=True, timeout=30)
            self.assertEqual((r.returncode, r.stderr), (0, ""))
            self.assertEqual(sorted(os.listdir(out)), [".stamp"])
        finally:
            shutil.rmtree(deps, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
