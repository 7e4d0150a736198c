#!/usr/bin/env bash
# Without a WebView2 runtime (none can be had under Wine) halvane-hub.exe ends by itself with
# status 101 and names the missing runtime on standard error: no hang, no crash dialog.
# Usage: runtime_missing_test.sh WINE PROGRAM
set -uo pipefail
wine=$1 program=$2
err=$(mktemp)
trap 'rm -f "$err"' EXIT
started=$SECONDS
timeout 20 "$wine" "$program" 2>"$err" >/dev/null
status=$?
sed -i 's/\r$//; /^wine client error:/d' "$err"
if ((status != 101)); then
  echo "halvane-hub.exe ended with status $status after $((SECONDS - started)) s (124: still running at 20 s), not 101"
  cat "$err"
  exit 1
fi
expected='error while running Halvane Hub: the Microsoft Edge WebView2 Runtime is not installed on this computer'
if [[ $(cat "$err") != "$expected" ]]; then
  echo "standard error was:"
  cat "$err"
  echo "expected:"
  echo "$expected"
  exit 1
fi
echo "runtime_missing: status 101 after $((SECONDS - started)) s with the runtime's text"
