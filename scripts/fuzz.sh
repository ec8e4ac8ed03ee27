#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given seconds, in parallel.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
shopt -s nullglob
pids=()
names=()
for bin in build/fuzz/fuzz/*/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  corpus="build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  # Seeds kept beside the target's source, and those the build wrote (fuzz/seeds).
  seeds=()
  [ -d "fuzz/$(basename "$(dirname "$bin")")/seeds" ] && seeds+=("fuzz/$(basename "$(dirname "$bin")")/seeds")
  [ -d "build/fuzz/seeds/$name" ] && seeds+=("build/fuzz/seeds/$name")
  # Targets that read files write them under a temporary folder of their own.
  rm -rf "build/fuzz/tmp/$name"
  mkdir -p "build/fuzz/tmp/$name"
  TMPDIR="$PWD/build/fuzz/tmp/$name" "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 "$corpus" "${seeds[@]}" \
    >"build/fuzz/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done
failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${names[$i]}: clean for ${seconds}s"
  else
    echo "fuzz ${names[$i]}: FAILED"; tail -n 40 "build/fuzz/${names[$i]}.log"; failed=1
  fi
done
rm -rf build/fuzz/tmp
exit $failed
