"""One server per data folder: a second one on a folder that a running server
holds ends at once, saying which server holds it, and touches nothing; once
the holder has ended, the folder can be used again."""

import os
import subprocess
import sys
import unittest

from harness import DEVSERVER, Server


class DataFolderLock(unittest.TestCase):
    def second_start(self, folder):
        return subprocess.run([sys.executable, DEVSERVER, "--data", folder, "--port", "0"],
                              capture_output=True, text=True, timeout=60)

    def test_a_held_folder_is_refused_until_its_server_ends(self):
        first = Server(demo=False)
        try:
            movies = first.get_json("/api/movies")
            second = self.second_start(first.dir)
            self.assertNotEqual(second.returncode, 0)
            self.assertEqual(second.stdout, "", "it neither listened nor made an administrator")
            self.assertEqual(second.stderr,
                             f"devserver: the data folder {first.dir} is in use by another stand-in server "
                             f"(pid {first.proc.pid}, {first.url}); nothing was started\n")
            self.assertEqual(first.get_json("/api/movies"), movies, "the holder serves on")
            first.owns_dir = False
        finally:
            first.stop()
        again = Server(demo=False, data_dir=first.dir)
        try:
            self.assertEqual(again.get_json("/api/movies"), movies)
        finally:
            again.owns_dir = True
            again.stop()
        self.assertFalse(os.path.exists(first.dir))


if __name__ == "__main__":
    unittest.main()
