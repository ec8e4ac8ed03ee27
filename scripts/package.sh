#!/usr/bin/env bash
# Builds the release asset of this platform from the application build:
#   hfm-linux-x64.zip   the executable and its window module, side by side at the root
#   SHA256SUMS.txt      the zip's SHA-256, as the update check reads it
# Usage: scripts/package.sh [BIN_DIR [OUT_DIR [VERSION]]]
#   BIN_DIR  folder holding hollowfen-mod-manager and hollowfen-window.so; without it the
#            release preset is built and its bin/ folder packaged
#   OUT_DIR  where the two files go (default: build/release/package)
#   VERSION  the version being released (default: the project version in CMakeLists.txt);
#            the executable must report it, or nothing is packaged
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -ge 1 ]; then
  bin_dir="$1"
else
  (cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release -j "$(nproc)")
  bin_dir="$root/build/release/bin"
fi
out_dir="${2:-$root/build/release/package}"
version="${3:-$(sed -n 's/^project([^)]*VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")}"
asset="hfm-linux-x64.zip"

for f in hollowfen-mod-manager hollowfen-window.so; do
  [ -f "$bin_dir/$f" ] || { echo "package.sh: $bin_dir/$f is missing" >&2; exit 1; }
done
[ -n "$version" ] || { echo "package.sh: no project version found in CMakeLists.txt" >&2; exit 1; }
# A release whose executable reports another version would offer itself as an update forever.
reported="$(timeout 10 "$bin_dir/hollowfen-mod-manager" --version </dev/null 2>/dev/null || true)"
if [ "$reported" != "Hollowfen Mod Manager $version" ]; then
  echo "package.sh: $bin_dir/hollowfen-mod-manager reports \"$reported\", not version $version" >&2
  exit 1
fi
mkdir -p "$out_dir"
rm -f "$out_dir/$asset" "$out_dir/SHA256SUMS.txt"
# zipfile keeps each file's Unix mode, so the executable stays executable once unpacked.
python3 - "$bin_dir" "$out_dir/$asset" <<'PY'
import os, sys, zipfile
bin_dir, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out + ".tmp", "w", zipfile.ZIP_DEFLATED) as z:
    for name in ("hollowfen-mod-manager", "hollowfen-window.so"):
        z.write(os.path.join(bin_dir, name), name)
os.replace(out + ".tmp", out)
PY
(cd "$out_dir" && sha256sum "$asset" >SHA256SUMS.txt)
echo "$out_dir/$asset"
