import http.client
import json
import os
import socket
import tempfile
import threading
import time
import unittest

from harness import Server, ServerTest


def sse_events(text):
    """(event name, data) pairs as the client reads them: a name holds until a blank line."""
    name, out = "", []
    for line in text.split("\n"):
        line = line[:-1] if line.endswith("\r") else line
        if line == "":
            name = ""
        elif line.startswith("event: "):
            name = line[7:]
        elif line.startswith("data: "):
            out.append((name, json.loads(line[6:])))
    return out


class BulkSync(ServerTest):
    demo = False

    def sync(self, body):
        return self.server.request("POST", "/api/discover/bulk-sync", body)

    def test_stream_reports_progress_and_fills_the_title_cache(self):
        r = self.sync({"media_type": "tv", "year": 1977, "languages": "en, fr"})
        self.assertEqual((r.status, r.header("Content-Type")), (200, "text/event-stream"))
        self.assertEqual(r.header("Content-Length"), None)  # streamed until the server closes
        events = sse_events(r.text)
        self.assertEqual(events[0], ("start", {"media_type": "tv", "year": 1977, "languages": ["en", "fr"],
                                               "total": 8}))
        progress = [d for n, d in events if n == "progress"]
        self.assertEqual([(p["language"], p["overall_synced"], p["overall_total"]) for p in progress],
                         [("en", i, 8) for i in range(1, 5)] + [("fr", i, 8) for i in range(5, 9)])
        self.assertEqual([d for n, d in events if n == "lang_done"],
                         [{"language": "en", "new_synced": 4}, {"language": "fr", "new_synced": 4}])
        self.assertEqual(events[-1], ("done", {"new_synced": 8, "already_had": 0, "total": 8}))
        stats = self.server.get_json("/api/discover/library-stats")
        self.assertIn({"year": "1977", "count": 8}, stats["by_year"])
        title = self.server.get_json(f"/api/discover/title?type=tv&tmdb_id={progress[0]['tmdb_id']}")
        self.assertEqual((title["title"], title["is_deep_synced"]), (progress[0]["title"], True))
        # A language whose titles are all cached is skipped, and still counts towards the total.
        again = sse_events(self.sync({"media_type": "tv", "year": 1977, "languages": "en,fr,de"}).text)
        self.assertEqual(again[1:3], [("lang_done", {"language": "en", "skipped": True}),
                                      ("lang_done", {"language": "fr", "skipped": True})])
        self.assertEqual([(d["language"], d["overall_synced"]) for n, d in again if n == "progress"],
                         [("de", i) for i in range(9, 13)])
        self.assertEqual(again[-1], ("done", {"new_synced": 4, "already_had": 8, "total": 12}))

    def test_languages_default_to_english(self):
        events = sse_events(self.sync({"media_type": "movie", "year": 2100}).text)
        self.assertEqual(events[0][1]["languages"], ["en"])
        self.assertEqual(events[-1][1]["total"], 4)

    def test_events_arrive_while_the_stream_runs(self):
        # With 5 s between events, a buffered stream would hold the first line back for 20 s.
        self.server.request("POST", "/__control/settings", {"sse_delay_ms": 5000})
        try:
            conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=4)
            conn.request("POST", "/api/discover/bulk-sync", json.dumps({"media_type": "movie", "year": 1990}),
                         {"Authorization": "Bearer " + self.server.admin_token})
            r = conn.getresponse()
            self.assertEqual(r.fp.readline(), b"event: start\n")
            conn.close()
        finally:
            self.server.request("POST", "/__control/settings", {"sse_delay_ms": 20})

    def test_forced_stream_bodies(self):
        cases = [
            ({"status": 200, "content_type": "text/event-stream", "body": "event: a\r\ndata: 1\r\n\r\ndata: 2"},
             "event: a\r\ndata: 1\r\n\r\ndata: 2"),
            ({"status": 200, "content_type": "text/event-stream", "parts": ["data: {\"x\":", "1}\n", "data:bad\n"],
              "part_delay_ms": 10}, 'data: {"x":1}\ndata:bad\n'),
            ({"status": 403, "body": " forbidden \n"}, " forbidden \n"),
        ]
        for rule, body in cases:
            with self.subTest(rule=rule):
                self.server.fault(path="/api/discover/bulk-sync", **rule)
                r = self.sync({"media_type": "movie", "year": 2000})
                self.assertEqual((r.status, r.text), (rule["status"], body))


class FaultSwitches(ServerTest):
    demo = False

    def test_forced_status_and_body(self):
        cases = [
            ({"status": 500, "body": ""}, 500, b""),
            ({"status": 401, "body": "token expired"}, 401, b"token expired"),
            ({"status": 404, "body": '"no such thing"', "content_type": "application/json"}, 404, b'"no such thing"'),
            ({"status": 500, "body_size": 250}, 500, b"x" * 250),
            ({"status": 200, "body_b64": "/w=="}, 200, b"\xff"),
        ]
        for rule, status, body in cases:
            with self.subTest(rule=rule):
                self.server.fault(method="GET", path="/api/me", **rule)
                r = self.server.get("/api/me")
                self.assertEqual((r.status, r.body), (status, body))
        self.assertEqual(self.server.get("/api/me").status, 200)

    def test_times_counts_and_minus_one_lasts(self):
        self.server.fault(path="/api/shows", status=503, times=2)
        self.assertEqual([self.server.get("/api/shows").status for _ in range(3)], [503, 503, 200])
        self.server.fault(path_regex=r"^/api/(shows|artists)$", status=500, times=-1)
        self.assertEqual([self.server.get(p).status for p in ("/api/shows", "/api/artists", "/api/shows")],
                         [500, 500, 500])
        faults = self.server.get_json("/__control/faults")
        self.assertEqual([(f["remaining"], f["hits"]) for f in faults], [(0, 2), (-1, 3)])

    def test_drop_closes_without_a_reply(self):
        self.server.fault(path="/api/me", drop=True)
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionResetError)):
            self.server.get("/api/me")
        self.assertEqual(self.server.get("/api/me").status, 200)
        # A changing request is read whole and logged, and not carried out.
        self.server.fault(path="/api/admin/register", drop=True)
        since = self.server.last_seq()
        body = {"username": "dropped", "password": "dropped-pass"}
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionResetError)):
            self.server.request("POST", "/api/admin/register", body)
        logged = [e for e in self.server.log(since) if e["path"] == "/api/admin/register"]
        self.assertEqual([e["body_size"] for e in logged], [len(json.dumps(body, indent=2))])
        self.assertNotIn("dropped", [u["username"] for u in self.server.get_json("/api/admin/users")])

    def test_slow_head_delays_only_the_chosen_call(self):
        self.server.fault(path="/api/shows", delay_ms=5000)
        t0 = time.monotonic()
        result = {}
        worker = threading.Thread(target=lambda: result.setdefault("r", self.server.get("/api/shows")))
        worker.start()
        # Once the rule has matched, the delayed call is held in the server: another
        # call is answered meanwhile (the delay leaves ample room for a loaded machine).
        deadline = time.monotonic() + 30
        while self.server.get_json("/__control/faults")[0]["hits"] == 0 and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertEqual(self.server.get_json("/__control/faults")[0]["hits"], 1)
        self.assertEqual(self.server.get("/api/me").status, 200)
        self.assertTrue(worker.is_alive(), "the delayed call should still be waiting")
        worker.join()
        self.assertEqual(result["r"].status, 200)
        self.assertGreaterEqual(time.monotonic() - t0, 5.0)

    def test_a_held_reply_is_made_at_once_and_sent_on_release(self):
        self.server.fault(path="/api/admin/users", hold="users")
        result = {}
        worker = threading.Thread(target=lambda: result.setdefault("r", self.server.get_json("/api/admin/users")))
        worker.start()
        deadline = time.monotonic() + 30
        while self.server.get_json("/__control/holds").get("users") != 1 and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertEqual(self.server.get_json("/__control/holds"), {"users": 1})
        # A user registered meanwhile is not in the held reply: it was made when asked.
        r = self.server.request("POST", "/api/admin/register", {"username": "later", "password": "later-pass"})
        self.assertIn(r.status, (200, 201))
        self.assertTrue(worker.is_alive(), "the held reply went out before its release")
        self.assertEqual(self.server.request("POST", "/__control/release", {"hold": "users"}).status, 200)
        worker.join(30)
        self.assertNotIn("later", [u["username"] for u in result["r"]])
        self.assertEqual(self.server.get_json("/__control/holds"), {"users": 0})
        # A released name lets later replies pass; a release names its hold.
        self.server.fault(path="/api/admin/users", hold="users")
        self.assertIn("later", [u["username"] for u in self.server.get_json("/api/admin/users")])
        self.assertEqual(self.server.request("POST", "/__control/release", {}).status, 400)

    def test_truncated_body_promises_more_than_it_sends(self):
        self.server.fault(path="/api/movies", truncate_at=1)
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as s:
            s.sendall(f"GET /api/movies HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {self.server.admin_token}"
                      "\r\n\r\n".encode())
            data = b""
            while True:
                got = s.recv(65536)
                if not got:
                    break
                data += got
        head, _, body = data.partition(b"\r\n\r\n")
        self.assertIn(b"Content-Length: 2", head)  # "[]" promised
        self.assertEqual(body, b"[")

    def test_bad_rules_are_refused(self):
        for rule in [{"stauts": 500}, {"json": "nonsense"}, {"range": "sideways"}, {"status": 99},
                     {"path_regex": "("}, {"times": "once"}, "not a rule"]:
            with self.subTest(rule=rule):
                self.assertEqual(self.server.request("POST", "/__control/faults", [rule]).status, 400)
        self.assertEqual(self.server.get_json("/__control/faults"), [])

    def test_control_paths_are_never_faulted(self):
        self.server.fault(path_prefix="/", status=500, times=-1)
        self.assertEqual(self.server.get("/api/me").status, 500)
        self.assertEqual(self.server.get("/__control/faults").status, 200)

    def test_log_records_requests(self):
        seq = self.server.last_seq()
        self.server.request("POST", "/api/shows/1/refresh-episodes", "{}",
                            headers={"Content-Type": "application/json; charset=utf-8"})
        self.server.request("POST", "/api/uploads/chunk?filename=a+b.mkv&offset=0", b"12345")
        entries = {e["path"]: e for e in self.server.log(seq)}
        refresh = entries["/api/shows/1/refresh-episodes"]
        self.assertEqual((refresh["body"], refresh["status"], refresh["auth"], refresh["user"]),
                         ("{}", 404, "bearer", "admin"))
        chunk = entries["/api/uploads/chunk"]
        self.assertEqual((chunk["query"], chunk["body_size"], chunk["content_type"], chunk["status"]),
                         ("filename=a+b.mkv&offset=0", 5, None, 200))
        self.assertNotIn("body", chunk)


class FaultsFromTheStart(unittest.TestCase):
    def test_rules_file_is_active_before_the_first_request(self):
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump([{"path": "/api/me", "status": 503, "body": "warming up", "times": 1}], f)
        s = None
        try:
            s = Server(demo=False, args=("--faults", f.name))
            r = s.get("/api/me")
            self.assertEqual((r.status, r.text), (503, "warming up"))
            self.assertEqual(s.get("/api/me").status, 200)
        finally:
            if s is not None:
                s.stop()
            os.unlink(f.name)

    def test_bad_rules_file_stops_the_start(self):
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump([{"path": "/api/me", "stauts": 503}], f)
        try:
            with self.assertRaisesRegex(RuntimeError, "unknown fault keys: stauts"):
                Server(demo=False, args=("--faults", f.name))
        finally:
            os.unlink(f.name)


if __name__ == "__main__":
    unittest.main()
