"""Fake mod database for tests: a plugin of hfm_https_server.py.

Serves the mod database API from fixture data generated deterministically:
  GET /api/mods[?tagids[]=..&gameversions[]=..&orderby=..]   {"statuscode": "200", "mods": [...]}
  GET /api/mod/{id}            id is the numeric modid or a text id (modidstrs, any case);
                               unknown: 200 {"statuscode": "404", "mod": null}
  GET /api/tags                {"statuscode": "200", "tags": [...]}
  GET /api/gameversions        {"statuscode": "200", "gameversions": [...]}, oldest first

Route it with {"path": "/api/*", "handler": "fake_moddb", "mods": 300}. A route for one
path (before the catch-all) scripts a failure; a route that names the handler may add
the delivery keys delay_ms, interval_ms, chunked, chunk_size, close, status, to slow or
alter a real answer.

Mod i (1..mods): name "{ADJ[i % 12]} {NOUN[(i // 12) % 10]} {i}", modidstrs ["{slug}{i}"]
with slug the name's first two words lower-cased and joined, author AUTHORS[i % 7], tags TAGS[i % 8] and TAGS[(i * 3 + 1) % 8] (one when
equal), releases: 1 + i % 4, newest first, versions "1.{k}.0" for k = count-1 .. 0.
"""

import json
import urllib.parse

ADJ = ["Better", "Simple", "Rustic", "Über", "Ancient", "Glowing", "Épée", "Tiny",
       "Лесной", "Hidden", "森の", "Quiet"]
NOUN = ["Ruins", "Forge", "Lanterns", "Wolves", "Bridges", "Gardens", "Caves", "Boats",
        "Tools", "Maps"]
AUTHORS = ["Ada", "Bjørn", "Chloé", "Dmitri", "Eun-ji", "Farah", "Gus"]
TAGS = [(1, "Building", "#C9A227"), (2, "Cosmetic", "#8E44AD"), (3, "Crafting", None),
        (4, "Creatures", "#27AE60"), (5, "Library", "#7F8C8D"), (6, "Quality of life", "#2980B9"),
        (7, "Utility", None), (8, "World generation", "#D35400")]
GAME_VERSIONS = [(100 + k, "1.%d.0" % (18 + k), None) for k in range(6)]

_CACHE = {}


def _slug(name):
    return "".join(name.split(" ")[:2]).lower()


def _mod(i):
    name = "%s %s %d" % (ADJ[i % len(ADJ)], NOUN[(i // len(ADJ)) % len(NOUN)], i)
    slug = _slug(name)
    tag_idx = sorted({i % len(TAGS), (i * 3 + 1) % len(TAGS)})
    count = 1 + i % 4
    releases = []
    for k in range(count - 1, -1, -1):
        version = "1.%d.0" % k
        gv = GAME_VERSIONS[(i + k) % len(GAME_VERSIONS)]
        releases.append({
            "releaseid": i * 10 + k, "mainfile": "https://cdn.hollowfen.net/files/%d/%s_%s.zip" % (i, slug, version),
            "filename": "%s_%s.zip" % (slug, version), "fileid": i * 100 + k, "downloads": (i * 37 + k) % 5000,
            "tags": [gv[1]], "modidstr": "%s%d" % (slug, i), "modversion": version,
            "created": "2024-%02d-%02d 12:00:00" % (1 + (i + k) % 12, 1 + k), "changelog": "<p>Version %s</p>" % version,
        })
    summary = None if i % 10 == 0 else "Adds %s to the fen — %s." % (NOUN[i % len(NOUN)].lower(), name)
    return {
        "modid": i, "assetid": 1000 + i, "downloads": (i * 7919) % 100000, "follows": (i * 104729) % 5000,
        "trendingpoints": (i * 31) % 997, "comments": i % 50, "name": name, "summary": summary,
        "modidstrs": ["%s%d" % (slug, i)], "author": AUTHORS[i % len(AUTHORS)], "urlalias": "%s-%d" % (slug, i),
        "side": ["both", "client", "server"][i % 3], "type": "mod",
        "logo": None if i % 7 == 0 else "https://cdn.hollowfen.net/logos/%d.png" % i,
        "tags": [TAGS[t][1] for t in tag_idx], "lastreleased": releases[0]["created"],
        "_tagids": [TAGS[t][0] for t in tag_idx], "_gameversions": [GAME_VERSIONS[(i + k) % len(GAME_VERSIONS)][0] for k in range(count)],
        "_releases": releases,
    }


def _mods(count):
    if count not in _CACHE:
        _CACHE[count] = [_mod(i) for i in range(1, count + 1)]
    return _CACHE[count]


def _public(mod):
    return {k: v for k, v in mod.items() if not k.startswith("_")}


def _detail(mod):
    return {
        "modid": mod["modid"], "assetid": mod["assetid"], "name": mod["name"],
        "text": "<p>%s</p>" % (mod["summary"] or mod["name"]), "author": mod["author"],
        "urlalias": mod["urlalias"], "logofilename": None, "logofile": mod["logo"],
        "homepageurl": None, "sourcecodeurl": "https://git.example.invalid/%d" % mod["modid"],
        "wikiurl": None, "issuetrackerurl": None, "side": mod["side"], "tags": mod["tags"],
        "releases": mod["_releases"], "lastreleased": mod["lastreleased"],
        "downloads": mod["downloads"], "follows": mod["follows"], "comments": mod["comments"],
    }


def _json(obj):
    return {"status": 200, "headers": {"Content-Type": "application/json"},
            "body": json.dumps(obj, ensure_ascii=False)}


def _list(request, mods):
    pairs = request.query_pairs
    tagids = [int(v) for k, v in pairs if k == "tagids[]"]
    gvs = [int(v) for k, v in pairs if k == "gameversions[]"]
    order = next((v for k, v in pairs if k == "orderby"), None)
    out = [m for m in mods if all(t in m["_tagids"] for t in tagids) and all(g in m["_gameversions"] for g in gvs)]
    if order in ("downloads", "follows", "trendingpoints", "lastreleased"):
        out = sorted(out, key=lambda m: m[order], reverse=True)
    return _json({"statuscode": "200", "mods": [_public(m) for m in out]})


def _find(mods, ident):
    if ident.isdigit():
        n = int(ident)
        return mods[n - 1] if 1 <= n <= len(mods) else None
    lowered = ident.lower()
    return next((m for m in mods if lowered in m["modidstrs"]), None)


def handle(request, route):
    mods = _mods(int(route.get("mods", 300)))
    path = request.path
    if path == "/api/mods":
        answer = _list(request, mods)
    elif path.startswith("/api/mod/"):
        mod = _find(mods, urllib.parse.unquote(path[len("/api/mod/"):]))
        answer = _json({"statuscode": "200" if mod else "404", "mod": _detail(mod) if mod else None})
    elif path == "/api/tags":
        answer = _json({"statuscode": "200", "tags": [{"tagid": t, "name": n, "color": c} for t, n, c in TAGS]})
    elif path == "/api/gameversions":
        answer = _json({"statuscode": "200",
                        "gameversions": [{"tagid": t, "name": n, "color": c} for t, n, c in GAME_VERSIONS]})
    else:
        return None
    for key in ("delay_ms", "interval_ms", "chunked", "chunk_size", "close", "status"):
        if key in route:
            answer[key] = route[key]
    return answer


def register(registry):
    registry.handler("fake_moddb", handle)
