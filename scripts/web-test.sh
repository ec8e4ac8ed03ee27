#!/usr/bin/env bash
# The page's tests: type check, unit tests (Vitest, jsdom), then the checks of the built page
# and the browser end-to-end tests (playwright-core driving the system's Chromium against the
# core in browser mode; skipped when the core is not built). Exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/../web"

# Dependencies and dist/ through the same stamps and lock as the CMake build.
if ! bash tools/page.sh build; then
  echo "web: 0 passed, 1 failed"
  exit 1
fi

mkdir -p test-results
rm -f test-results/unit.json test-results/e2e.json
failed_steps=0

echo "== type check"
node_modules/.bin/tsc --noEmit -p . || failed_steps=$((failed_steps + 1))

echo "== unit tests"
node_modules/.bin/vitest run --reporter=default --reporter=json --outputFile.json=test-results/unit.json ||
  failed_steps=$((failed_steps + 1))

echo "== built page and browser tests"
node_modules/.bin/vitest run --config e2e/vitest.config.ts --reporter=default --reporter=json \
  --outputFile.json=test-results/e2e.json || failed_steps=$((failed_steps + 1))

# One closing line over both runs; a failed step without failed tests (the type check, a
# file that did not load) counts as one failure.
node - "$failed_steps" <<'JS'
const fs = require('node:fs');
let passed = 0, failed = 0, skipped = 0;
for (const file of ['test-results/unit.json', 'test-results/e2e.json']) {
  if (!fs.existsSync(file)) continue;
  const r = JSON.parse(fs.readFileSync(file, 'utf8'));
  passed += r.numPassedTests;
  failed += r.numFailedTests;
  skipped += r.numPendingTests + r.numTodoTests;
}
failed = Math.max(failed, Number(process.argv[2]));
console.log(`web: ${passed} passed, ${failed} failed, ${skipped} skipped`);
JS
[ "$failed_steps" -eq 0 ]
