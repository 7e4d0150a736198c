#!/usr/bin/env bash
# Builds the Windows parts (scripts/build-windows.sh) and runs their tests under Wine, in a
# Wine prefix made for this run alone and removed after it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-windows.sh

WINEPREFIX=$(mktemp -d /tmp/hub-wine-XXXXXX)
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
# One server for the whole run, so each test's process starts in a fraction of a second.
wineserver -p
wineboot -i >/dev/null 2>&1

started=$SECONDS
ctest --test-dir build-windows --output-on-failure -j2
echo "test-windows: the Windows tests took $((SECONDS - started)) s under Wine"
