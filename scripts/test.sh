#!/usr/bin/env bash
# Sets up and runs every test: installs the packages, builds the plain and the sanitizer
# test builds and the release build, runs the unit and integration tests (those that skip
# under the sanitizer again in the plain build, the permission tests also as an
# unprivileged user), the page's tests, a smoke road of the release build
# and the fuzz targets. Ends with the skipped tests by name; in CI (CI=true) a skipped test
# fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
failed=0
timings=()
step_start=$SECONDS
step_done() {
  timings+=("$1: $((SECONDS - step_start)) s")
  step_start=$SECONDS
}

cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
step_done "test builds"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
step_done "release build"

# Every test program the build declares is registered with ctest (a test declared before
# enable_testing() is built but silently never run).
for preset in ci asan; do
  registered=$(ctest --test-dir "build/$preset" -N | sed -n 's/^ *Test *#[0-9]*: //p' | sort)
  unregistered=$(comm -23 <(sed '/^$/d' "build/$preset/test-programs.txt" | sort) <(echo "$registered"))
  if [ -n "$unregistered" ]; then
    echo "test programs built but not registered with ctest ($preset): ${unregistered//$'\n'/ }"
    exit 1
  fi
done

# Each test program writes its report (googletest XML) for the list of skipped tests.
for preset in ci asan; do
  rm -rf "build/$preset/test-reports"
  mkdir -p "build/$preset/test-reports"
done
# Sanitizer build: every test but those that drive a real window or browser.
GTEST_OUTPUT="xml:$PWD/build/asan/test-reports/" ctest --preset asan -j "$jobs" || failed=1
# Plain build: the window and browser tests (WebKitGTK and Chromium do not run under ASan).
GTEST_OUTPUT="xml:$PWD/build/ci/test-reports/" ctest --preset ci -j "$jobs" -L e2e || failed=1
step_done "ctest"

# rerun_skipped REPORTS BUILD OUT [PREFIX...]: runs again, from BUILD's test programs, the
# cases that the googletest reports in REPORTS name as skipped, each program under PREFIX,
# with its reports in OUT and the cases it ran listed in OUT/rerun.txt.
rerun_skipped() {
  local reports=$1 build=$2 out=$3
  shift 3
  mkdir -p "$out"
  chmod 0777 "$out"
  : >"$out/rerun.txt"
  local -A commands=() filters=()
  local name command program case
  while read -r name command; do commands[$name]=$command; done < <(
    ctest --test-dir "$build" --show-only=json-v1 |
      python3 -c 'import json, sys; [print(t["name"], t["command"][0]) for t in json.load(sys.stdin)["tests"]]')
  while read -r program case; do
    filters[$program]+="${filters[$program]:+:}$case"
  done < <(python3 scripts/skips.py gtest "$reports")
  for program in "${!filters[@]}"; do
    command=${commands[$program]:-}
    [ -n "$command" ] || continue
    tr ':' '\n' <<<"${filters[$program]}" | sed "s/^/$program /" >>"$out/rerun.txt"
    echo "${*:+$* }$program --gtest_filter=${filters[$program]}"
    "$@" env -i PATH="$PATH" HFM_SOURCE_DIR="$PWD" GTEST_OUTPUT="xml:$out/$program.xml" \
      "$command" --gtest_filter="${filters[$program]}" || failed=1
  done
}

# Tests that measure the allocator skip under the sanitizer, which replaces it: those that
# skipped there run again in the plain build.
rerun_skipped build/asan/test-reports build/ci "$PWD/build/ci/test-reports/plain"
step_done "plain rerun"

# Run as root, the permission tests skip themselves (root writes anywhere): those that
# skipped run again as a throwaway unprivileged user, under the sanitizer build.
if [ "$(id -u)" -eq 0 ]; then
  uid=$((61000 + $$ % 4000))
  while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do uid=$((uid + 1)); done
  echo "as uid $uid:"
  rerun_skipped build/asan/test-reports build/asan "$PWD/build/asan/test-reports/user" \
    setpriv --reuid="$uid" --regid="$uid" --clear-groups
  step_done "unprivileged rerun"
fi

web_reports=()
if [ -f web/package.json ]; then
  bash scripts/web-test.sh || failed=1
  web_reports=(web/test-results/unit.json web/test-results/e2e.json)
  step_done "page tests"

  # The release build as it ships: its smoke road in the browser mode and the page it serves
  # in Chromium. It has no test transport, so it runs in a network namespace of its own with
  # loopback only: nothing it asks for leaves the machine.
  netns=(unshare --net)
  [ "$(id -u)" -eq 0 ] || netns=(unshare --net --map-root-user)
  rm -f web/test-results/release.json
  "${netns[@]}" bash -c 'ip link set lo up && cd web && HFM_BINARY="$1" node_modules/.bin/vitest run \
      --config e2e/vitest.config.ts --reporter=default --reporter=json \
      --outputFile.json=test-results/release.json e2e/smoke.e2e.ts' _ "$PWD/build/release/bin/hollowfen-mod-manager" ||
    failed=1
  web_reports+=(web/test-results/release.json)
  step_done "release smoke"
fi

bash scripts/fuzz.sh "${HFM_FUZZ_SECONDS:-60}" || failed=1
step_done "fuzz"

# A test skipped under the sanitizer that ran in a rerun (plain build, unprivileged user)
# without skipping is not skipped.
ran_again() {
  local out
  for out in build/ci/test-reports/plain build/asan/test-reports/user; do
    [ -f "$out/rerun.txt" ] || continue
    comm -23 <(sort "$out/rerun.txt") <(python3 scripts/skips.py gtest "$out" | sort)
  done | sort -u
}
skipped=$(
  {
    python3 scripts/skips.py gtest build/ci/test-reports
    comm -23 <(python3 scripts/skips.py gtest build/asan/test-reports | sort) <(ran_again)
    python3 scripts/skips.py vitest "${web_reports[@]}"
  } | sort -u
)
echo "== times"
printf '%s\n' "${timings[@]}"
if [ -n "$skipped" ]; then
  echo "== skipped tests"
  echo "$skipped"
  if [ "${CI:-}" = "true" ]; then
    echo "skipped tests fail the run in CI"
    failed=1
  fi
else
  echo "== no test skipped"
fi
exit $failed
