#!/usr/bin/env bash
# Installs everything the Hub needs to build, run and be tested on Debian.
# Safe to run again: apt and npm only do work when something is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libbrotli-dev libzip-dev
  libsecret-1-dev libcpp-httplib-dev googletest libgtest-dev libgmock-dev
  xvfb xauth dbus dbus-x11 gnome-keyring minisign openssl
  # gdbus: a test waits for the keyring of its own private bus to take its name.
  libglib2.0-bin
  wine wine64 nsis wixl msitools
  # Authenticode signing of the Windows release, and unpacking its setup in the release test.
  osslsigncode 7zip
  # The Windows program's icon files, and reading a built program's resources back in tests.
  icnsutils icoutils
  chromium chromium-driver imagemagick brotli time
  mingw-w64 gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix libgcrypt-mingw-w64-dev
  libz-mingw-w64-dev dpkg-dev
  # The Linux package: checking it, and its desktop entry.
  lintian desktop-file-utils
  # Fuzzing only (scripts/fuzz.sh): libFuzzer and the sanitizers' runtime and symbolizer. 19 is
  # the first of Debian's clang versions that takes the standard library's std::expected.
  clang-19 libclang-rt-19-dev llvm-19
)

# The Windows build cross-builds Brotli and libzip from Debian's source packages (main suite).
deb_src=/etc/apt/sources.list.d/halvane-deb-src.sources
refresh=false
if [[ ! -f $deb_src ]]; then
  printf '%s\n' 'Types: deb-src' 'URIs: http://deb.debian.org/debian' 'Suites: bookworm' \
    'Components: main' 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' >"$deb_src"
  refresh=true
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})) || $refresh; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
fi
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [[ ! -d node_modules ]] || [[ package-lock.json -nt node_modules/.package-lock.json ]]; then
  [[ -f package-lock.json ]] && npm ci --no-audit --no-fund --loglevel=error
fi
