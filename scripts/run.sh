#!/usr/bin/env bash
# Sets up and starts the application: the window, or the browser mode without a display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
exec build/release/bin/hollowfen-mod-manager "$@"
