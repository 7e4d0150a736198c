#!/usr/bin/env bash
# Packaging step of the Windows build: the Hub's MSI package (wixl) and NSIS setup (makensis),
# each with its own copy of the programs, stripped and marked with that package's installer
# kind, so the installed Hub's own update picks the matching entry.
# Usage: package-windows.sh PROGRAMS_DIR ICONS_DIR OUT_DIR VERSION STRIP
set -euo pipefail
programs=$1 icons=$2 out=$3 version=$4 strip=$5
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
  echo "$dir"
}

# wixl reads the files relative to the .wxs file; its GLib diagnostics of features it passes
# over are no failure.
dir=$(stage msi)
cp "$here/halvane-hub.wxs" "$dir/"
(cd "$dir" && wixl -a x64 -D Version="$version" -o "$out/halvane-hub-$version-x64.msi.partial" \
  halvane-hub.wxs 2>"$dir/wixl.log") || { cat "$dir/wixl.log" >&2; exit 1; }
mv "$out/halvane-hub-$version-x64.msi.partial" "$out/halvane-hub-$version-x64.msi"

dir=$(stage nsis)
cp "$here/halvane-hub.nsi" "$dir/"
(cd "$dir" && makensis -V1 -DVERSION="$version" \
  -DOUTFILE="$out/halvane-hub-$version-x64-setup.exe.partial" halvane-hub.nsi)
mv "$out/halvane-hub-$version-x64-setup.exe.partial" "$out/halvane-hub-$version-x64-setup.exe"
