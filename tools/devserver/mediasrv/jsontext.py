"""JSON reply text, straight or bent by a fault rule."""

import json


def encode(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def _first_record(value):
    if isinstance(value, dict):
        return value
    if isinstance(value, list) and value and isinstance(value[0], dict):
        return value[0]
    return None


def _add_raw(record_text, key, raw):
    if record_text == "{}":
        return "{" + json.dumps(key) + ":" + raw + "}"
    return record_text[:-1] + "," + json.dumps(key) + ":" + raw + "}"


def _bend_record(rec, mutation, opts):
    text = encode(rec)
    if mutation == "duplicate_key" and rec:
        k, v = next(iter(rec.items()))
        return "{" + json.dumps(k, ensure_ascii=False) + ":" + encode(v) + "," + text[1:]
    if mutation == "float_ints":
        bent = dict(rec)
        for k, v in bent.items():
            if isinstance(v, int) and not isinstance(v, bool):
                bent[k] = float(v)
                break
        return encode(bent)
    if mutation == "huge_number":
        return _add_raw(text, "zz_huge", "1e400")
    if mutation == "deep":
        depth = opts.get("depth", 128)
        return _add_raw(text, "zz_deep", "[" * depth + "]" * depth)
    if mutation == "pad":
        return _add_raw(text, "zz_pad", '"' + "x" * opts.get("pad_size", 33554432) + '"')
    if mutation == "extra_keys":
        return _add_raw(text, "zz_extra", encode({"nested": [1, [2.5, {"k": None}]], "s": "x"}))
    return text


def encode_bent(value, mutation, opts=None):
    """Reply text with the first record of the reply bent by `mutation`.

    `opts` carries "depth" for deep (nesting levels of the added value) and
    "pad_size" for pad (length of an added string value).
    array_form writes every top-level record (or every element of a list
    reply) as the array of its values in declaration order.
    """
    if mutation == "array_form":
        if isinstance(value, dict):
            return encode(list(value.values()))
        if isinstance(value, list):
            return encode([list(e.values()) if isinstance(e, dict) else e for e in value])
        return encode(value)
    opts = opts or {}
    rec = _first_record(value)
    if rec is None:
        return encode(value)
    if isinstance(value, dict):
        return _bend_record(rec, mutation, opts)
    return "[" + ",".join([_bend_record(rec, mutation, opts)] + [encode(e) for e in value[1:]]) + "]"
