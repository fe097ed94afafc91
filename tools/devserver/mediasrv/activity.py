"""What the server learns from the media it serves: watch progress and plays.

The client reports no position, so the server derives it from the byte ranges
it is asked for and from the time that passes. The client reads a file in
2 MiB chunks and keeps those it fetched; as its reader enters a chunk it
fetches the next four it does not hold yet (a Matroska seek reads the file
again from the start, an MP4 seek jumps, and both enter the target's chunk; a
seek may read the last chunk for the file's index). So a round of requests
(less than a second apart) whose furthest chunk is f puts the reader at the
start of chunk f - 4 as it was asked for. Between rounds playback goes on in
real time, but not past a chunk it would have to ask for. Near the end fewer
than four chunks are left to fetch: a round that reaches the file's last
chunk puts the reader anywhere from chunk f - 4 on.

Four chunks ahead is minutes of a low-bitrate clip, and a clip of a few MiB
is fetched whole as it opens: then only the time tells. A viewing starts
where the server offered to resume from, unless the ranges show otherwise:
the rounds of an open's seek to that place come sooner than playing could
have got anywhere, while playing from the start asks for each chunk when it
gets there. Ranges in the first 2 MiB are the client's opening probes and
header reads; positions are taken in time from the file's size and length.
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


class _View:
    """One person watching one video: playback stood at `anchor_ms` at `at`
    and goes on in real time from there, up to `bound_ms`, where it would
    have had to ask for another range."""

    def __init__(self, now, start_ms, resume_ms):
        self.opened = now
        self.resume_ms = resume_ms  # the place offered to resume from, while the open may still seek there
        self.start_ms = start_ms  # where this viewing began
        self.anchor_ms = start_ms
        self.bound_ms = start_ms
        self.at = now
        self.last = now
        self.held = set()  # the chunks the client fetched in this viewing, which it keeps
        self.round = []  # the chunks of the current round, in the order asked
        self.rounds = 0
        self.closed = False
        self.play_id = None
        self.file = None

    def position(self, now):
        return min(self.anchor_ms + max(int((now - self.at) * 1000), 0), max(self.bound_ms, self.anchor_ms))


class _File:
    """A video file's geometry: its chunks and their times."""

    def __init__(self, duration, size):
        self.duration = duration
        self.size = size
        self.last_chunk = (size - 1) // CHUNK

    def time_of(self, chunk):
        return self.duration * chunk * CHUNK // self.size

    def chunk_at(self, ms):
        return min(ms * self.size // max(self.duration, 1) // CHUNK, self.last_chunk)

    def reach(self, view, reader, top=-1):
        """How far playback goes from chunk `reader` without asking: into the
        chunks whose four after them are held. Those up to `top`, the round's
        furthest, the client held when it asked for no more."""
        ahead = reader + 1
        while ahead <= self.last_chunk and (ahead <= top or ahead in view.held) and all(
                k <= top or k in view.held for k in range(ahead + 1, min(ahead + AHEAD, self.last_chunk) + 1)):
            ahead += 1
        return self.duration if ahead > self.last_chunk else self.time_of(ahead)


class Activity:
    def __init__(self, db):
        self.db = db
        self.lock = threading.Lock()
        self.views = {}  # (user id, media type, media id) -> _View
        self.counted = {}  # (user id, media type, media id) -> (time, play row id)
        self.stopped_at = None  # the clock's reading once a test stopped it

    def now(self):
        return time.time() if self.stopped_at is None else self.stopped_at

    def advance(self, ms):
        """Stops the clock and moves it on: time passing while a video plays,
        without a test waiting for it."""
        with self.lock:
            if self.stopped_at is None:
                self.stopped_at = time.time()
            self.stopped_at += ms / 1000.0

    # --- what was served -----------------------------------------------------------------
    def served(self, user_id, segments, size, first, last):
        """A reply of bytes first..last of a media file of `size` bytes went to the user."""
        item = _lookup(self.db, segments)
        if item is None or size <= 0:
            return
        kind, media_id, duration = item
        if not duration:
            return
        with self.lock:
            now = self.now()
            if kind == "track":
                self._track(user_id, media_id, duration, size, last, now)
            else:
                self._video(user_id, kind, media_id, _File(duration, size), first, now)

    def _offered(self, user_id, kind, media_id, duration):
        """The place the client was offered to resume from: a listed position."""
        pos = self.db.scalar("SELECT position_ms FROM progress WHERE user_id = ? AND media_type = ? AND media_id = ?",
                             (user_id, kind, media_id))
        if pos is None or pos < duration * LISTED_SHARE or pos >= duration * WATCHED_SHARE:
            return None
        return pos

    def _video(self, user_id, kind, media_id, f, first, now):
        key = (user_id, kind, media_id)
        view = self.views.get(key)
        chunk = first // CHUNK
        if first < CHUNK:
            # An open: what follows is a new viewing, which starts where the
            # client was offered to resume from until the ranges tell otherwise.
            if view is None or view.closed:
                resume = self._offered(user_id, kind, media_id, f.duration)
                view = self.views[key] = _View(now, resume or 0, resume)
            view.file = f
            view.held.add(chunk)
            view.bound_ms = f.reach(view, f.chunk_at(view.anchor_ms))
            return
        if view is None:
            view = self.views[key] = _View(now, 0, None)
        view.file = f
        if view.rounds == 0 or view.closed or now - view.last > BURST_S:
            # A new round: a seek (back or ahead) or one more range while playing.
            view.round = []
            view.rounds += 1
            view.closed = False
        view.round.append(chunk)
        view.held.add(chunk)
        view.last = now

        # The reader stands four chunks before the furthest asked for. A seek may
        # read the file's last chunk first, for its index: when the round's other
        # chunks stop short of it, that one was no prefetch.
        top = max(view.round)
        others = [k for k in view.round if k != f.last_chunk]
        if others and max(others) < f.last_chunk - 1:
            top = max(others)
        reader = max(top - AHEAD, 0)
        at = f.time_of(reader)
        since_open_ms = int((now - view.opened) * 1000)
        resume = view.resume_ms
        resumable = resume is not None and since_open_ms <= RESUME_S * 1000
        if resumable and at <= resume and (reader == 0 or at > since_open_ms + SOONER_MS):
            # The open's own reads, or its seek on the way to where the person
            # left off: playback starts there once they are done.
            there = f.chunk_at(resume)
            view.start_ms = view.anchor_ms = resume
            view.at = now
            view.bound_ms = f.reach(view, there, max(top, there))
        else:
            if view.rounds == 1 or resumable:
                # The viewing's first place: where playing at its pace since the open would have started.
                view.start_ms = max(at - since_open_ms, 0)
            if top >= f.last_chunk:
                # Fewer than four chunks were left to ask for: the reader stands
                # anywhere from `at` on, and playback where the time took it.
                view.anchor_ms = max(view.position(now), at)
                view.bound_ms = f.reach(view, f.chunk_at(view.anchor_ms), top)
            else:
                view.anchor_ms = at
                view.bound_ms = f.reach(view, reader, top)
            view.at = now
        self._record(user_id, kind, media_id, f.duration, view, view.anchor_ms, now)

    def close_views(self, user_id):
        """The client asks for its continue-watching list when a player closes.
        Playback went on since the last range for as long as it could without
        asking for another one; a file served whole whose length has passed
        since it was opened was played to its end."""
        with self.lock:
            now = self.now()
            for (uid, kind, media_id), view in list(self.views.items()):
                if uid != user_id or view.closed:
                    continue
                view.closed = True
                f = view.file
                pos = view.position(now)
                if all(k in view.held for k in range(f.last_chunk + 1)) and (now - view.opened) * 1000 >= f.duration:
                    pos = f.duration
                self._record(uid, kind, media_id, f.duration, view, pos, now)

    # --- what is kept ------------------------------------------------------------------------
    def _record(self, user_id, kind, media_id, duration, view, pos, now):
        pos = min(pos, duration)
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
