#!/usr/bin/env bash
# Builds the benchmarks (release flags, test server seams) and runs each of them in turn.
# Not part of CI: the figures depend on the machine and on what else runs on it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)"
(cd bench/search_ranking && [ -d node_modules/fuse.js ] || npm ci --no-audit --no-fund)
b=build/bench/bench
for run in \
  "$b/json/bench_json" \
  "$b/startup/bench_startup" \
  "$b/local_mods/bench_local_mods" \
  "$b/events/bench_events" \
  "$b/search_ranking/bench_search_ranking" \
  "$b/search_ranking/bench_search_cache_hit" \
  "$b/inspection/bench_inspection" \
  "$b/download/bench_download" \
  "$b/modpack/bench_modpack" \
  "$b/crash_analysis/bench_crash_analysis" \
  "$b/server_log/bench_server_log" \
  "$b/tunnel/bench_tunnel"; do
  echo "== ${run##*/}"
  "$run"
done
if [ "$(id -u)" -eq 0 ]; then
  echo "== bench_tunnel netns"
  "$b/tunnel/bench_tunnel" netns
fi
