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
# The prefix is set up first and its programs let end: the explorer that the set-up starts comes
# before the prefix's COM registrations and offers no desktop view, which the desktop start's
# test uses; the next one does. Then one server for the whole run, so each test's process starts
# in a fraction of a second, and its explorer started here, with nowhere to write: one started
# by a test would hold that test's output open.
wineboot -i >/dev/null 2>&1
wineserver -w
wineserver -p
wine cmd /c exit </dev/null >/dev/null 2>&1

started=$SECONDS
ctest --test-dir build-windows --output-on-failure -j2
echo "test-windows: the Windows tests took $((SECONDS - started)) s under Wine"

# The release build with throw-away settings and certificate, in a folder of its own so that
# it never stands in for the maker's build-windows-release/. It reuses build-windows/'s
# libraries and tools; from nothing it compiles the Hub once more.
bash host/tests/windows/release_build_test.sh build-windows/host/hub_test_webview2_bootstrapper.exe \
  build-windows/host/hubctl.exe build-windows-release-test
