#!/usr/bin/env bash
# Builds everything and runs every test: host and stand-in services (CTest), page logic and
# views (Vitest), the built page in Chromium, the Hub in its real window, the parsers under
# the fuzzer, the host's tests with sanitizers, and the Windows parts cross-built and tested
# under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh

npx tsc --noEmit -p tsconfig.json
npx eslint ui tests bench
# One throw-away session bus for the whole run: the credential store tests and the Hub's
# session restore use a real keyring on it.
dbus-run-session -- bash scripts/tests-in-session.sh
# Each of the host's parsers under the fuzzer for 15 s; scripts/fuzz.sh runs longer on request.
bash scripts/fuzz.sh 15
# The host's own tests again, under AddressSanitizer, UBSan and LeakSanitizer.
bash scripts/test-sanitized.sh
# Everything but the window for Windows, its tests under Wine (about 7 minutes from nothing).
bash scripts/test-windows.sh
