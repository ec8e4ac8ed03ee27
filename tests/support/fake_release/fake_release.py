"""Fake release site for tests: a plugin of hfm_https_server.py.

Publishes one release of a repository the way the release site does:
  api.github.com   GET /repos/{repo}/releases/latest      the release JSON
  github.com       GET /{repo}/releases/download/{tag}/{name}
                   302 to objects.githubusercontent.com/fake-release/{tag}/{name}
  objects.githubusercontent.com  the asset's bytes

Route it with {"path": "*", "handler": "fake_release", "release": {...}} where release is
  tag        "v1.3.0" (missing: no tag_name key)
  body       release notes (missing: no body key); html_url (default: the tag's page)
  repo       "hollowfen/hollowfen-mod-manager"
  assets     [{name, file | text | size, digest, url, delivery}]
             digest "auto" (the real sha256, the default), "none", "upper" (prefix and
             digits upper-cased), or a literal text; url replaces browser_download_url;
             delivery holds answer keys for the asset's bytes (content_length,
             no_content_length, interval_ms, chunk_size, status, reset_after ...)
  sums       "auto" (SHA256SUMS.txt listing every asset), "none" (no checksum list),
             "wrong" (every hash wrong), or {"text": literal}; sums_delivery likewise
  raw        literal text answered as the metadata instead
A route before this one scripts a failure of one address.
"""

import base64
import hashlib
import json

ASSET_HOST = "objects.githubusercontent.com"
REPO = "hollowfen/hollowfen-mod-manager"


def _bytes(asset):
    if "file" in asset:
        with open(asset["file"], "rb") as f:
            return f.read()
    if "size" in asset:
        return bytes((i % 251) for i in range(int(asset["size"])))
    return asset.get("text", "").encode("utf-8")


def _sums(release):
    mode = release.get("sums", "auto")
    if mode == "none":
        return None
    if isinstance(mode, dict):
        return mode.get("text", "").encode("utf-8")
    lines = []
    for asset in release.get("assets", []):
        digest = hashlib.sha256(_bytes(asset)).hexdigest()
        if mode == "wrong":
            digest = hashlib.sha256(b"wrong" + digest.encode()).hexdigest()
        lines.append("%s  %s\n" % (digest, asset["name"]))
    return "".join(lines).encode("utf-8")


def _files(release):
    files = {a["name"]: (_bytes(a), a.get("delivery", {})) for a in release.get("assets", [])}
    sums = _sums(release)
    if sums is not None:
        files["SHA256SUMS.txt"] = (sums, release.get("sums_delivery", {}))
    return files


def _metadata(release):
    repo = release.get("repo", REPO)
    tag = release.get("tag")
    out = {"url": "https://api.github.com/repos/%s/releases/1" % repo, "id": 1, "draft": False}
    if tag is not None:
        out["tag_name"] = tag
    out["html_url"] = release.get("html_url", "https://github.com/%s/releases/tag/%s" % (repo, tag))
    if "body" in release:
        out["body"] = release["body"]
    assets = []
    for name, (data, _) in _files(release).items():
        spec = next((a for a in release.get("assets", []) if a["name"] == name), {})
        entry = {"name": name, "size": len(data),
                 "browser_download_url": spec.get(
                     "url", "https://github.com/%s/releases/download/%s/%s" % (repo, tag, name))}
        digest = spec.get("digest", "auto")
        real = "sha256:" + hashlib.sha256(data).hexdigest()
        if name == "SHA256SUMS.txt" or digest == "auto":
            entry["digest"] = real
        elif digest == "upper":
            entry["digest"] = real.upper()
        elif digest != "none":
            entry["digest"] = digest
        assets.append(entry)
    out["assets"] = assets
    return out


def _serve(request, route):
    release = route.get("release", {})
    repo = release.get("repo", REPO)
    tag = release.get("tag")
    host = request.host.lower()
    if host == "api.github.com" and request.path == "/repos/%s/releases/latest" % repo:
        if "raw" in release:
            return {"status": 200, "body": release["raw"]}
        return {"status": 200, "headers": {"Content-Type": "application/json"},
                "body": json.dumps(_metadata(release))}
    download = "/%s/releases/download/%s/" % (repo, tag)
    if host == "github.com" and request.path.startswith(download):
        name = request.path[len(download):]
        return {"redirect": "https://%s/fake-release/%s/%s" % (ASSET_HOST, tag, name)}
    prefix = "/fake-release/%s/" % tag
    if host == ASSET_HOST and request.path.startswith(prefix):
        found = _files(release).get(request.path[len(prefix):])
        if found is None:
            return {"status": 404, "body": "no such asset"}
        data, delivery = found
        answer = {"status": 200, "body_base64": base64.b64encode(data).decode("ascii"),
                  "headers": {"Content-Type": "application/octet-stream"}}
        answer.update(delivery)
        return answer
    return None


def register(registry):
    registry.handler("fake_release", _serve)
