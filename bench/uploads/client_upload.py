#!/usr/bin/env python3
"""An upload through the real client, over loopback, to the stand-in server.

    python3 bench/uploads/client_upload.py CLIENT [CLIENT ...] [--size BYTES] [--runs N]
                                           [--mode window|window-gpu|terminal ...] [--trace]

The client starts signed in, with one file in its upload queue, and resumes it
at sign-in; it stays at Home, in a window on a private X server (--cpu: the
software renderer; window-gpu: the renderer the client picks) or in the
terminal under tmux. Timed from the client's start, and from the server's
first chunk, to the moment the server has filed the whole file. Prints MB/s
(10^6 bytes a second) for each run and the median of each client and mode;
the runs of several clients take turns, so that a machine's load falls on
each alike. The client's profile (its upload queue file among it) lies in a
temporary folder, whose file system is printed first.

--trace adds, per mode, one run of each client under `perf trace` (system
calls only, so the client itself is unchanged) and prints, for that upload:
the median and longest time from the end of a chunk's read from the file to
the first send of its request, and the longest UI step, the longest time the
UI thread spent between two of its loop's waits (ppoll in a window, a poll
with a time-out in the terminal) from the first chunk's read to the
completion's send. Its MB/s are not counted in the medians.
"""

import argparse
import json
import os
import re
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


CHUNK = 8388608
PERF_EVENTS = "read,sendto,poll,ppoll"
# "  12.345 ( 0.020 ms): name/tid read(fd: 3, count: 8388608) = 8388608"; a call
# that other threads' calls interrupted ends in a "... [continued]: read())" line
# with its start and length.
TRACE_LINE = re.compile(r"^\s*([\d.]+) \(\s*([\d.]+) ms\): .*?/(\d+) +(\.\.\. \[continued\]: )?"
                        r"([a-z0-9_]+)\((.*)\) += (-?\d+)")
# The call's first line, whose arguments its "[continued]" line no longer shows.
TRACE_ENTRY = re.compile(r"^\s*[\d.]+ \(\s+\): .*?/(\d+) +[a-z0-9_]+\((.*)\) +\.\.\.\s*$")


def traced_figures(path):
    """(read-to-send times in ms, longest UI step in ms) from a perf trace of one upload."""
    calls = []  # (start ms, end ms, tid, name, arguments, result)
    begun = {}  # tid: the arguments of its call under way
    with open(path, errors="replace") as f:
        for line in f:
            m = TRACE_LINE.match(line)
            if m:
                start, length, tid = float(m.group(1)), float(m.group(2)), int(m.group(3))
                arguments = begun.pop(tid, "") if m.group(4) else m.group(6)
                calls.append((start, start + length, tid, m.group(5), arguments, int(m.group(7))))
            elif m := TRACE_ENTRY.match(line):
                begun[int(m.group(1))] = m.group(2)
    calls.sort()
    ui = min(c[2] for c in calls)  # the process's first thread
    chunk_reads = [c for c in calls if c[3] == "read" and f"count: {CHUNK}" in c[4] and c[5] > 0]
    if not chunk_reads:
        raise SystemExit("the trace holds no chunk read")
    worker = chunk_reads[0][2]
    own = [c for c in calls if c[2] == worker]
    gaps = []
    last_read_end = None
    begin = chunk_reads[0][0]
    end = None
    for c in own:
        if c[0] < begin:
            continue
        if c[3] == "read":
            last_read_end = c[1]
        elif c[3] == "sendto" and last_read_end is not None:
            gaps.append(c[0] - last_read_end)
            end = c[0]
            last_read_end = None
    waits = [c for c in calls if c[2] == ui and (c[3] == "ppoll" or (c[3] == "poll" and re.search(
        r"timeout_msecs: (?!0\b)", c[4])))]
    steps = [b[0] - a[1] for a, b in zip(waits, waits[1:]) if b[0] >= begin and a[1] <= end]
    # A step still under way when the trace ended lasted at least until then.
    last = [w for w in waits if w[1] <= end]
    if last and last[-1] is waits[-1]:
        steps.append(calls[-1][1] - last[-1][1])
    # The completion's send closes the upload: the last gap is not a chunk's.
    return gaps[:-1], max(steps) if steps else None


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def wait_gone(pid, limit):
    deadline = time.monotonic() + limit
    while os.path.exists(f"/proc/{pid}") and time.monotonic() < deadline:
        time.sleep(0.05)


def one_run(client, mode, source, size, work, trace=None):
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
            if trace:
                args = ["perf", "trace", "-o", trace, "-e", PERF_EVENTS, "--"] + args
            started = time.monotonic()
            client_proc = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL,
                                           stderr=open(os.path.join(work, "client.log"), "w"))
        else:
            socket = os.path.join(work, "tmux.sock")
            traced = f"perf trace -o {trace} -e {PERF_EVENTS} -- " if trace else ""
            command = f"HOME={home} exec {traced}{client} --tui 2>{os.path.join(work, 'client.log')}"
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
        if trace:
            # The client under perf ends first, so that perf writes the whole trace and ends with it.
            if client_proc is not None:
                tracer = client_proc.pid
            else:
                panes = subprocess.run(["tmux", "-S", helpers[0], "list-panes", "-F", "#{pane_pid}"],
                                       capture_output=True, text=True).stdout.split()
                tracer = int(panes[0]) if panes else None
            for pid in children(tracer) if tracer else []:
                os.kill(pid, signal.SIGTERM)
            if tracer:
                wait_gone(tracer, 30)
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
    parser.add_argument("--trace", action="store_true", help="one more run of each client under perf trace")
    args = parser.parse_args()
    modes = args.mode or ["window", "terminal"]
    with tempfile.TemporaryDirectory(prefix="zuvfe-client-upload-") as work:
        kind = subprocess.run(["stat", "-f", "-c", "%T", work], capture_output=True, text=True).stdout.strip()
        print(f"profile and queue file under {work} ({kind})", flush=True)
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
            for client in args.clients if args.trace else []:
                trace = os.path.join(work, "trace.txt")
                total, _ = one_run(os.path.abspath(client), mode, source, args.size, work, trace)
                gaps, step = traced_figures(trace)
                print(f"{mode} {client} traced ({total:.1f} MB/s): chunk read to send median "
                      f"{statistics.median(gaps):.1f} ms, longest {max(gaps):.1f} ms over {len(gaps)} chunks; "
                      f"longest UI step {step or 0:.1f} ms", flush=True)


if __name__ == "__main__":
    main()
