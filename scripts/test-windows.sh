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

# The release build with throw-away settings and certificate, in a folder of its own so that
# it never stands in for the maker's build-windows-release/. It reuses build-windows/'s
# libraries and tools; from nothing it compiles the Hub once more.
bash host/tests/windows/release_build_test.sh build-windows/host/hub_test_webview2_bootstrapper.exe \
  build-windows/host/hubctl.exe build-windows-release-test
