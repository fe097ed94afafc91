"""Uploads across crashes of the server itself."""

import http.client
import os
import shutil
import tempfile
import unittest
import urllib.parse

from harness import Server
from test_uploads import MiB, chunk_path, complete_path


class FilingSurvivesACrash(unittest.TestCase):
    """The server is killed at each step of taking a chunk and of filing an
    upload, then started again on its data, and the client goes on as it does
    after a crash of its own: it asks the server's count with an empty chunk at
    the offset it last recorded, sends the rest and completes with force=1.
    What is filed is always the uploaded bytes or nothing, never zeros."""

    PIECE = 2 * MiB

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="devserver-crash-")
        self.server = None

    def tearDown(self):
        if self.server is not None:
            errors = self.server.errors()
            self.server.stop()
            self.assertNotIn("Traceback", errors)
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self):
        self.server = Server(demo=False, data_dir=self.dir)

    def send(self, name, offset, data):
        return self.server.request("POST", chunk_path(name, offset), data)

    def filed(self, folder, name):
        path = os.path.join(self.dir, "media", "movies", folder, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def killed_by(self, method, path, data=None):
        with self.assertRaises((http.client.HTTPException, ConnectionError)):
            self.server.request(method, path, data)
        self.server.proc.wait(timeout=30)
        self.server.stop()
        self.server = None

    def resume(self, name, data, recorded):
        """The client's road after a crash: the count first, then the rest."""
        r = self.send(name, recorded, b"")
        if r.status == 409:
            offset = int(r.text)
            self.assertLessEqual(offset, len(data))
        else:
            self.assertEqual(r.status, 200, r.text)
            offset = recorded
        for off in range(offset, len(data), self.PIECE):
            r = self.send(name, off, data[off:off + self.PIECE])
            self.assertEqual(r.status, 200, r.text)
        r = self.server.request("POST", complete_path(name, force=True))
        self.assertEqual(r.status, 200, r.text)

    def test_a_kill_at_any_step_files_the_right_bytes_or_nothing(self):
        self.start()
        steps = [("chunk-written", "/api/uploads/chunk"), ("filing", "/api/uploads/complete"),
                 ("moved", "/api/uploads/complete"), ("committed", "/api/uploads/complete")]
        for replacing in (False, True):
            for step, path in steps:
                with self.subTest(step=step, replacing=replacing):
                    folder = f"Crash {step} {int(replacing)} (2001)"
                    name = folder + ".mkv"
                    data = os.urandom(5 * MiB + 4321)
                    if replacing:
                        # A good copy is filed already; the client sends it again.
                        for off in range(0, len(data), self.PIECE):
                            self.assertEqual(self.send(name, off, data[off:off + self.PIECE]).status, 200)
                        self.assertEqual(self.server.request("POST", complete_path(name)).status, 200)
                    last = (len(data) - 1) // self.PIECE * self.PIECE
                    for off in range(0, last, self.PIECE):
                        self.assertEqual(self.send(name, off, data[off:off + self.PIECE]).status, 200)
                    self.server.fault(path=path, crash_at=step)
                    if step == "chunk-written":
                        self.killed_by("POST", chunk_path(name, last), data[last:])
                        recorded = last
                    else:
                        self.assertEqual(self.send(name, last, data[last:]).status, 200)
                        self.killed_by("POST", complete_path(name, force=replacing))
                        recorded = len(data)
                    self.assertIn(self.filed(folder, name), (None, data))
                    self.start()
                    self.resume(name, data, recorded)
                    self.assertEqual(self.filed(folder, name), data)
                    served = self.server.get("/media/movies/" + urllib.parse.quote_plus(folder) + "/" +
                                             urllib.parse.quote_plus(name)).body
                    self.assertEqual(served, data)
                    movies = [m for m in self.server.get_json("/api/movies") if m["folder_name"] == folder]
                    self.assertEqual(len(movies), 1)
                    self.assertEqual(self.server.get_json("/__control/uploads"), [])


if __name__ == "__main__":
    unittest.main()
