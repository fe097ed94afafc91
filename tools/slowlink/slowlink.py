#!/usr/bin/env python3
"""A slow network link on loopback: a TCP relay between clients and one server
that passes bytes at a set rate in each direction, for tests of what a client
does on a slow line.

    python3 tools/slowlink/slowlink.py --target 127.0.0.1:8080 --up 150000 [--down 0] [--port 0] [--cut-at N]
                                       [--cut-every M]

The first line on standard output is "listening on 127.0.0.1:PORT" (--port 0
picks a free port), then "ready". While bytes move it prints, at most ten times
a second, "up N down M": the bytes relayed to the server and back so far.

--up and --down are bytes per second (0: no limit), shared by all connections
as one line is. The relay keeps its own buffers small, so a client's socket
fills as it would behind a slow uplink instead of a few megabytes vanishing
into the relay at once.

--cut-at N drops the connection that carries the N-th byte towards the server,
once, right after that byte: the server sees the request end there (as when a
line goes down mid-request, it keeps what reached it) and the client sees its
connection reset.

--cut-every M drops a connection in the same way each time another M bytes
have gone towards the server (after the cut of --cut-at, when both are given):
a line that keeps going down.
"""

import argparse
import socket
import struct
import sys
import threading
import time

SOCKET_BUFFER = 64 * 1024


class Bucket:
    """Paces one direction of the line: each piece leaves when the bytes
    before it have had their time."""

    def __init__(self, rate):
        self.rate = rate
        self.lock = threading.Lock()
        self.free_at = time.monotonic()

    def piece_size(self):
        # About 50 ms of the line at a time, so the pace stays even.
        return 64 * 1024 if self.rate <= 0 else max(1024, min(64 * 1024, self.rate // 20))

    def wait(self, n):
        if self.rate <= 0:
            return
        with self.lock:
            now = time.monotonic()
            self.free_at = max(self.free_at, now) + n / self.rate
            due = self.free_at
        delay = due - time.monotonic()
        if delay > 0:
            time.sleep(delay)


class Link:
    def __init__(self, target, up, down, cut_at, cut_every=None):
        self.target = target
        self.buckets = {"up": Bucket(up), "down": Bucket(down)}
        self.totals = {"up": 0, "down": 0}
        # The upstream byte after which the next cut comes; None when none is left.
        self.next_cut = cut_at if cut_at is not None else cut_every
        self.cut_every = cut_every
        self.lock = threading.Lock()
        self.changed = threading.Event()

    def count(self, direction, n):
        with self.lock:
            self.totals[direction] += n
        self.changed.set()

    def allowance(self, n):
        """How many of the next n upstream bytes may pass before the cut;
        None when the cut does not fall inside them."""
        with self.lock:
            if self.next_cut is None:
                return None
            left = self.next_cut - self.totals["up"]
            if left > n:
                return None
            self.next_cut = self.next_cut + self.cut_every if self.cut_every else None
            return max(left, 0)

    def reporter(self):
        last = None
        while True:
            self.changed.wait()
            self.changed.clear()
            with self.lock:
                now = (self.totals["up"], self.totals["down"])
            if now != last:
                print(f"up {now[0]} down {now[1]}", flush=True)
                last = now
            time.sleep(0.1)


def reset(sock):
    """Closes with a reset, as a dropped line looks to the other end."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    sock.close()


class Connection:
    def __init__(self, link, client):
        self.link = link
        self.client = client
        self.server = None
        self.lock = threading.Lock()
        self.open_pumps = 2
        self.dropped = False

    def run(self):
        try:
            self.server = socket.create_connection(self.link.target)
        except OSError:
            reset(self.client)
            return
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, SOCKET_BUFFER)
        self.server.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=self.pump, args=(self.server, self.client, "down"), daemon=True).start()
        self.pump(self.client, self.server, "up")

    def pump(self, src, dst, direction):
        bucket = self.link.buckets[direction]
        try:
            while True:
                piece = src.recv(bucket.piece_size())
                if not piece:
                    break
                bucket.wait(len(piece))
                if direction == "up":
                    allowed = self.link.allowance(len(piece))
                    if allowed is not None:
                        dst.sendall(piece[:allowed])
                        self.link.count(direction, allowed)
                        self.drop()
                        return
                dst.sendall(piece)
                self.link.count(direction, len(piece))
            # The end of one direction is passed on; the other may go on.
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            self.drop()
            return
        finally:
            self.finish()

    def drop(self):
        """The line goes down: the server gets the end of what was sent, the
        client a reset."""
        with self.lock:
            if self.dropped:
                return
            self.dropped = True
        try:
            self.server.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        try:
            self.client.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def finish(self):
        with self.lock:
            self.open_pumps -= 1
            last = self.open_pumps == 0
        if last:
            if self.dropped:
                reset(self.client)
            else:
                self.client.close()
            self.server.close()


def main(argv=None):
    parser = argparse.ArgumentParser(description="A slow TCP link on loopback.")
    parser.add_argument("--target", required=True, help="HOST:PORT of the server")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--up", type=int, default=0, help="bytes per second towards the server (0: no limit)")
    parser.add_argument("--down", type=int, default=0, help="bytes per second back (0: no limit)")
    parser.add_argument("--cut-at", type=int, default=None, help="drop the connection after this many bytes up")
    parser.add_argument("--cut-every", type=int, default=None,
                        help="drop a connection each time this many more bytes went up")
    args = parser.parse_args(argv)
    if args.cut_every is not None and args.cut_every <= 0:
        parser.error("--cut-every needs a positive number of bytes")
    host, _, port = args.target.rpartition(":")
    link = Link((host or "127.0.0.1", int(port)), args.up, args.down, args.cut_at, args.cut_every)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    # Accepted connections take this receive buffer.
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, SOCKET_BUFFER)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(64)
    print(f"listening on 127.0.0.1:{listener.getsockname()[1]}", flush=True)
    threading.Thread(target=link.reporter, daemon=True).start()
    print("ready", flush=True)
    while True:
        client, _ = listener.accept()
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=Connection(link, client).run, daemon=True).start()


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(0)
