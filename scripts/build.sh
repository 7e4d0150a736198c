#!/usr/bin/env bash
# Builds the stand-in services, the page and the host in the local configuration: the page
# trusts the manifest key of the stand-in services and the host takes their update key.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHUB_CONFIGURATION=local \
  -DHUB_UPDATE_PUBKEY_FILE="$STATE_DIR/update.pub" \
  -DHUB_MANIFEST_PUBLIC_KEY_FILE="$STATE_DIR/manifest-public.pem" >/dev/null
if [[ -f devservices/CMakeLists.txt ]]; then
  nice cmake --build build -j2 --target halvane-devservices
  ensure_devservices_state
fi
page_build_env
npx vite build --logLevel warn
nice cmake --build build -j2
