"""The real length of a media file, read with ffprobe when the server files it."""

import math
import os
import shutil
import struct
import subprocess


def ogg_duration_ms(path):
    """Length of an Ogg Opus file from its last granule position and pre-skip."""
    try:
        with open(path, "rb") as f:
            head = f.read(4096)
            size = os.path.getsize(path)
            f.seek(max(0, size - 65536))
            tail = f.read()
    except OSError:
        return None
    i = head.find(b"OpusHead")
    j = tail.rfind(b"OggS")
    if i < 0 or j < 0 or j + 14 > len(tail):
        return None
    pre_skip = struct.unpack_from("<H", head, i + 10)[0]
    granule = struct.unpack_from("<q", tail, j + 6)[0]
    return max(0, (granule - pre_skip) * 1000 // 48000)


def _ffprobe():
    return os.environ.get("FFPROBE") or shutil.which("ffprobe")


def duration_ms(path):
    """Whole milliseconds of the file's playing time, or None when nothing can tell."""
    if path.lower().endswith((".ogg", ".opus")):
        # Exact from the granule position and pre-skip, as the client counts it.
        ms = ogg_duration_ms(path)
        if ms:
            return ms
    exe = _ffprobe()
    if exe:
        # An absolute path behind "file:" is always read as a file: an uploaded
        # name can never turn into an option or another protocol.
        target = "file:" + os.path.abspath(path)
        try:
            out = subprocess.run(
                [exe, "-v", "error", "-show_entries", "format=duration",
                 "-of", "default=noprint_wrappers=1:nokey=1", "-i", target],
                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60, check=False)
            secs = float(out.stdout.strip().splitlines()[0]) if out.returncode == 0 and out.stdout.strip() else None
        except (OSError, subprocess.TimeoutExpired, ValueError):
            secs = None
        if secs is not None and math.isfinite(secs) and secs > 0:
            return int(round(secs * 1000))
    return None
