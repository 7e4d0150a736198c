# The release half of scripts/build-windows.sh, which sources it with root, out, release,
# webview2_sdk and common set. The maker's settings come from the environment:
#   SOFTWARE_CENTER_API_URL, SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM  the release page's (the
#                                                   host checks offline bundles with that key too)
#   HUB_RELEASE_UPDATE_ENDPOINT, HUB_RELEASE_UPDATE_PUBKEY_FILE        the Hub's own update
#   HUB_SIGNING_PFX, HUB_SIGNING_PASSWORD_FILE (HUB_SIGNING_TIMESTAMP_URL)  Authenticode
#   HUB_WEBVIEW2_BOOTSTRAPPER                                          the Evergreen bootstrapper
# The page and CMake each refuse to build a release without their settings.

# A path from the environment, made absolute (CMake would read it against the source folder).
absolute_setting() {
  local value=${!1:-}
  [[ -n $value ]] && realpath -m "$value"
  return 0
}

build_windows_release() {
  if [[ -z $webview2_sdk ]]; then
    echo "build-windows: a release needs the WebView2 window, and so dotnet for its SDK" >&2
    exit 1
  fi
  mkdir -p "$release"
  npm run --silent build:release -- --outDir "$release/page" --emptyOutDir --logLevel warn
  local manifest_key=
  if [[ -n ${SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM:-} ]]; then
    manifest_key=$release/manifest-public.pem
    printf '%s\n' "$SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM" >"$manifest_key"
  fi
  # HUB_UPDATE_PUBKEY is emptied so that only the key file given now counts.
  cmake -S . -B "$release" "${common[@]}" -DBUILD_TESTING=OFF -DHUB_CONFIGURATION=release \
    -DHUB_PAGE_DIR="$release/page" -DHUB_UPDATE_PUBKEY= -DHUB_MANIFEST_PUBLIC_KEY_FILE="$manifest_key" \
    -DHUB_UPDATE_ENDPOINT="${HUB_RELEASE_UPDATE_ENDPOINT:-}" \
    -DHUB_UPDATE_PUBKEY_FILE="$(absolute_setting HUB_RELEASE_UPDATE_PUBKEY_FILE)" \
    -DHUB_WEBVIEW2_BOOTSTRAPPER="$(absolute_setting HUB_WEBVIEW2_BOOTSTRAPPER)" \
    -DHUB_SIGNING_PFX="$(absolute_setting HUB_SIGNING_PFX)" \
    -DHUB_SIGNING_PASSWORD_FILE="$(absolute_setting HUB_SIGNING_PASSWORD_FILE)" \
    -DHUB_SIGNING_TIMESTAMP_URL="${HUB_SIGNING_TIMESTAMP_URL:-}" >/dev/null
  nice cmake --build "$release" -j2

  # The programs on their own, beside the packages: stripped and signed, marked with no
  # installer kind (packages/ holds the MSI and the setup, each with its own marked copies).
  local strip=x86_64-w64-mingw32-strip program
  for program in halvane-hub.exe hubctl.exe; do
    cp "$release/host/$program" "$release/$program.partial"
    "$strip" "$release/$program.partial"
    HUB_SIGNING_PFX=$(absolute_setting HUB_SIGNING_PFX) \
      HUB_SIGNING_PASSWORD_FILE=$(absolute_setting HUB_SIGNING_PASSWORD_FILE) \
      bash host/packaging/sign-windows.sh "$release/$program.partial"
    mv "$release/$program.partial" "$release/$program"
  done
  cp "$release/host/WebView2Loader.dll" "$release/"
  if [[ -z ${HUB_SIGNING_PFX:-} ]]; then
    echo "build-windows: this release is unsigned: HUB_SIGNING_PFX names no certificate"
  fi
  echo "build-windows: the release is in $release"
}
