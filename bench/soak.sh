#!/usr/bin/env bash
# Soak benchmark (bench/soak.mjs) in a session bus of its own with a throw-away keyring, as the
# tests run: the Hub keeps its session token there.
#   bench/soak.sh [cycles]   (100 by default; needs scripts/build.sh first)
set -euo pipefail
cd "$(dirname "$0")/.."
exec dbus-run-session -- bash -c 'source scripts/lib.sh; start_test_keyring; node bench/soak.mjs "$@"' soak "$@"
