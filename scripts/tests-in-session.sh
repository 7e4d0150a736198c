#!/usr/bin/env bash
# Runs inside a D-Bus session of its own (see test.sh) with a throw-away unlocked keyring.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
start_test_keyring

ctest --test-dir build --output-on-failure -j2
npx vitest run
npx vitest run -c vitest.browser.config.ts
npx vitest run -c vitest.e2e.config.ts
