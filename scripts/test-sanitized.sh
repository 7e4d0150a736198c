#!/usr/bin/env bash
# Builds the host's tests with AddressSanitizer, UBSan and LeakSanitizer into build-sanitize/
# and runs them: any report fails the run. Needs the page build that scripts/build.sh makes.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHUB_CONFIGURATION=local \
  -DHUB_SANITIZE=ON -DHUB_UPDATE_PUBKEY_FILE="$STATE_DIR/update.pub" \
  -DHUB_MANIFEST_PUBLIC_KEY_FILE="$STATE_DIR/manifest-public.pem" >/dev/null
nice cmake --build build-sanitize -j2 --target hub_tests hubctl
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
started=$SECONDS
ctest --test-dir build-sanitize --output-on-failure -j2 -R '^[A-Za-z]+\.' -E '^ReleaseBuild\.'
echo "test-sanitized: the sanitized tests took $((SECONDS - started)) s"
