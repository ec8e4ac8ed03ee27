#!/usr/bin/env bash
# Keeps the page's dependencies and build current, once per checkout however many build
# trees share web/: `npm ci` runs only when package-lock.json changed, `vite build` only when
# the page's sources changed. Stamps in web/.stamps/ record what was done; a lock there keeps
# two builds running at once from working on node_modules or dist together.
#
#   page.sh deps                        install the dependencies if needed
#   page.sh build                       deps, then build dist/ if needed
#   page.sh embed <generator> <outdir>  build, then regenerate <outdir> if dist/ changed
set -euo pipefail

web="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
stamps="$web/.stamps"
mkdir -p "$stamps"
exec 9>"$stamps/lock"
flock 9

lock_hash() { sha256sum "$web/package-lock.json" | cut -d' ' -f1; }

source_hash() {
  (
    cd "$web"
    find index.html vite.config.ts version.config.ts ../CMakeLists.txt tsconfig.json package.json package-lock.json src -type f \
      ! -name '*.test.ts' ! -name '*.test.tsx' -print0 | LC_ALL=C sort -z | xargs -0 sha256sum
  ) | sha256sum | cut -d' ' -f1
}

stamp_is() { [ -f "$stamps/$1" ] && [ "$(cat "$stamps/$1")" = "$2" ]; }

ensure_deps() {
  local want
  want="$(lock_hash)"
  if stamp_is npm-ci "$want" && [ -d "$web/node_modules" ]; then return; fi
  echo "page: installing dependencies (npm ci)"
  rm -f "$stamps/npm-ci" "$stamps/vite-build"
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error 9>&-)
  echo "$want" >"$stamps/npm-ci"
}

ensure_build() {
  ensure_deps
  local want
  want="$(source_hash)"
  if stamp_is vite-build "$want" && [ -f "$web/dist/index.html" ]; then return; fi
  echo "page: building dist/ (vite build)"
  rm -f "$stamps/vite-build"
  (cd "$web" && node_modules/.bin/vite build --logLevel warn 9>&-)
  echo "$want" >"$stamps/vite-build"
}

embed() {
  local generator="$1" outdir="$2"
  ensure_build
  mkdir -p "$outdir"
  local listing
  listing="$(cd "$web/dist" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)"
  if [ -f "$outdir/dist.sha256" ] && [ "$(cat "$outdir/dist.sha256")" = "$listing" ] &&
    [ -f "$outdir/embedded_assets.cpp" ] && [ -f "$outdir/embedded_assets_data.S" ]; then
    return
  fi
  # Read dist/ while still holding the lock: another build tree may be about to rebuild it.
  "$generator" "$web/dist" "$outdir"
  printf '%s\n' "$listing" >"$outdir/dist.sha256"
}

case "${1:-}" in
  deps) ensure_deps ;;
  build) ensure_build ;;
  embed) embed "$2" "$3" ;;
  *)
    echo "usage: page.sh deps | build | embed <generator> <outdir>" >&2
    exit 2
    ;;
esac
