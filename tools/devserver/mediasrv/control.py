"""Test control: fault switches, the request log, settings, upload state,
the clock that watch progress is measured by, and expiring sign-ins.
Administrators only; these paths are never faulted themselves."""

import json

from . import auth
from .faults import RuleError
from .web import HttpError, Response, bad_request, decode_json


def _json(ctx):
    try:
        return decode_json(ctx.body or b"null")
    except (UnicodeDecodeError, ValueError) as e:
        raise bad_request(f"invalid JSON body: {e}") from None


def register(router):
    r = router.route

    @r("GET", r"/__control/faults", access="admin")
    def list_faults(ctx):
        return Response.json(ctx.app.faults.list())

    @r("POST", r"/__control/faults", access="admin")
    def add_faults(ctx):
        body = _json(ctx)
        rule_list = body.get("rules") if isinstance(body, dict) and "rules" in body else body
        if isinstance(rule_list, dict):
            rule_list = [rule_list]
        if not isinstance(rule_list, list):
            raise HttpError(400, "send a rule object, a list of rules, or {\"rules\": [...]}")
        try:
            ids = ctx.app.faults.add(rule_list)
        except RuleError as e:
            raise HttpError(400, str(e)) from None
        return Response.json({"ids": ids})

    @r("DELETE", r"/__control/faults", access="admin")
    def clear_faults(ctx):
        ctx.app.faults.clear()
        return Response.text("cleared")

    # Held replies: how many wait under each name, and their release.
    @r("GET", r"/__control/holds", access="admin")
    def holds(ctx):
        return Response.json(ctx.app.faults.holds())

    @r("POST", r"/__control/release", access="admin")
    def release(ctx):
        body = _json(ctx)
        name = body.get("hold") if isinstance(body, dict) else None
        if not isinstance(name, str) or not name:
            raise HttpError(400, "send {\"hold\": NAME}")
        ctx.app.faults.release(name)
        return Response.text("released")

    @r("GET", r"/__control/log", access="admin")
    def log(ctx):
        return Response.json(ctx.app.log.since(ctx.q_int("since", required=False) or 0))

    @r("DELETE", r"/__control/log", access="admin")
    def clear_log(ctx):
        ctx.app.log.clear()
        return Response.text("cleared")

    @r("GET", r"/__control/settings", access="admin")
    def settings(ctx):
        return Response.json(ctx.app.settings)

    @r("POST", r"/__control/settings", access="admin")
    def set_settings(ctx):
        body = _json(ctx)
        if not isinstance(body, dict) or set(body) - set(ctx.app.settings):
            raise HttpError(400, f"known settings: {', '.join(sorted(ctx.app.settings))}")
        for k, v in body.items():
            if not isinstance(v, int) or isinstance(v, bool) or v < 0:
                raise HttpError(400, f"{k} must be a non-negative integer")
        ctx.app.settings.update(body)
        return Response.json(ctx.app.settings)

    @r("GET", r"/__control/uploads", access="admin")
    def uploads(ctx):
        rows = ctx.app.db.query("SELECT p.filename, p.received, u.username AS user FROM upload_parts p "
                                "LEFT JOIN users u ON u.id = p.user_id ORDER BY p.filename, u.username")
        return Response.json([dict(x) for x in rows])

    # Time passing while a video plays, without the test waiting for it.
    @r("POST", r"/__control/clock", access="admin")
    def advance_clock(ctx):
        body = _json(ctx)
        ms = body.get("advance_ms") if isinstance(body, dict) else None
        if not isinstance(ms, int) or isinstance(ms, bool) or ms < 0:
            raise HttpError(400, "send {\"advance_ms\": N} with N a non-negative integer")
        ctx.app.activity.advance(ms)
        return Response.json({"advance_ms": ms})

    # A sign-in that expires: from then on its token is refused on every call
    # and picture, as a real server refuses an expired one. By user, every
    # token of that user but the caller's own, so the caller keeps control.
    @r("POST", r"/__control/expire", access="admin")
    def expire(ctx):
        body = _json(ctx)
        token = body.get("token") if isinstance(body, dict) else None
        user = body.get("user") if isinstance(body, dict) else None
        if (token is None) == (user is None) or not isinstance(token or user, str) or not (token or user):
            raise HttpError(400, "send {\"token\": TOKEN} or {\"user\": NAME}")
        with ctx.app.db as c:
            if token is not None:
                gone = c.execute("DELETE FROM tokens WHERE digest = ?", (auth.token_digest(token),)).rowcount
            else:
                own = auth.token_digest(ctx.headers.get("Authorization", "")[7:])
                gone = c.execute("DELETE FROM tokens WHERE digest != ? AND user_id = "
                                 "(SELECT id FROM users WHERE username = ?)", (own, user)).rowcount
        return Response.json({"expired": gone})
