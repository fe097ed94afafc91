#!/usr/bin/env python3
"""An upload through the real client, over loopback, to the stand-in server.

    python3 bench/uploads/client_upload.py CLIENT [CLIENT ...] [--size BYTES] [--runs N]
                                           [--mode window|window-gpu|terminal ...]

The client starts signed in, with one file in its upload queue, and resumes it
at sign-in; it stays at Home, in a window on a private X server (--cpu: the
software renderer; window-gpu: the renderer the client picks) or in the
terminal under tmux. Timed from the client's start, and from the server's
first chunk, to the moment the server has filed the whole file. Prints MB/s
(10^6 bytes a second) for each run and the median of each client and mode;
the runs of several clients take turns, so that a machine's load falls on
each alike.
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NAME = "Bench Upload (2024).mkv"


def start_server(data):
    proc = subprocess.Popen([sys.executable, os.path.join(ROOT, "tools/devserver/devserver.py"), "--data", data,
                             "--port", "0", "--admin-user", "bench", "--admin-password", "bench-pass"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    address = None
    for line in proc.stdout:
        if line.startswith("listening on "):
            address = line.split()[2]
        if line.strip() == "ready":
            break
    if address is None:
        raise SystemExit("the stand-in server did not start")
    return proc, address


def sign_in(address):
    body = json.dumps({"username": "bench", "password": "bench-pass"}).encode()
    request = urllib.request.Request(address + "/api/login", data=body,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
    with urllib.request.urlopen(request) as reply:
        return json.load(reply)["token"]


def partial_count(address, token):
    request = urllib.request.Request(address + "/__control/uploads", headers={"Authorization": "Bearer " + token})
    with urllib.request.urlopen(request) as reply:
        rows = json.load(reply)
    return max([r["received"] for r in rows if r["filename"] == NAME] or [0])


def write_source(path, size):
    with open(path, "wb") as f:
        left = size
        while left:
            piece = os.urandom(min(left, 16 << 20))
            f.write(piece)
            left -= len(piece)


def private_file(path, text):
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(text)


def one_run(client, mode, source, size, work):
    data = os.path.join(work, "server")
    home = os.path.join(work, "home")
    shutil.rmtree(data, ignore_errors=True)
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    server, address = start_server(data)
    helpers = []
    client_proc = None
    try:
        token = sign_in(address)
        private_file(os.path.join(home, ".zuv/accounts.json"), json.dumps({
            "accounts": [{"username": "bench", "url": address, "jwt_token": token}],
            "active": f"bench@{address}"}))
        private_file(os.path.join(home, ".zuv/uploads.json"), json.dumps([{
            "path": source, "filename": NAME, "force": False, "sent": 0, "total": size, "encoded": False}]))
        env = dict(os.environ, HOME=home)
        filed = os.path.join(data, "media", "movies", NAME[:-4], NAME)
        if mode.startswith("window"):
            display = ":%d" % (90 + os.getpid() % 50)
            xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            helpers.append(xvfb)
            time.sleep(1.0)
            env["DISPLAY"] = display
            args = [client] + (["--cpu"] if mode == "window" else [])
            started = time.monotonic()
            client_proc = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL,
                                           stderr=open(os.path.join(work, "client.log"), "w"))
        else:
            socket = os.path.join(work, "tmux.sock")
            command = f"HOME={home} exec {client} --tui 2>{os.path.join(work, 'client.log')}"
            started = time.monotonic()
            subprocess.run(["tmux", "-S", socket, "new-session", "-d", "-x", "160", "-y", "50", command], check=True,
                           env=dict(os.environ, TERM="xterm-256color"))
            helpers.append(socket)
        first = None
        while not os.path.exists(filed):
            if first is None and partial_count(address, token) > 0:
                first = time.monotonic()
            time.sleep(0.005)
        done = time.monotonic()
        if os.path.getsize(filed) != size:
            raise SystemExit("the filed file has another size")
        return size / (done - started) / 1e6, (size - 8388608) / (done - first) / 1e6 if first else None
    finally:
        if client_proc is not None:
            client_proc.send_signal(signal.SIGTERM)
            try:
                client_proc.wait(10)
            except subprocess.TimeoutExpired:
                client_proc.kill()
        for h in helpers:
            if isinstance(h, str):
                subprocess.run(["tmux", "-S", h, "kill-server"], stderr=subprocess.DEVNULL)
            else:
                h.terminate()
                h.wait()
        server.terminate()
        server.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("clients", nargs="+")
    parser.add_argument("--size", type=int, default=1_000_000_000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--mode", action="append", choices=["window", "window-gpu", "terminal"])
    args = parser.parse_args()
    modes = args.mode or ["window", "terminal"]
    with tempfile.TemporaryDirectory(prefix="zuvfe-client-upload-") as work:
        source = os.path.join(work, "source.mkv")
        write_source(source, args.size)
        for mode in modes:
            totals = {c: [] for c in args.clients}
            steady = {c: [] for c in args.clients}
            for run in range(args.runs):
                for client in args.clients:
                    total, after_first = one_run(os.path.abspath(client), mode, source, args.size, work)
                    totals[client].append(total)
                    if after_first:
                        steady[client].append(after_first)
                    print(f"{mode} {client} run {run + 1}: {total:.1f} MB/s from the client's start, "
                          f"{after_first or 0:.1f} MB/s from the first chunk", flush=True)
            for client in args.clients:
                print(f"{mode} {client}: median {statistics.median(totals[client]):.1f} MB/s from start, "
                      f"{statistics.median(steady[client]) if steady[client] else 0:.1f} MB/s from the first chunk",
                      flush=True)


if __name__ == "__main__":
    main()
