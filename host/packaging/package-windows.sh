#!/usr/bin/env bash
# Packaging step of the Windows build: the Hub's MSI package (wixl) and NSIS setup (makensis),
# each with its own copy of the programs, stripped, marked with that package's installer kind
# (so the installed Hub's own update picks the matching entry) and then signed when
# sign-windows.sh has a certificate. make-package.sh builds and signs each package.
# Usage: package-windows.sh PROGRAMS_DIR ICONS_DIR OUT_DIR VERSION STRIP NOTICE_DLL
set -euo pipefail
programs=$1 icons=$2 out=$3 version=$4 strip=$5 notice_dll=$6
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
mkdir -p "$out"

stage() {
  local kind=$1
  local dir=$out/stage-$kind
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$programs/halvane-hub.exe" "$programs/hubctl.exe" "$programs/WebView2Loader.dll" \
    "$icons/icon.ico" "$root/EULA.txt" "$dir/"
  for program in halvane-hub.exe hubctl.exe; do
    "$strip" "$dir/$program"
    bash "$root/host/tools/mark-installer-kind.sh" "$dir/$program" "$kind"
  done
  # After the marker: a signature covers the finished file.
  bash "$here/sign-windows.sh" "$dir/halvane-hub.exe" "$dir/hubctl.exe"
  echo "$dir"
}

dir=$(stage msi)
cp "$notice_dll" "$dir/webview2-notice.dll"
bash "$here/sign-windows.sh" "$dir/webview2-notice.dll"
cp "$here/halvane-hub.wxs" "$dir/"
bash "$here/make-package.sh" msi "$dir" "$version" "$out/halvane-hub-$version-x64.msi"

dir=$(stage nsis)
cp "$here/halvane-hub.nsi" "$dir/"
bash "$here/make-package.sh" nsis "$dir" "$version" "$out/halvane-hub-$version-x64-setup.exe"
