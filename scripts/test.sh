#!/usr/bin/env bash
# Sets up and runs every test: installs the packages, builds the plain and the sanitizer
# test builds, runs the unit and integration tests, the page's tests and the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"

# Every test program the build declares is registered with ctest (a test declared before
# enable_testing() is built but silently never run).
for preset in ci asan; do
  registered=$(ctest --test-dir "build/$preset" -N | sed -n 's/^ *Test *#[0-9]*: //p' | sort)
  unregistered=$(comm -23 <(sort "build/$preset/test-programs.txt" | sed '/^$/d') <(echo "$registered"))
  if [ -n "$unregistered" ]; then
    echo "test programs built but not registered with ctest ($preset):" $unregistered
    exit 1
  fi
done

# Sanitizer build: every test but those that drive a real window or browser.
ctest --preset asan -j "$jobs"
# Plain build: the window and browser tests (WebKitGTK and Chromium do not run under ASan).
ctest --preset ci -j "$jobs" -L e2e

if [ -f web/package.json ]; then
  bash scripts/web-test.sh
fi

bash scripts/fuzz.sh "${HFM_FUZZ_SECONDS:-60}"
