"""What the server learns from the media it serves: watch progress and plays.

The client reports no position, so the server derives it from the byte ranges
it is asked for. The client reads a file in 2 MiB chunks and keeps those it
fetched; as its reader enters a chunk it fetches the next four it does not
hold yet (a Matroska seek reads the file again from the start, an MP4 seek
jumps, and both enter the target's chunk; a seek may read the last chunk for
the file's index). So a round of requests (less than a second apart) whose
furthest chunk is f puts the reader at the start of chunk f - 4 as it was
asked for, and playback goes on unasked until it enters a chunk whose next
four the client does not hold. Near the end fewer than four chunks are left
to fetch: a round that reaches the file's last chunk puts the reader anywhere
from chunk f - 4 on. There the place the person resumes from, which the
server gave, tells where a viewing that opened on it stands: the rounds of
an open's seek come sooner than playing could have got anywhere. Ranges in the
first 2 MiB are the client's opening probes and header reads; positions are
taken in time from the file's size and length.
"""

import threading
import time

from .db import now_text, today_text

CHUNK = 2 * 1024 * 1024
AHEAD = 4  # chunks the client fetches ahead of the one it reads
BURST_S = 1.0  # requests this close together belong to one round
RESUME_S = 30.0  # after an open, the rounds that can be its seek to the resume place
SOONER_MS = 3000  # and how much sooner than playing it gets there
PLAY_AGAIN_S = 30 * 60  # a title counts one play per half hour
LISTED_SHARE = 0.02  # continue-watching lists a video from here
PLAYED_SHARE = 0.10  # of a video, before it counts as a play
WATCHED_SHARE = 0.95  # and on to this share it is watched
ENDED_GRACE_MS = 60_000


class _View:
    """One person watching one video: where playback stood at `at`, and how far
    it can have gone since without asking for another range."""

    def __init__(self, now, resume_ms=None):
        self.opened = now
        self.resume_ms = resume_ms  # the place offered to resume from, while the open may still seek there
        self.start_ms = None  # where the first round left playback
        self.pos_ms = 0
        self.bound_ms = 0
        self.at = now
        self.last = now
        self.held = set()  # the chunks the client fetched in this viewing, which it keeps
        self.round = []  # the chunks of the current round, in the order asked
        self.rounds = 0
        self.closed = False
        self.play_id = None


class Activity:
    def __init__(self, db):
        self.db = db
        self.lock = threading.Lock()
        self.views = {}  # (user id, media type, media id) -> _View
        self.counted = {}  # (user id, media type, media id) -> (time, play row id)

    # --- what was served -----------------------------------------------------------------
    def served(self, user_id, segments, size, first, last):
        """A reply of bytes first..last of a media file of `size` bytes went to the user."""
        item = _lookup(self.db, segments)
        if item is None or size <= 0:
            return
        kind, media_id, duration = item
        if not duration:
            return
        now = time.time()
        with self.lock:
            if kind == "track":
                self._track(user_id, media_id, duration, size, last, now)
            else:
                self._video(user_id, kind, media_id, duration, size, first, now)

    def _video(self, user_id, kind, media_id, duration, size, first, now):
        key = (user_id, kind, media_id)
        view = self.views.get(key)
        chunk = first // CHUNK
        if first < CHUNK:
            # An open: what follows is a new viewing, started wherever the client seeks.
            if view is None or view.closed:
                view = self.views[key] = _View(now, self.db.scalar(
                    "SELECT position_ms FROM progress WHERE user_id = ? AND media_type = ? AND media_id = ?",
                    (user_id, kind, media_id)))
            view.held.add(chunk)
            return
        if view is None:
            view = self.views[key] = _View(now)
        if view.rounds == 0 or view.closed or now - view.last > BURST_S:
            # A new round: a seek (back or ahead) or one more range while playing.
            view.round = []
            view.rounds += 1
            view.closed = False
        view.round.append(chunk)
        view.held.add(chunk)
        view.last = now
        last_chunk = (size - 1) // CHUNK

        def time_of(k):
            return duration * k * CHUNK // size

        # The reader stands four chunks before the furthest asked for. A seek may
        # read the file's last chunk first, for its index: when the round's other
        # chunks stop short of it, that one was no prefetch.
        top = max(view.round)
        others = [k for k in view.round if k != last_chunk]
        if others and max(others) < last_chunk - 1:
            top = max(others)
        reader = max(top - AHEAD, 0)
        at = time_of(reader)

        def reach(reader, top):
            """How far playback goes on unasked: into the chunks whose four after them are held."""
            ahead = reader + 1
            while ahead <= last_chunk and (ahead <= top or ahead in view.held) and all(
                    k in view.held for k in range(ahead + 1, min(ahead + AHEAD, last_chunk) + 1)):
                ahead += 1
            return duration if ahead > last_chunk else time_of(ahead)

        bound = reach(reader, top)
        # The open's seek to where the person left off: its rounds come sooner
        # than playing from the start could have got there, on the way to that
        # place (the client reads the file up to it) or past it.
        resume = view.resume_ms
        since_open_ms = (now - view.opened) * 1000
        resumed = (resume is not None and since_open_ms <= RESUME_S * 1000 and at > since_open_ms + SOONER_MS
                   and at <= resume)
        if resumed:
            at = min(resume, duration)
            there = at * size // duration // CHUNK
            bound = max(bound, reach(there, max(top, there)))
        view.pos_ms, view.bound_ms, view.at = at, bound, now
        if view.rounds == 1 or resumed:
            view.start_ms = view.pos_ms
        self._record(user_id, kind, media_id, duration, view, now)

    def close_views(self, user_id):
        """The client asks for its continue-watching list when a player closes.
        Playback went on since the last range for as long as it could without
        asking for another one."""
        now = time.time()
        with self.lock:
            for (uid, kind, media_id), view in list(self.views.items()):
                if uid != user_id or view.closed:
                    continue
                view.closed = True
                duration = self.db.scalar(f"SELECT duration_ms FROM {_TABLES[kind]} WHERE id = ?", (media_id,))
                if not duration or view.start_ms is None:
                    continue
                ran = int((now - view.at) * 1000)
                room = view.bound_ms - view.pos_ms
                if ran < room:
                    view.pos_ms += ran
                elif view.bound_ms >= duration and ran <= room + ENDED_GRACE_MS:
                    view.pos_ms = duration  # it ran to the end, and the player was closed soon after
                self._record(uid, kind, media_id, duration, view, now)

    # --- what is kept ------------------------------------------------------------------------
    def _record(self, user_id, kind, media_id, duration, view, now):
        pos = min(view.pos_ms, duration)
        if pos < duration * LISTED_SHARE:
            return  # an open, or a start over: a position worth resuming from stays
        key = (user_id, kind, media_id)
        with self.db as c:
            c.execute("INSERT INTO progress (user_id, media_type, media_id, position_ms, duration_ms, updated_at) "
                      "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(user_id, media_type, media_id) DO UPDATE SET "
                      "position_ms = excluded.position_ms, duration_ms = excluded.duration_ms, "
                      "updated_at = excluded.updated_at", (user_id, kind, media_id, pos, duration, now_text()))
            watched = max(pos - view.start_ms, 0)
            completed = int(pos >= duration * WATCHED_SHARE)
            if view.play_id is None and pos >= duration * PLAYED_SHARE:
                at, play_id = self.counted.get(key, (None, None))
                if at is not None and now - at < PLAY_AGAIN_S:
                    view.play_id = play_id
                else:
                    view.play_id = c.execute(
                        "INSERT INTO plays (user_id, media_type, media_id, day, played_ms, completed) "
                        "VALUES (?, ?, ?, ?, ?, ?)", (user_id, kind, media_id, today_text(), watched,
                                                      completed)).lastrowid
                    self.counted[key] = (now, view.play_id)
            elif view.play_id is not None:
                c.execute("UPDATE plays SET played_ms = MAX(played_ms, ?), completed = MAX(completed, ?) "
                          "WHERE id = ?", (watched, completed, view.play_id))

    def _track(self, user_id, track_id, duration, size, last, now):
        # The player, the waveform and the word alignment each read the track: one play.
        if last + 1 < size / 2:
            return
        key = (user_id, "track", track_id)
        at, _ = self.counted.get(key, (None, None))
        if at is not None and now - at < duration / 1000:
            return
        with self.db as c:
            play_id = c.execute("INSERT INTO plays (user_id, media_type, media_id, day, played_ms, completed) "
                                "VALUES (?, 'track', ?, ?, ?, 1)", (user_id, track_id, today_text(),
                                                                   duration)).lastrowid
        self.counted[key] = (now, play_id)


_TABLES = {"movie": "movies", "episode": "episodes"}


def _lookup(db, segments):
    """(media type, id, duration) of the library item a media path names."""
    if len(segments) == 3 and segments[0] == "movies":
        row = db.one("SELECT id, duration_ms FROM movies WHERE folder_name = ? AND video_file = ?",
                     (segments[1], segments[2]))
        return None if row is None else ("movie", row["id"], row["duration_ms"])
    if len(segments) >= 3 and segments[0] == "shows":
        row = db.one("SELECT id, duration_ms FROM episodes WHERE folder_path = ? AND video_file = ?",
                     ("/".join(segments[1:-1]), segments[-1]))
        return None if row is None else ("episode", row["id"], row["duration_ms"])
    if segments and segments[0] == "music":
        row = db.one("SELECT id, duration_ms FROM tracks WHERE media_path = ?", ("/".join(segments),))
        return None if row is None else ("track", row["id"], row["duration_ms"])
    return None
