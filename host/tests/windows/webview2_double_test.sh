#!/usr/bin/env bash
# One WebView2 double case: runs the real halvane-hub.exe against the double with SCENARIO,
# then checks the transcript against the scenario's expectations.
# Usage: webview2_double_test.sh ROOT SCENARIO PROGRAM DOUBLE
set -uo pipefail
root=$1 scenario=$2
transcript=$(mktemp /tmp/hub-webview2-transcript-XXXXXX.jsonl)
trap 'rm -f "$transcript"' EXIT
HUB_PROGRAM=$3 HUB_WEBVIEW2_DOUBLE=$4 bash "$root/scripts/run-webview2-double.sh" "$scenario" \
  "$transcript" || exit 1
if ! node "$root/tests/windows/check_transcript.mjs" "$scenario" "$transcript" "$root/dist"; then
  echo "--- transcript"
  cat "$transcript"
  exit 1
fi
