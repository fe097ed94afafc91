"""Fault switches and the request log that tests read.

A fault rule matches requests by method, path and (for media) the first byte of
the requested range, fires a number of times, and changes what the server
answers: a forced status and body, a dropped connection, a stalled head, a
JSON reply bent out of shape, a wrong range answer, a body cut short, or a
reply held back: made when the request comes, sent once the test releases
its hold by name.
"""

import base64
import itertools
import re
import threading
import time

JSON_MUTATIONS = {"array_form", "extra_keys", "duplicate_key", "float_ints", "huge_number", "deep", "pad"}
RANGE_MODES = {"ignore", "no_content_range", "star_total", "short", "short_matching", "oversize"}
_RULE_KEYS = {
    "method", "path", "path_prefix", "path_regex", "query_regex", "range_start", "times", "delay_ms", "drop", "status",
    "body", "body_b64", "body_size", "content_type", "headers", "json", "depth", "pad_size", "range", "short_by", "extra",
    "truncate_at", "parts", "part_delay_ms", "crash_at", "hold",
}
# A held reply goes out after this long even if nobody releases it.
HOLD_LIMIT_S = 120


class RuleError(ValueError):
    pass


class Rule:
    def __init__(self, rid, fields):
        if not isinstance(fields, dict):
            raise RuleError("a fault rule is a JSON object")
        unknown = set(fields) - _RULE_KEYS
        if unknown:
            raise RuleError(f"unknown fault keys: {', '.join(sorted(unknown))}")
        self.id = rid
        self.fields = fields
        self.method = fields.get("method")
        self.path = fields.get("path")
        self.prefix = fields.get("path_prefix")
        try:
            self.regex = re.compile(fields["path_regex"]) if "path_regex" in fields else None
        except re.error as e:
            raise RuleError(f"bad path_regex: {e}") from None
        try:
            self.query_regex = re.compile(fields["query_regex"]) if "query_regex" in fields else None
        except re.error as e:
            raise RuleError(f"bad query_regex: {e}") from None
        self.range_start = fields.get("range_start")
        self.remaining = fields.get("times", 1)
        if not isinstance(self.remaining, int):
            raise RuleError("times must be an integer (-1 for always)")
        if "json" in fields and fields["json"] not in JSON_MUTATIONS:
            raise RuleError(f"json must be one of {', '.join(sorted(JSON_MUTATIONS))}")
        if "range" in fields and fields["range"] not in RANGE_MODES:
            raise RuleError(f"range must be one of {', '.join(sorted(RANGE_MODES))}")
        if "status" in fields and not (isinstance(fields["status"], int) and 100 <= fields["status"] <= 599):
            raise RuleError("status must be an HTTP status code")
        if "hold" in fields and not (isinstance(fields["hold"], str) and fields["hold"]):
            raise RuleError("hold must be a name")
        self.hits = 0

    def matches(self, method, path, range_start, query=""):
        if self.method and self.method != method:
            return False
        if self.path is not None and self.path != path:
            return False
        if self.prefix is not None and not path.startswith(self.prefix):
            return False
        if self.regex is not None and not self.regex.search(path):
            return False
        if self.query_regex is not None and not self.query_regex.search(query):
            return False
        if self.range_start is not None and self.range_start != range_start:
            return False
        return True

    # --- what the rule does -----------------------------------------------------
    def get(self, key, default=None):
        return self.fields.get(key, default)

    def forced_body(self, variables):
        if "body_b64" in self.fields:
            return base64.b64decode(self.fields["body_b64"])
        if "body_size" in self.fields:
            return b"x" * int(self.fields["body_size"])
        text = self.fields.get("body", "")
        for k, v in variables.items():
            text = text.replace("{" + k + "}", v)
        return text.encode("utf-8")

    def describe(self):
        return {"id": self.id, "remaining": self.remaining, "hits": self.hits, **self.fields}


class FaultTable:
    def __init__(self):
        self._lock = threading.Lock()
        self._rules = []
        self._ids = itertools.count(1)
        # Holds by name: whether released, and how many replies wait on each.
        self._holds = {}
        self._held = {}
        self._hold_changed = threading.Condition(self._lock)

    def wait_hold(self, name):
        """Waits until the hold `name` is released (or HOLD_LIMIT_S passes)."""
        deadline = time.monotonic() + HOLD_LIMIT_S
        with self._lock:
            self._held[name] = self._held.get(name, 0) + 1
            self._hold_changed.notify_all()
            try:
                while not self._holds.get(name, False):
                    left = deadline - time.monotonic()
                    if left <= 0:
                        return
                    self._hold_changed.wait(left)
            finally:
                self._held[name] -= 1

    def release(self, name):
        """Lets every reply held under `name` go, and those that come later."""
        with self._lock:
            self._holds[name] = True
            self._hold_changed.notify_all()

    def holds(self):
        with self._lock:
            return dict(self._held)

    def add(self, rule_list):
        rules = [Rule(next(self._ids), s) for s in rule_list]
        with self._lock:
            self._rules.extend(rules)
        return [r.id for r in rules]

    def clear(self):
        with self._lock:
            self._rules.clear()
            for name in list(self._held):
                self._holds[name] = True
            self._hold_changed.notify_all()

    def list(self):
        with self._lock:
            return [r.describe() for r in self._rules]

    def take(self, method, path, range_start, query=""):
        """The first live rule matching the request, counted as fired."""
        with self._lock:
            for r in self._rules:
                if r.remaining != 0 and r.matches(method, path, range_start, query):
                    if r.remaining > 0:
                        r.remaining -= 1
                    r.hits += 1
                    return r
        return None


class RequestLog:
    def __init__(self, limit=20000):
        self._lock = threading.Lock()
        self._entries = []
        self._seq = itertools.count(1)
        self._limit = limit

    def add(self, entry):
        with self._lock:
            entry["seq"] = next(self._seq)
            entry["time"] = round(time.time(), 3)
            self._entries.append(entry)
            if len(self._entries) > self._limit:
                del self._entries[: len(self._entries) - self._limit]

    def since(self, seq):
        with self._lock:
            return [e for e in self._entries if e["seq"] > seq]

    def clear(self):
        with self._lock:
            self._entries.clear()
