#!/usr/bin/env bash
# Cross-builds the Hub's Windows parts into build-windows/ with Debian's mingw-w64 toolchain, in
# the local configuration that the tests use. Brotli and libzip come from Debian's source
# packages, built once for Windows and kept under build-windows/deps. Needs the page build
# (dist/).
#
# --release [FOLDER] builds the release configuration into build-windows-release/ (or FOLDER)
# instead, with the maker's settings from the environment (see the README's Windows release):
# the release page, the programs without test switches or developer tools, and both packages,
# signed when a certificate is given. It takes the libraries, tools and WebView2 SDK that the
# local build keeps in build-windows/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
root=$PWD
out=$root/build-windows
release=
if [[ ${1:-} == --release ]]; then
  release=$(realpath -m "${2:-build-windows-release}")
elif [[ $# -gt 0 ]]; then
  echo "usage: build-windows.sh [--release [FOLDER]]" >&2
  exit 2
fi
deps=$out/deps
toolchain=$root/cmake/mingw-w64-x86_64.cmake
export HUB_WINDOWS_DEPS=$deps/prefix
mkdir -p "$deps/src" "$deps/prefix"

# Unpacks a Debian source package into build-windows/deps/src once.
debian_source() {
  local package=$1 dir
  dir=$(find "$deps/src" -maxdepth 1 -type d -name "$package-*" | head -n1)
  if [[ -z $dir ]]; then
    (cd "$deps/src" && apt-get source -qq "$package" >/dev/null 2>&1)
    dir=$(find "$deps/src" -maxdepth 1 -type d -name "$package-*" | head -n1)
  fi
  [[ -n $dir ]] || { echo "build-windows: apt-get source $package failed" >&2; return 1; }
  echo "$dir"
}

# Configures, builds and installs one library into the prefix, once per build folder.
cross_build() {
  local name=$1 source=$2
  shift 2
  [[ -f $deps/$name.done ]] && return
  echo "build-windows: cross-building $name from $(basename "$source")"
  cmake -S "$source" -B "$deps/build-$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps/prefix" "$@" >/dev/null
  nice cmake --build "$deps/build-$name" -j2 >/dev/null
  cmake --install "$deps/build-$name" >/dev/null
  touch "$deps/$name.done"
}

# Brotli's build always adds shared libraries and its tool; only the static libraries are taken.
if [[ ! -f $deps/brotli.done ]]; then
  source_dir=$(debian_source brotli)
  echo "build-windows: cross-building brotli from $(basename "$source_dir")"
  cmake -S "$source_dir" -B "$deps/build-brotli" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBROTLI_DISABLE_TESTS=ON >/dev/null
  nice cmake --build "$deps/build-brotli" -j2 --target brotlicommon-static brotlidec-static \
    brotlienc-static >/dev/null
  mkdir -p "$deps/prefix/include" "$deps/prefix/lib"
  cp -r "$source_dir/c/include/brotli" "$deps/prefix/include/"
  cp "$deps"/build-brotli/libbrotli*-static.a "$deps/prefix/lib/"
  touch "$deps/brotli.done"
fi
cross_build libzip "$(debian_source libzip)" -DBUILD_SHARED_LIBS=OFF \
  -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
  -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DBUILD_TOOLS=OFF \
  -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF

# Tools that run here, on the build machine: the page table's maker and the HTTPS server the
# WinHTTP tests talk to.
mkdir -p "$out/tools"
native_tool() {
  local name=$1 source=$2
  shift 2
  if [[ ! -x $out/tools/$name || $source -nt $out/tools/$name ]]; then
    nice g++ -std=c++23 -O2 "$source" -o "$out/tools/$name" $(pkg-config --cflags --libs "$@")
  fi
}
native_tool embed_page host/tools/embed_page.cpp libbrotlienc
native_tool https_fixture_server host/tests/windows/https_fixture_server.cpp cpp-httplib
# The connection check's servers share the Linux tests' authority and proxy headers.
if [[ ! -x $out/tools/diagnose_fixture_servers ||
  -n $(find host/tests/windows/diagnose_fixture_servers.cpp host/tests/test_authority.h \
    host/tests/test_proxy.h host/tests/https_test_server.h -newer \
    "$out/tools/diagnose_fixture_servers") ]]; then
  nice g++ -std=c++23 -O2 -I host/tests host/tests/windows/diagnose_fixture_servers.cpp \
    -o "$out/tools/diagnose_fixture_servers" $(pkg-config --cflags --libs cpp-httplib openssl)
fi

# The WebView2 SDK (header and loader) for the window, restored from NuGet by the ordinary
# client at the version the project file pins. Without dotnet the window is left out.
webview2_sdk=
if command -v dotnet >/dev/null; then
  mkdir -p "$out/webview2"
  cp host/webview2/webview2-sdk.csproj "$out/webview2/"
  version=$(sed -n 's/.*Include="Microsoft.Web.WebView2" Version="\([^"]*\)".*/\1/p' \
    host/webview2/webview2-sdk.csproj)
  webview2_sdk=$out/webview2/packages/microsoft.web.webview2/$version
  if [[ ! -f $webview2_sdk/build/native/include/WebView2.h ]]; then
    DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 dotnet restore "$out/webview2/webview2-sdk.csproj" \
      --packages "$out/webview2/packages" -p:TargetFramework="net$(dotnet --version | cut -d. -f1,2)" \
      >"$out/webview2/restore.log" || { cat "$out/webview2/restore.log" >&2; exit 1; }
  fi
else
  echo "build-windows: dotnet is missing, so the WebView2 window (halvane-hub.exe) is not built"
fi

# The Linux build's optimisation, without debug information, and sources compiled in batches
# (each header parsed once per batch): the cross-build stays quick on two cores.
common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DHUB_EMBED_PAGE_TOOL="$out/tools/embed_page"
  -DHUB_WEBVIEW2_SDK="$webview2_sdk" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_UNITY_BUILD=ON
  -DCMAKE_UNITY_BUILD_BATCH_SIZE=16)

if [[ -n $release ]]; then
  source scripts/windows-release.sh
  build_windows_release
  exit
fi

# The local packages are the tests' own: never the maker's bootstrapper or certificate.
cmake -S . -B "$out" "${common[@]}" -DHUB_HTTPS_FIXTURE_SERVER="$out/tools/https_fixture_server" \
  -DHUB_DIAGNOSE_FIXTURE_SERVERS="$out/tools/diagnose_fixture_servers" \
  -DHUB_LINUX_HUBCTL="$root/build/host/hubctl" \
  -DHUB_LINUX_DEVSERVICES="$root/build/devservices/halvane-devservices" \
  -DHUB_CONFIGURATION=local -DHUB_UPDATE_PUBKEY_FILE="$STATE_DIR/update.pub" \
  -DHUB_MANIFEST_PUBLIC_KEY_FILE="$STATE_DIR/manifest-public.pem" \
  -DHUB_WEBVIEW2_BOOTSTRAPPER= -DHUB_SIGNING_PFX= -DHUB_SIGNING_PASSWORD_FILE= >/dev/null
nice cmake --build "$out" -j2
