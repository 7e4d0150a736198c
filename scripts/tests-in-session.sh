#!/usr/bin/env bash
# Runs inside a D-Bus session of its own (see test.sh) with a throw-away unlocked keyring,
# so the credential store is real and nothing touches the user's own keyring.
set -euo pipefail
cd "$(dirname "$0")/.."
keyring_home=$(mktemp -d)
trap 'rm -rf "$keyring_home"' EXIT
eval "$(printf 'hub-tests\n' | XDG_DATA_HOME=$keyring_home gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL

ctest --test-dir build --output-on-failure -j2
npx vitest run
npx vitest run -c vitest.browser.config.ts
npx vitest run -c vitest.e2e.config.ts
