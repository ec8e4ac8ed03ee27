"""Mod archive downloads for tests: a plugin of hfm_https_server.py.

Serves real zip archives built on the fly, the large ones never held whole in memory.
Load it beside fake_moddb.py (whose release URLs it answers):
    --plugin tests/support/fake_moddb/fake_moddb.py --plugin tests/support/fake_moddb/cdn.py

URL scheme (route {"host": "cdn.hollowfen.net", "path": "/files/*", "handler": "cdn"}):
  https://cdn.hollowfen.net/files/{i}/{slug}_{version}.zip
      the archive of release {version} of fake mod database mod {i}; its modinfo.json has
      modid = that mod's modidstr, name, version and the dependencies of DEPENDENCIES[i]
      (default {"game": ">=1.18.0"}). The scripted graph, by mod index:
        1 -> 2 (>=1.0.0, for a test to leave not installed), 4 (*, for a test to install
             disabled), game
        5 <-> 7 (a cycle)
        11 -> "nosuchmod" (not on the mod database), 1
        13 -> 14 -> ... -> 20 (a chain 7 levels deep)
      modid_of(i) in this module gives mod i's id.
  Any other path under the route is an archive whose default modinfo.json has modid = the
  file name's stem.

Archive options: the route's "archive" object applies to every path it matches, and
"archives": {path: object} to one path; both are laid over the defaults:
  modinfo (object | null: no modinfo.json), modinfo_text, modinfo_base64 (raw bytes),
  modinfo_name ("modinfo.json"), method (8; 0 stored, 8 deflate, 12 bzip2),
  modinfo_last (false: modinfo.json is the first entry), size (exact archive size in
  bytes, reached with stored filler entries), entries (filler entries; 1 when size is
  set), zip64 (write ZIP64 end records), comment (archive comment text), trailing (bytes
  after the end record), local_extra (extra-field bytes in modinfo.json's local header).

Delivery, per route: accept_ranges ("bytes"; null: no Accept-Ranges header),
head_status (answer HEAD with this status), head_no_length (HEAD without Content-Length),
and every answer key of the server: ignore_range, content_length, chunked, chunk_size,
interval_ms, delay_ms, reset_after, close, status, headers. Range, 206, HEAD and the
request log (requests and bytes) are the server's own. Redirects: a plain server route
{"path": "/r/a.zip", "redirect": "https://cdn.hollowfen.net/files/..."}.
"""

import base64
import bisect
import bz2
import importlib.util
import json
import os
import random
import re
import struct
import threading
import zlib

_HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("hfm_cdn_fake_moddb", os.path.join(_HERE, "fake_moddb.py"))
_moddb = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_moddb)


def modid_of(i):
    return _moddb._mod(i)["modidstrs"][0]


def _dependencies():
    deps = {
        1: {modid_of(2): ">=1.0.0", modid_of(4): "*", "game": ">=1.18.0"},
        5: {modid_of(7): "*"},
        7: {modid_of(5): "*"},
        11: {"nosuchmod": ">=1.0.0", modid_of(1): "*"},
    }
    for i in range(13, 20):
        deps[i] = {modid_of(i + 1): "*"}
    return deps


DEPENDENCIES = _dependencies()
_FILE = re.compile(r"^/files/(\d+)/[^/]*_([^/_]+)\.zip$")

_BLOCK = random.Random(20240611).randbytes(65521)
_BIG = 8 * 1024 * 1024  # slices larger than this stay lazy


def _filler(start, end):
    out = bytearray()
    pos = start
    while pos < end:
        k = pos % len(_BLOCK)
        n = min(len(_BLOCK) - k, end - pos)
        out += _BLOCK[k:k + n]
        pos += n
    return bytes(out)


class LazyArchive:
    """Bytes made of literal pieces and filler runs; slices are built on demand.

    The server treats it like the text of a "body" (it calls encode(), len() and slices)."""

    def __init__(self, pieces, start=0, end=None):
        self.pieces = pieces  # sorted [(offset, length, bytes or None for filler)]
        self.offsets = [p[0] for p in pieces]
        total = pieces[-1][0] + pieces[-1][1] if pieces else 0
        self.start = start
        self.end = total if end is None else end

    def encode(self, *_args):
        return self

    def __len__(self):
        return self.end - self.start

    def __bool__(self):
        return len(self) > 0

    def __getitem__(self, key):
        if not isinstance(key, slice):
            return self.read(self.start + key, self.start + key + 1)[0]
        a, b, _ = key.indices(len(self))
        b = max(a, b)
        if b - a > _BIG:
            return LazyArchive(self.pieces, self.start + a, self.start + b)
        return self.read(self.start + a, self.start + b)

    def read(self, a, b):
        out = bytearray()
        i = max(bisect.bisect_right(self.offsets, a) - 1, 0)
        while a < b and i < len(self.pieces):
            off, length, data = self.pieces[i]
            if a < off + length:
                lo, hi = a - off, min(b, off + length) - off
                out += data[lo:hi] if data is not None else _filler(a, off + hi)
                a = off + hi
            i += 1
        return bytes(out)


def _compress(data, method):
    if method == 0:
        return data
    if method == 8:
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        return c.compress(data) + c.flush()
    if method == 12:
        return bz2.compress(data)
    raise ValueError("unsupported method %d" % method)


def _version_needed(method):
    return 46 if method == 12 else 20


def build_archive(spec):
    """LazyArchive for an archive spec (see the module docstring)."""
    entries = []  # dict(name, method, payload or None, filler length, crc, usize, local_extra)
    if spec.get("modinfo_base64") is not None:
        modinfo = base64.b64decode(spec["modinfo_base64"])
    elif spec.get("modinfo_text") is not None:
        modinfo = spec["modinfo_text"].encode("utf-8")
    elif spec.get("modinfo") is not None:
        modinfo = json.dumps(spec["modinfo"], ensure_ascii=False, indent=2).encode("utf-8")
    else:
        modinfo = None
    if modinfo is not None:
        method = int(spec.get("method", 8))
        extra_len = int(spec.get("local_extra", 0))
        extra = struct.pack("<HH", 0xCAFE, extra_len - 4) + b"\0" * (extra_len - 4) if extra_len >= 4 else b""
        entries.append({"name": spec.get("modinfo_name", "modinfo.json").encode("utf-8"), "method": method,
                        "payload": _compress(modinfo, method), "crc": zlib.crc32(modinfo),
                        "usize": len(modinfo), "local_extra": extra})
    count = int(spec.get("entries", 1 if spec.get("size") else 0))
    fillers = [{"name": b"assets/blob%05d.bin" % k, "method": 0, "payload": None, "filler": 0,
                "local_extra": b""} for k in range(count)]
    entries = fillers + entries if spec.get("modinfo_last") else entries + fillers
    comment = spec.get("comment", "").encode("utf-8")
    zip64 = bool(spec.get("zip64"))

    def overhead():
        n = 0
        for e in entries:
            n += 30 + len(e["name"]) + len(e["local_extra"]) + 46 + len(e["name"])
            n += len(e["payload"]) if e["payload"] is not None else 0
        return n + (56 + 20 if zip64 else 0) + 22 + len(comment)

    if spec.get("size") and fillers:
        room = max(int(spec["size"]) - overhead(), 0)
        for k, f in enumerate(fillers):
            f["filler"] = room // count + (room % count if k == count - 1 else 0)

    pieces, pos, central = [], 0, bytearray()
    literal = bytearray()

    def flush_literal():
        nonlocal literal
        if literal:
            pieces.append((pos - len(literal), len(literal), bytes(literal)))
            literal = bytearray()

    for e in entries:
        offset = pos
        if e["payload"] is None:
            length = e["filler"]
            crc = zlib.crc32(_filler(offset + 30 + len(e["name"]), offset + 30 + len(e["name"]) + length))
            csize = usize = length
        else:
            length, crc, csize, usize = len(e["payload"]), e["crc"], len(e["payload"]), e["usize"]
        header = struct.pack("<IHHHHHIIIHH", 0x04034B50, _version_needed(e["method"]), 0x0800, e["method"], 0,
                             0x21, crc, csize, usize, len(e["name"]), len(e["local_extra"]))
        literal += header + e["name"] + e["local_extra"]
        pos += len(header) + len(e["name"]) + len(e["local_extra"])
        if e["payload"] is not None:
            literal += e["payload"]
            pos += length
        else:
            flush_literal()
            pieces.append((pos, length, None))
            pos += length
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0314, _version_needed(e["method"]), 0x0800,
                               e["method"], 0, 0x21, crc, csize, usize, len(e["name"]), 0, 0, 0, 0,
                               0o100644 << 16, offset) + e["name"]
    cd_offset = pos
    literal += central
    pos += len(central)
    n = len(entries)
    if zip64:
        record_offset = pos
        literal += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 0x032D, 45, 0, 0, n, n, len(central), cd_offset)
        literal += struct.pack("<IIQI", 0x07064B50, 0, record_offset, 1)
        literal += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                               len(comment)) + comment
        pos += 56 + 20 + 22 + len(comment)
    else:
        literal += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, n, n, len(central), cd_offset, len(comment)) + comment
        pos += 22 + len(comment)
    trailing = int(spec.get("trailing", 0))
    literal += b"\0" * trailing
    pos += trailing
    flush_literal()
    return LazyArchive(pieces)


_CACHE = {}
_LOCK = threading.Lock()


def _default_spec(path):
    m = _FILE.match(path)
    if m:
        i, version = int(m.group(1)), m.group(2)
        mod = _moddb._mod(i)
        deps = DEPENDENCIES.get(i, {"game": ">=1.18.0"})
        return {"modinfo": {"modid": modid_of(i), "name": mod["name"], "version": version, "dependencies": deps}}
    stem = os.path.splitext(os.path.basename(path))[0]
    return {"modinfo": {"modid": stem, "name": stem, "version": "1.0.0"}}


def archive_for(path, route):
    spec = _default_spec(path)
    spec.update(route.get("archive", {}))
    spec.update(route.get("archives", {}).get(path, {}))
    key = json.dumps(spec, sort_keys=True)
    with _LOCK:
        if key not in _CACHE:
            while len(_CACHE) >= 256:
                del _CACHE[next(iter(_CACHE))]  # the oldest first
            _CACHE[key] = build_archive(spec)
        return _CACHE[key]


_PASS = ("ignore_range", "content_length", "chunked", "chunk_size", "interval_ms", "delay_ms", "reset_after",
         "close", "status")


def handle(request, route):
    headers = dict(route.get("headers", {}))
    accept = route.get("accept_ranges", "bytes")
    if accept is not None:
        headers["Accept-Ranges"] = accept
    headers.setdefault("Content-Type", "application/zip")
    if request.method == "HEAD" and "head_status" in route:
        return {"status": int(route["head_status"]), "headers": headers, "body": ""}
    answer = {"status": 200, "headers": headers, "body": archive_for(request.path, route)}
    for key in _PASS:
        if key in route:
            answer[key] = route[key]
    if request.method == "HEAD" and route.get("head_no_length"):
        answer["no_content_length"] = True
    return answer


def register(registry):
    registry.handler("cdn", handle)
