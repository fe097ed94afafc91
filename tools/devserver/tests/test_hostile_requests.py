"""Requests from a hostile or careless client: odd chunked bodies, numbers
and nesting beyond what the server takes, escaped secrets in the request log,
and one user's uploads reaching another's."""

import json
import socket
import unittest
import urllib.parse

from harness import ServerTest

LONG_NUMBER = "9" * 5000


def chunk_path(name, offset):
    return f"/api/uploads/chunk?filename={urllib.parse.quote_plus(name)}&offset={offset}"


def complete_path(name, force=False):
    return f"/api/uploads/complete?filename={urllib.parse.quote_plus(name)}" + ("&force=1" if force else "")


class HostileRequests(ServerTest):
    demo = False

    def raw(self, head, body=b""):
        """Sends bytes as given, keeps the connection open, returns the status line."""
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as s:
            s.sendall(head.encode() + body)
            reply = b""
            while b"\r\n" not in reply:
                piece = s.recv(4096)
                if not piece:
                    break
                reply += piece
            return reply.split(b"\r\n")[0].decode()

    def assert_json_400(self, reply, what):
        self.assertEqual(reply.status, 400, f"{what}: {reply.text[:200]}")
        self.assertIn("error", reply.json(), what)

    def test_a_negative_chunk_size_is_refused_without_reading_on(self):
        for size in ("-1", "-0", "+10", "1 0", "x"):
            with self.subTest(size=size):
                head = (f"POST /api/admin/register HTTP/1.1\r\nHost: x\r\n"
                        f"Authorization: Bearer {self.server.admin_token}\r\n"
                        "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n")
                # The connection stays open: reading "to the end" would wait for ever.
                self.assertTrue(self.raw(head, f"{size}\r\n{{}}\r\n".encode()).startswith("HTTP/1.1 400 "))

    def test_escaped_password_keys_are_masked_in_the_log(self):
        seq = self.server.last_seq()
        body = '{"username": "admin", "pass\\u0077ord": "admin-pass", "x": {"PASSWORD": "inner-secret"}}'
        r = self.server.request("POST", "/api/login", body, auth=False,
                                headers={"Content-Type": "application/json"})
        self.assertEqual(r.status, 200, r.text)
        entry = [e for e in self.server.log(seq) if e["path"] == "/api/login"][-1]
        self.assertNotIn("admin-pass", entry["body"])
        self.assertNotIn("inner-secret", entry["body"])
        self.assertEqual(json.loads(entry["body"])["password"], "***")
        # A body that does not decode cannot be masked: it is not logged at all.
        seq = self.server.last_seq()
        self.server.request("POST", "/api/login", '{"password": "admin-pass"', auth=False,
                            headers={"Content-Type": "application/json"})
        entry = [e for e in self.server.log(seq) if e["path"] == "/api/login"][-1]
        self.assertIsNone(entry.get("body"))

    def test_deep_nesting_is_a_bad_request(self):
        deep = "[" * 30000 + "]" * 30000
        self.assert_json_400(self.server.request("POST", "/api/admin/register", deep,
                                                 headers={"Content-Type": "application/json"}), "register")
        self.assert_json_400(self.server.request("POST", "/__control/faults", deep,
                                                 headers={"Content-Type": "application/json"}), "faults")
        r = self.server.request("POST", "/api/login", deep, auth=False, headers={"Content-Type": "application/json"})
        self.assertEqual(r.status, 400, r.text[:200])

    def test_numbers_beyond_their_range_are_bad_requests(self):
        self.assertEqual(self.server.request("POST", chunk_path("n.mkv", 0), b"abc").status, 200)
        self.server.request("POST", complete_path("n.mkv"))
        cases = [
            ("GET", f"/api/albums?artist={LONG_NUMBER}", None, {}),
            ("GET", f"/__control/log?since=-{LONG_NUMBER}", None, {}),
            ("POST", chunk_path("n2.mkv", LONG_NUMBER), b"x", {}),
            ("GET", "/api/shows/9223372036854775808/episodes", None, {}),
            ("GET", f"/api/shows/{LONG_NUMBER}/episodes", None, {}),
            ("GET", "/api/shows/-9223372036854775809/episodes", None, {}),
            ("GET", f"/api/albums/-{LONG_NUMBER}", None, {}),
            ("DELETE", f"/api/admin/users/-{LONG_NUMBER}", None, {}),
            ("DELETE", "/api/admin/movies/-9223372036854775809", None, {}),
            ("DELETE", "/api/admin/movies/18446744073709551616", None, {}),
            ("GET", "/media/movies/n/n.mkv", None, {"Range": f"bytes={LONG_NUMBER}-"}),
            ("GET", "/media/movies/n/n.mkv", None, {"Range": f"bytes=0-{LONG_NUMBER}"}),
            ("GET", "/media/movies/n/n.mkv", None, {"Range": f"bytes=-{LONG_NUMBER}"}),
            ("PUT", "/api/admin/users/1", '{"username": null, "password": null, "is_admin": ' + LONG_NUMBER + '}',
             {"Content-Type": "application/json"}),
        ]
        for method, path, body, headers in cases:
            with self.subTest(path=path[:60], headers=str(headers)[:40]):
                self.assert_json_400(self.server.request(method, path, body, headers=headers), path[:60])
        # The largest id is an ordinary id that names nothing.
        self.assertEqual(self.server.request("GET", "/api/shows/9223372036854775807/episodes").status, 404)
        self.assertEqual(self.server.request("GET", "/api/shows/-9223372036854775808/episodes").status, 404)
        self.assertEqual(self.server.request("GET", "/media/movies/n/n.mkv", headers={"Range": "bytes=1-1"}).body,
                         b"b")


class UploadsPerUser(ServerTest):
    demo = False

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.user_token = cls.server.add_user("guest", "guest-pass")

    def send(self, name, offset, data, token=None):
        return self.server.request("POST", chunk_path(name, offset), data, token=token)

    def test_a_user_cannot_continue_another_users_upload(self):
        name = "Shared Name (2010).mkv"
        self.assertEqual(self.send(name, 0, b"admin part ").status, 200)
        r = self.send(name, 11, b"guest bytes", token=self.user_token)
        self.assertEqual((r.status, r.text), (409, "0"))
        self.assertEqual(self.send(name, 0, b"guest whole file", token=self.user_token).status, 200)
        self.assertEqual(self.send(name, 11, b"and the rest").status, 200)
        self.assertEqual(self.server.request("POST", complete_path(name)).status, 200)
        served = self.server.get("/media/movies/Shared+Name+(2010)/Shared+Name+(2010).mkv").body
        self.assertEqual(served, b"admin part and the rest")
        # The guest's own upload is still there, and filing it now needs a replacement.
        pending = [(u["user"], u["received"]) for u in self.server.get_json("/__control/uploads")
                   if u["filename"] == name]
        self.assertEqual(pending, [("guest", 16)])

    def test_only_an_administrator_replaces_a_filed_title(self):
        name = "Kept (2005).mkv"
        self.assertEqual(self.send(name, 0, b"original").status, 200)
        self.assertEqual(self.server.request("POST", complete_path(name)).status, 200)
        self.assertEqual(self.send(name, 0, b"replacement", token=self.user_token).status, 200)
        r = self.server.request("POST", complete_path(name, force=True), token=self.user_token)
        self.assertEqual(r.status, 403, r.text)
        self.assertEqual(self.server.get("/media/movies/Kept+(2005)/Kept+(2005).mkv").body, b"original")
        # A new title is anyone's to add, forced or not.
        self.assertEqual(self.send("Fresh (2006).mkv", 0, b"new", token=self.user_token).status, 200)
        r = self.server.request("POST", complete_path("Fresh (2006).mkv", force=True), token=self.user_token)
        self.assertEqual(r.status, 200, r.text)


if __name__ == "__main__":
    unittest.main()
