"""One server per data folder: a running server holds a lock on
DIR/server.lock, which names it (its pid, then its address once it listens).
The demo's launcher reads the same note to say where the demo runs."""

import fcntl
import os

LOCK_NAME = "server.lock"


def _note(fd):
    """The holder's pid and address, as far as its note names them."""
    lines = os.read(fd, 4096).decode("utf-8", "replace").splitlines()
    return dict(line.split(" ", 1) for line in lines if " " in line)


def lock_data_folder(data_dir):
    """Holds the data folder for this process's life: two servers on one
    folder would each take the other's uploads and activity for their own."""
    path = os.path.join(data_dir, LOCK_NAME)
    try:
        fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o600)
    except OSError as e:
        raise SystemExit(f"devserver: cannot open {path}: {e.strerror}")
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        note = _note(fd)
        holder = ", ".join(f"{k} {note[k]}" if k == "pid" else note[k] for k in ("pid", "address") if k in note)
        raise SystemExit(f"devserver: the data folder {data_dir} is in use by another stand-in server"
                         f"{f' ({holder})' if holder else ''}; nothing was started")
    except OSError as e:
        raise SystemExit(f"devserver: cannot lock {path}: {e.strerror}")
    write_lock_note(fd, f"pid {os.getpid()}\n")
    return fd


def write_lock_note(fd, text):
    os.ftruncate(fd, 0)
    os.pwrite(fd, text.encode(), 0)


def holder(data_dir):
    """The note of the server holding the data folder ({"pid": ..., "address":
    ...} as far as it has written them); None when no server holds it."""
    try:
        fd = os.open(os.path.join(data_dir, LOCK_NAME), os.O_RDONLY)
    except OSError:
        return None
    try:
        fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
        return None
    except BlockingIOError:
        return _note(fd)
    finally:
        os.close(fd)
