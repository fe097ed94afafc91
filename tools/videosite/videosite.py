#!/usr/bin/env python3
"""Local stand-in of the video site's JSON API and media host, for tests.

Serves the files of --media-dir as streams (with Range support), answers the
player and search endpoints with replies pointing at them, keeps a request
log (GET /_log) and takes fault switches (POST /_control with a JSON object;
POST /_reset clears switches and log). Prints "port <n>" once listening.

Switches:
  refuse_versions   list of client versions answered with HTTP 403
  not_playable      reason text: every player call answers a non-OK status
  stream_status     HTTP status for every stream request (e.g. 403)
  length_override   "contentLength" text given for every format
  omit_length       give no "contentLength"
  no_content_range  206 replies carry no Content-Range header
  truncate          stream replies announce the whole range but send half
  redirect_to       stream requests are redirected there (Location as given)
                    unless their query holds "redirected"
  fail_from         {"offset": n, "times": k, "status": s}: the next k stream
                    requests whose range starts at or past byte n get status s
  throttle          bytes per second for stream bodies
  max_range         cap of bytes per 206 reply
  ignore_range      answer 200 with the whole file whatever the range
  player_status     HTTP status of every player reply (empty body)
  player_padding    bytes of white space appended to player replies
  player_reply      a JSON value sent as every player reply; "{base}" inside
                    texts becomes this server's address
"""
import argparse
import json
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STATE_LOCK = threading.Lock()
SWITCHES = {}
LOG = []

# The files the player reply offers, by role.
PROGRESSIVE = [("progressive-low.mp4", 'video/mp4; codecs="avc1.42001E, mp4a.40.2"', 300000),
               ("progressive.mp4", 'video/mp4; codecs="avc1.42001E, mp4a.40.2"', 500000)]
ADAPTIVE = [("video-vp9.webm", 'video/webm; codecs="vp9"', 1280, "720p"),
            ("video-avc1.mp4", 'video/mp4; codecs="avc1.640028"', 640, "360p"),
            ("audio.webm", 'audio/webm; codecs="opus"', 0, None)]


def switch(name, default=None):
    with STATE_LOCK:
        return SWITCHES.get(name, default)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "videosite-standin"

    def log_message(self, fmt, *args):
        pass

    def record(self, body=None):
        entry = {"method": self.command, "path": self.path,
                 "user_agent": self.headers.get("User-Agent"),
                 "range": self.headers.get("Range"),
                 "content_type": self.headers.get("Content-Type")}
        if body is not None:
            entry["body"] = body.decode("utf-8", "replace")
        with STATE_LOCK:
            LOG.append(entry)

    def send_json(self, status, value):
        data = json.dumps(value).encode()
        if self.path.startswith("/youtubei/v1/player"):
            data += b" " * int(switch("player_padding", 0))
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def base(self):
        return "http://%s" % self.headers.get("Host")

    def do_POST(self):
        body = self.read_body()
        path = urllib.parse.urlsplit(self.path).path
        if path == "/_control":
            with STATE_LOCK:
                SWITCHES.update(json.loads(body or b"{}"))
            return self.send_json(200, {})
        if path == "/_reset":
            with STATE_LOCK:
                SWITCHES.clear()
                LOG.clear()
            return self.send_json(200, {})
        self.record(body)
        try:
            request = json.loads(body)
        except ValueError:
            return self.send_json(400, {"error": "bad json"})
        if path == "/youtubei/v1/player":
            return self.player(request)
        if path == "/youtubei/v1/search":
            return self.send_json(200, search_reply(request.get("query", "")))
        self.send_json(404, {"error": "not found"})

    def player(self, request):
        version = request.get("context", {}).get("client", {}).get("clientVersion")
        if version in switch("refuse_versions", []):
            return self.send_json(403, {"error": "refused"})
        status = switch("player_status")
        if status:
            self.send_response(int(status))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        canned = switch("player_reply")
        if canned is not None:
            text = json.dumps(canned).replace("{base}", self.base())
            return self.send_json(200, json.loads(text))
        reason = switch("not_playable")
        if reason is not None:
            return self.send_json(200, {"playabilityStatus": {"status": "UNPLAYABLE", "reason": reason}})
        media = self.server.media_dir

        def fmt(name, mime):
            path = os.path.join(media, name)
            if not os.path.exists(path):
                return None
            f = {"url": "%s/videoplayback?file=%s&id=%s" % (self.base(), name, request.get("videoId", "")),
                 "mimeType": mime}
            if not switch("omit_length"):
                f["contentLength"] = switch("length_override") or str(os.path.getsize(path))
            return f

        formats = []
        for name, mime, rate in PROGRESSIVE:
            f = fmt(name, mime)
            if f:
                f["bitrate"] = rate
                f["qualityLabel"] = "360p"
                formats.append(f)
        adaptive = []
        for name, mime, width, label in ADAPTIVE:
            f = fmt(name, mime)
            if f:
                if label:
                    f["width"] = width
                    f["qualityLabel"] = label
                adaptive.append(f)
        self.send_json(200, {
            "playabilityStatus": {"status": "OK"},
            "videoDetails": {"videoId": request.get("videoId"), "title": "Stand-in clip " + str(request.get("videoId")),
                             "lengthSeconds": "2"},
            "streamingData": {"formats": formats, "adaptiveFormats": adaptive},
        })

    def do_GET(self):
        split = urllib.parse.urlsplit(self.path)
        if split.path == "/_log":
            with STATE_LOCK:
                return self.send_json(200, list(LOG))
        self.record()
        if split.path != "/videoplayback":
            return self.send_json(404, {"error": "not found"})
        target = switch("redirect_to")
        if target and "redirected" not in urllib.parse.parse_qs(split.query):
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        status = switch("stream_status")
        if status:
            return self.send_json(int(status), {"error": "refused"})
        if self.failing_range():
            return
        name = os.path.basename(urllib.parse.parse_qs(split.query).get("file", [""])[0])
        path = os.path.join(self.server.media_dir, name)
        if not name or not os.path.isfile(path):
            return self.send_json(404, {"error": "no such stream"})
        size = os.path.getsize(path)
        start, end = 0, size - 1
        ranged = False
        header = self.headers.get("Range")
        if header and header.startswith("bytes=") and not switch("ignore_range"):
            a, _, b = header[6:].partition("-")
            start = int(a)
            end = min(int(b), size - 1) if b else size - 1
            ranged = True
            if start >= size:
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            cap = switch("max_range")
            if cap:
                end = min(end, start + int(cap) - 1)
        count = end - start + 1
        self.send_response(206 if ranged else 200)
        self.send_header("Content-Type", "video/webm" if name.endswith(".webm") else "video/mp4")
        self.send_header("Content-Length", str(count))
        if ranged and not switch("no_content_range"):
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
        self.send_header("Accept-Ranges", "bytes")
        self.end_headers()
        send = count // 2 if switch("truncate") else count
        throttle = switch("throttle")
        with open(path, "rb") as f:
            f.seek(start)
            left = send
            while left > 0:
                piece = f.read(min(65536, left, int(throttle) if throttle else 65536))
                if not piece:
                    break
                try:
                    self.wfile.write(piece)
                except (BrokenPipeError, ConnectionResetError):
                    return
                left -= len(piece)
                if throttle:
                    time.sleep(len(piece) / float(throttle))
        if send < count:
            self.close_connection = True


    def failing_range(self):
        header = self.headers.get("Range") or ""
        if not header.startswith("bytes="):
            return False
        start = int(header[6:].partition("-")[0] or 0)
        with STATE_LOCK:
            rule = SWITCHES.get("fail_from")
            if not rule or start < int(rule.get("offset", 0)) or int(rule.get("times", 0)) <= 0:
                return False
            rule["times"] = int(rule["times"]) - 1
            status = int(rule.get("status", 403))
        self.send_json(status, {"error": "refused"})
        return True


def search_reply(query):
    """Renderers spread over arrays and objects; member order in the text is
    not the walk order (members are walked in ascending key order)."""
    def renderer(i, with_id=True):
        r = {"title": {"runs": [{"text": "%s result %d" % (query, i)}, {"text": " (extra)"}]},
             "longBylineText": {"runs": [{"text": "Channel %d" % i}]},
             "lengthText": {"simpleText": "%d:%02d" % (i, i)},
             "shortViewCountText": {"simpleText": "%d views" % (i * 100)},
             "publishedTimeText": {"simpleText": "%d days ago" % i},
             "thumbnail": {"thumbnails": [{"url": "https://img.invalid/%d/a.jpg" % i},
                                          {"url": "https://img.invalid/%d/b.jpg" % i}]},
             "descriptionSnippet": {"runs": [{"text": "About "}, {"text": "item %d" % i}]}}
        if with_id:
            r["videoId"] = "vid%02d" % i
        return r

    # The "b" section is written first but walked after "a".
    section_b = [{"compactVideoRenderer": renderer(i)} for i in range(13, 26)]
    section_a = []
    for i in range(1, 13):
        item = {"compactVideoRenderer": renderer(i, with_id=i not in (3, 7, 11))}
        section_a.append(item)
    # A renderer inside another renderer's value is not collected.
    section_a[0]["compactVideoRenderer"]["nested"] = {"compactVideoRenderer": renderer(99)}
    return {"contents": {"b": section_b, "a": {"list": section_a}}, "estimatedResults": "25"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--media-dir", required=True)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.media_dir = args.media_dir
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
