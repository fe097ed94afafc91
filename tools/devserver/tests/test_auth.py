import http.client
import os
import shutil
import sqlite3
import ssl
import subprocess
import tempfile
import unittest

from harness import ADMIN as ADMIN_LOGIN, Server, ServerTest

USER_ENDPOINTS = [
    ("GET", "/api/movies"), ("GET", "/api/shows"), ("GET", "/api/shows/1/episodes"), ("GET", "/api/albums"),
    ("GET", "/api/albums/1"), ("GET", "/api/artists"), ("GET", "/api/tracks/1/lyrics"),
    ("PUT", "/api/tracks/1/word-times"), ("DELETE", "/api/tracks/1/word-times"),
    ("GET", "/api/activity/continue-watching"), ("GET", "/api/credits?media_type=movie&media_id=1"),
    ("GET", "/api/cast?name=x"), ("GET", "/api/library/search?q=x"), ("GET", "/api/stats"),
    ("GET", "/api/discover/for-you"), ("GET", "/api/discover/title?type=movie&tmdb_id=1"),
    ("GET", "/api/discover/library-stats"), ("GET", "/api/me"), ("GET", "/api/tmdb/search?query=x&type=multi"),
    ("GET", "/api/musicbrainz/search?query=x"),
    ("GET", "/api/import/resolve?url=x"), ("GET", "/api/import/titles?kind=movie&q=x"),
    ("POST", "/api/uploads/chunk?filename=a.mkv&offset=0"), ("POST", "/api/uploads/complete?filename=a.mkv"),
    ("GET", "/media/movies/x/poster.avif"),
]
ADMIN_ENDPOINTS = [
    ("GET", "/api/admin/users"), ("POST", "/api/admin/register"), ("PUT", "/api/admin/users/1"),
    ("DELETE", "/api/admin/users/1"), ("GET", "/api/admin/media"), ("DELETE", "/api/admin/movies/1"),
    ("DELETE", "/api/admin/shows/1"), ("POST", "/api/admin/movies/1/reingest"),
    # Matching and moving titles change the library for everyone.
    ("POST", "/api/movies/1/fix-match"), ("POST", "/api/shows/1/fix-match"), ("POST", "/api/albums/1/fix-match"),
    ("POST", "/api/shows/1/refresh-episodes"), ("POST", "/api/movies/1/reassign-episode"),
    ("POST", "/api/discover/bulk-sync"),
    ("GET", "/__control/faults"), ("POST", "/__control/faults"), ("GET", "/__control/log"),
    ("DELETE", "/__control/log"), ("POST", "/__control/settings"), ("POST", "/__control/expire"),
]


class Authentication(ServerTest):
    demo = False

    def test_login_replies(self):
        cases = [
            ({"username": "admin", "password": "admin-pass"}, 200, None),
            ({"username": "admin", "password": "wrong"}, 401, "invalid username or password"),
            ({"username": "nobody", "password": "admin-pass"}, 401, "invalid username or password"),
            ({"username": "admin"}, 400, "username and password are required"),
            ("not json", 400, "request body must be JSON"),
        ]
        for body, status, message in cases:
            with self.subTest(body=body):
                r = self.server.request("POST", "/api/login", body, auth=False)
                self.assertEqual(r.status, status)
                if message is None:
                    self.assertEqual(list(r.json()), ["token"])
                    self.assertGreaterEqual(len(r.json()["token"]), 32)
                else:
                    self.assertEqual(r.json(), message)  # a JSON string: the client shows its content

    def test_every_call_needs_a_valid_token(self):
        for method, path in USER_ENDPOINTS + ADMIN_ENDPOINTS:
            for token in (None, "", "made-up-token"):
                with self.subTest(method=method, path=path, token=token):
                    r = self.server.request(method, path, token=token, auth=token is not None)
                    self.assertEqual(r.status, 401)

    def test_admin_calls_refuse_a_plain_user(self):
        token = self.server.add_user("plain", "pw-plain")
        self.assertEqual(self.server.get("/api/me", token=token).json(), {"username": "plain", "is_admin": False})
        for method, path in ADMIN_ENDPOINTS:
            with self.subTest(method=method, path=path):
                self.assertEqual(self.server.request(method, path, token=token).status, 403)
        self.assertEqual(self.server.get("/api/movies", token=token).status, 200)

    def test_tokens_are_per_login_and_end_with_the_user(self):
        t1 = self.server.add_user("leaver", "pw1")
        t2 = self.server.login("leaver", "pw1")
        self.assertNotEqual(t1, t2)
        uid = next(u["id"] for u in self.server.get_json("/api/admin/users") if u["username"] == "leaver")
        self.assertEqual(self.server.request("DELETE", f"/api/admin/users/{uid}").status, 200)
        for t in (t1, t2):
            self.assertEqual(self.server.get("/api/me", token=t).status, 401)

    def test_an_expired_sign_in_is_refused_everywhere_and_the_others_stay(self):
        app_token = self.server.add_user("expiring", "pw-exp", admin=True)
        other = self.server.login("expiring", "pw-exp")
        control = self.server.login("expiring", "pw-exp")
        kept = self.server.login(*ADMIN_LOGIN)
        poster = "/media/movies/x/poster.avif"
        r = self.server.request("POST", "/__control/expire", {"token": app_token})
        self.assertEqual((r.status, r.json()), (200, {"expired": 1}))
        for method, path in (("GET", "/api/movies"), ("GET", "/api/me"), ("GET", poster)):
            with self.subTest(path=path):
                r = self.server.request(method, path, token=app_token)
                self.assertEqual((r.status, r.text), (401, "missing or invalid token"))
        self.assertEqual(self.server.get("/api/me", token=other).status, 200)
        # By user: every token of the user but the caller's own.
        r = self.server.request("POST", "/__control/expire", {"user": "expiring"}, token=control)
        self.assertEqual((r.status, r.json()), (200, {"expired": 1}))
        self.assertEqual(self.server.get("/api/me", token=other).status, 401)
        self.assertEqual(self.server.get("/api/me", token=control).status, 200)
        self.assertEqual(self.server.get("/api/me", token=kept).status, 200)
        for body in ({}, {"token": ""}, {"token": "a", "user": "b"}, {"user": 3}):
            with self.subTest(body=body):
                self.assertEqual(self.server.request("POST", "/__control/expire", body).status, 400)

    def test_password_change_ends_old_sessions(self):
        token = self.server.add_user("changer", "old-pw")
        uid = next(u["id"] for u in self.server.get_json("/api/admin/users") if u["username"] == "changer")
        r = self.server.request("PUT", f"/api/admin/users/{uid}",
                                {"username": None, "password": "new-pw", "is_admin": None})
        self.assertEqual(r.status, 200)
        self.assertEqual(self.server.get("/api/me", token=token).status, 401)
        self.assertEqual(self.server.request("POST", "/api/login", {"username": "changer", "password": "old-pw"},
                                             auth=False).status, 401)
        self.server.login("changer", "new-pw")

    def test_no_secret_is_stored_in_clear(self):
        token = self.server.add_user("secretive", "correct horse battery")
        db = sqlite3.connect(os.path.join(self.server.dir, "library.sqlite"))
        try:
            dump = "\n".join(db.iterdump())
        finally:
            db.close()
        for secret in ("correct horse battery", "admin-pass", token, self.server.admin_token):
            self.assertNotIn(secret, dump)
        self.assertIn("scrypt$", dump)

    def test_request_log_hides_passwords(self):
        seq = self.server.last_seq()
        self.server.request("POST", "/api/login", {"username": "admin", "password": "admin-pass"}, auth=False)
        entry = [e for e in self.server.log(seq) if e["path"] == "/api/login"][-1]
        self.assertNotIn("admin-pass", entry["body"])
        self.assertIn('"password": "***"', entry["body"])
        self.assertIn('"username": "admin"', entry["body"])


class AdministratorAccount(unittest.TestCase):
    def test_first_start_prints_a_random_password_once(self):
        first = Server(demo=False, admin=None)
        try:
            lines = [l for l in first.lines if "administrator" in l]
            self.assertEqual(len(lines), 1)
            password = lines[0].split(" with password ")[1].split(" ")[0]
            token = first.login("admin", password)
            self.assertEqual(first.get("/api/me", token=token).json(), {"username": "admin", "is_admin": True})
        finally:
            first.proc.terminate()
            first.proc.wait()
        second = Server(demo=False, admin=None, data_dir=first.dir)
        try:
            self.assertEqual([l for l in second.lines if "password" in l], [])
            second.login("admin", password)
        finally:
            second.stop()
            first.owns_dir = True
            first.stop()

    def test_two_starts_make_different_passwords(self):
        passwords = []
        for _ in range(2):
            s = Server(demo=False, admin=None)
            try:
                passwords.append([l for l in s.lines if "administrator" in l][0].split(" with password ")[1])
            finally:
                s.stop()
        self.assertNotEqual(passwords[0], passwords[1])

    def test_last_administrator_cannot_be_removed(self):
        s = Server(demo=False)
        try:
            uid = s.get_json("/api/admin/users")[0]["id"]
            r = s.request("PUT", f"/api/admin/users/{uid}", {"username": None, "password": None, "is_admin": False})
            self.assertEqual(r.status, 409)
            self.assertEqual(s.request("DELETE", f"/api/admin/users/{uid}").status, 409)
            s.add_user("second", "pw", admin=True)
            r = s.request("PUT", f"/api/admin/users/{uid}", {"username": None, "password": None, "is_admin": False})
            self.assertEqual(r.status, 200)
            self.assertEqual(s.get("/api/me").json(), {"username": "admin", "is_admin": False})
        finally:
            s.stop()


class Tls(unittest.TestCase):
    def test_https_with_a_self_signed_certificate(self):
        openssl = shutil.which("openssl")
        self.assertIsNotNone(openssl, "openssl is missing")
        d = tempfile.mkdtemp(prefix="devserver-tls-")
        cert, key = os.path.join(d, "cert.pem"), os.path.join(d, "key.pem")
        subprocess.run([openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                        "-days", "1", "-keyout", key, "-out", cert], check=True, capture_output=True, timeout=60)
        s = None
        try:
            s = Server(demo=False, admin=None, args=("--tls-cert", cert, "--tls-key", key))
            self.assertTrue(s.url.startswith("https://127.0.0.1:"))
            trusting = ssl.create_default_context(cafile=cert)
            trusting.check_hostname = False
            conn = http.client.HTTPSConnection("127.0.0.1", s.port, timeout=10, context=trusting)
            conn.request("POST", "/api/login", '{"username":"admin","password":"wrong"}')
            self.assertEqual(conn.getresponse().status, 401)
            conn.close()
            strict = http.client.HTTPSConnection("127.0.0.1", s.port, timeout=10,
                                                 context=ssl.create_default_context())
            with self.assertRaises(ssl.SSLCertVerificationError):
                strict.request("GET", "/api/me")
            strict.close()
        finally:
            if s is not None:
                s.stop()
            shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
