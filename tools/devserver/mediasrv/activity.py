"""What the server learns from the media it serves: watch progress and plays.

The client reports no position, so the server derives it from the byte ranges
it is asked for. The client reads a file in 2 MiB ranges and fetches up to four
of them ahead of the one it plays, all at once after an open or a seek, then
one more each time playback enters the next range. So when the furthest range
of such a round starts at byte s, playback stands near s - 8 MiB, and it stays
before the start of the following range until another request comes. Ranges
in the first 2 MiB are the client's opening probes and header reads.
"""

import threading
import time

from .db import now_text, today_text

CHUNK = 2 * 1024 * 1024
READ_AHEAD = 4 * CHUNK
BURST_S = 1.0  # requests this close together belong to one round
PLAY_AGAIN_S = 30 * 60  # a title counts one play per half hour
LISTED_SHARE = 0.02  # continue-watching lists a video from here
PLAYED_SHARE = 0.10  # of a video, before it counts as a play
WATCHED_SHARE = 0.95  # and on to this share it is watched
ENDED_GRACE_MS = 60_000


class _View:
    """One person watching one video: where playback stands (at least), and
    how far it can have gone before the next range would have been asked for."""

    def __init__(self, now, pos_ms):
        self.start_ms = pos_ms  # where the first round left playback
        self.pos_ms = pos_ms
        self.bound_ms = pos_ms
        self.last = now
        self.rounds = 1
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
        if first < CHUNK:
            # An open: what follows is a new viewing, started wherever the client seeks.
            if view is not None and view.closed:
                del self.views[key]
            return
        pos = duration * max(first - READ_AHEAD, 0) // size
        following = first + CHUNK
        bound = duration if following >= size else duration * max(following - READ_AHEAD, 0) // size
        if view is None:
            view = self.views[key] = _View(now, pos)
        if view.closed or now - view.last > BURST_S:
            # A new round: a seek (back or ahead) or one more range while playing.
            view.pos_ms, view.bound_ms = pos, bound
            view.rounds += 1
            view.closed = False
        else:
            view.pos_ms, view.bound_ms = max(view.pos_ms, pos), max(view.bound_ms, bound)
            if view.rounds == 1:
                view.start_ms = view.pos_ms
        view.last = now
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
                if not duration:
                    continue
                ran = int((now - view.last) * 1000)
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
