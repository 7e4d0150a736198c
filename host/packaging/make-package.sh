#!/usr/bin/env bash
# Builds one of the Hub's packages from a staged folder (package-windows.sh stages it; tests
# build variants from the same stage): the MSI with wixl or the setup with makensis, then signs
# it when sign-windows.sh has a certificate. HUB_WEBVIEW2_BOOTSTRAPPER, when set, names the
# Evergreen WebView2 bootstrapper that the package runs when the runtime is missing.
# Usage: make-package.sh msi|nsis STAGE_DIR VERSION OUTPUT
set -euo pipefail
kind=$1 stage=$(realpath "$2") version=$3 output=$4
here=$(cd "$(dirname "$0")" && pwd)
# The oldest runtime the Hub works with, read from the program's own source so the packages
# never ask for another.
oldest=$(sed -nE 's/^inline constexpr std::string_view kOldestWebViewRuntime = "([0-9]+(\.[0-9]+){3})";$/\1/p' \
  "$here/../src/shell/runtime_version.h")
if [[ -z $oldest ]]; then
  echo "make-package: no oldest WebView2 Runtime version in runtime_version.h" >&2
  exit 1
fi
notice="Halvane Hub needs the Microsoft Edge WebView2 Runtime $oldest or newer, which is not \
installed on this computer. Get it from https://developer.microsoft.com/microsoft-edge/webview2/ \
and then start Halvane Hub."
bootstrapper=${HUB_WEBVIEW2_BOOTSTRAPPER:-}
if [[ -n $bootstrapper && ! -f $bootstrapper ]]; then
  echo "make-package: HUB_WEBVIEW2_BOOTSTRAPPER names no file: $bootstrapper" >&2
  exit 1
fi
[[ -n $bootstrapper ]] && bootstrapper=$(realpath "$bootstrapper")
output=$(realpath -m "$output")
# The tools run in the stage folder.
for setting in HUB_SIGNING_PFX HUB_SIGNING_PASSWORD_FILE; do
  [[ -n ${!setting:-} ]] && export "$setting=$(realpath -m "${!setting}")"
done
mkdir -p "$(dirname "$output")"
rm -f "$output.partial"

case $kind in
  msi)
    # The end of this version's range: a rebuild of the same version is found as an upgrade.
    IFS=. read -r major minor build <<<"$version"
    defines=(-D Version="$version" -D VersionEnd="$major.$minor.$((build + 1))"
      -D WebView2Notice="$notice" -D WebView2Oldest="$oldest")
    # wixl takes files by names relative to the .wxs file only.
    rm -f "$stage/MicrosoftEdgeWebview2Setup.exe"
    if [[ -n $bootstrapper ]]; then
      cp "$bootstrapper" "$stage/MicrosoftEdgeWebview2Setup.exe"
      defines+=(-D WebView2Bootstrapper=MicrosoftEdgeWebview2Setup.exe)
    fi
    # wixl reads the files relative to the .wxs file; its GLib diagnostics of features it
    # passes over are no failure.
    (cd "$stage" && wixl -a x64 "${defines[@]}" -o "$output.partial" halvane-hub.wxs \
      2>"$stage/wixl.log") || { cat "$stage/wixl.log" >&2; exit 1; }
    ;;
  nsis)
    defines=(-DVERSION="$version" -DOUTFILE="$output.partial" -DWEBVIEW2_NOTICE="$notice"
      -DWEBVIEW2_OLDEST="$oldest")
    [[ -n $bootstrapper ]] && defines+=(-DWEBVIEW2_BOOTSTRAPPER="$bootstrapper")
    [[ -n ${HUB_SIGNING_PFX:-} ]] && defines+=(-DSIGN_UNINSTALLER="bash $here/sign-windows.sh")
    (cd "$stage" && makensis -V1 "${defines[@]}" halvane-hub.nsi)
    ;;
  *)
    echo "make-package: no package kind $kind" >&2
    exit 2
    ;;
esac
bash "$here/sign-windows.sh" "$output.partial"
mv "$output.partial" "$output"
