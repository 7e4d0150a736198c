#!/usr/bin/env bash
# Runs the page in Chromium and the Hub in its real window N times in a row (10 unless told)
# on a built tree, and says how many runs passed and how long they took. One failure in N is a
# flake: find its cause, never add a retry. Each failed run's output is kept under build/.
# With --windows (after scripts/build-windows.sh) each run also takes the Windows Hub's journeys,
# its page in Chromium through the WebView2 double's engine mode.
set -uo pipefail
cd "$(dirname "$0")/.."
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" || -z "${HUB_REPEAT_IN_SESSION:-}" ]]; then
  exec env HUB_REPEAT_IN_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi
source scripts/lib.sh
start_test_keyring

runs=10
windows=false
for argument in "$@"; do
  case $argument in
    --windows) windows=true ;;
    *) runs=$argument ;;
  esac
done
passed=0
start=$(date +%s)
for ((run = 1; run <= runs; run++)); do
  log="build/repeat-run-$run.log"
  if npx vitest run -c vitest.browser.config.ts >"$log" 2>&1 &&
    npx vitest run -c vitest.e2e.config.ts >>"$log" 2>&1 &&
    { ! $windows || npx vitest run -c vitest.windows.config.ts >>"$log" 2>&1; }; then
    passed=$((passed + 1))
    rm -f "$log"
    echo "run $run: passed"
  else
    echo "run $run: FAILED (see $log)"
    grep -E '✗|×|FAIL|AssertionError|Error:' "$log" | head -n 12
  fi
done
elapsed=$(($(date +%s) - start))
echo "repeat: $runs runs in ${elapsed} s"
echo "$passed passed, $((runs - passed)) failed"
((passed == runs))
