#!/usr/bin/env bash
# The double's rule for the slots it leaves out, shown by PROGRAM (a caller of such slots, not
# the Hub) against the double: with SCENARIO, which expects each call as a "not_implemented"
# fault naming it, the checker takes the transcript; without the fault expected, it refuses it.
# Usage: double_rules_test.sh ROOT SCENARIO PROGRAM DOUBLE
set -uo pipefail
root=$1 scenario=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
transcript=$work/transcript.jsonl
HUB_PROGRAM=$3 HUB_WEBVIEW2_DOUBLE=$4 bash "$root/scripts/run-webview2-double.sh" "$scenario" \
  "$transcript" || exit 1
check() { node "$root/tests/windows/check_transcript.mjs" "$1" "$transcript" "$root/dist"; }
if ! check "$scenario"; then
  echo "--- transcript"
  cat "$transcript"
  exit 1
fi
jq -c 'select(.expect != "fault")' "$scenario" >"$work/faults_unexpected.jsonl"
if refused=$(check "$work/faults_unexpected.jsonl"); then
  echo "FAILED: the checker took the not_implemented faults without their expectation"
  exit 1
fi
if ! grep -qF 'fault: not_implemented: the double does not implement ICoreWebView2::ExecuteScript' \
  <<<"$refused"; then
  echo "FAILED: the checker refused the transcript for another reason: $refused"
  exit 1
fi
echo "double_rules: each slot left out is a fault naming it, which the checker refuses unless expected"
