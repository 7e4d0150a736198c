#!/usr/bin/env bash
# Scan benchmark: scan_installed_products (through hubctl) of the four catalogue products over
# a Wine prefix whose VST3 folder holds a plug-in tree of about 20,000 entries, against
# `find -maxdepth 4` over the same folder; best of 5 runs each. Goal: the scan's time per
# product at most that of one find (ratio <= 1.0).
#   bench/scan.sh            (HUB_BUILD_DIR defaults to build/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${HUB_BUILD_DIR:-$root/build}"
hubctl="$build/host/hubctl"
[[ -x "$hubctl" ]] || { echo "no hubctl at $hubctl: build first" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
vst3="$prefix/drive_c/Program Files/Common Files/VST3"
mkdir -p "$prefix/dosdevices" "$vst3"
ln -s ../drive_c "$prefix/dosdevices/c:"

# 40 vendors, each with 10 product lines of 5 bundles (folder, Contents, Resources, binary
# folder and three files) and a preset folder of 10 banks of 13 presets.
dirs=() files=()
for v in $(seq 0 39); do
  vendor="$vst3/Vendor $v"
  for p in $(seq 0 9); do
    for b in $(seq 0 4); do
      bundle="$vendor/Line $p/Plug $v-$p-$b.vst3"
      dirs+=("$bundle/Contents/Resources" "$bundle/Contents/x86_64-win")
      files+=("$bundle/Contents/Info.plist" "$bundle/Contents/Resources/moduleinfo.json"
              "$bundle/Contents/x86_64-win/Plug $v-$p-$b.vst3")
    done
  done
  for k in $(seq 0 9); do
    dirs+=("$vendor/Presets/Bank $k")
    for n in $(seq 0 12); do files+=("$vendor/Presets/Bank $k/Preset $n.fxp"); done
  done
done
printf '%s\0' "${dirs[@]}" | xargs -0 mkdir -p
printf '%s\0' "${files[@]}" | xargs -0 touch
for name in Varnel Quillo Brevik Tamsen; do
  mkdir -p "$vst3/Halvane/$name.vst3/Contents/Resources"
  printf '{"Name":"%s","Version":"1.0.13"}\n' "$name" > "$vst3/Halvane/$name.vst3/Contents/Resources/moduleinfo.json"
done
entries=$(find "$vst3" -mindepth 1 | wc -l)

products='{"products":['
for id in varnel quillo brevik tamsen; do
  name="${id^}"
  products+="{\"id\":\"$id\",\"installTargets\":[{\"platform\":\"windows-x64\",\"bundleName\":\"$name.vst3\",\"formats\":[\"VST3\"]}]},"
done
products="${products%,}]}"

now() { date +%s.%N; }
best() { # best wall time of 5 runs of the command, in seconds
  local best=999 start end
  for _ in 1 2 3 4 5; do
    start=$(now); "$@" > "$work/out"; end=$(now)
    best=$(awk -v a="$start" -v b="$end" -v m="$best" 'BEGIN { t = b - a; print (t < m) ? t : m }')
  done
  echo "$best"
}

export WINEPREFIX="$prefix"
unset COMMONPROGRAMFILES PROGRAMFILES
scan=$(best "$hubctl" invoke scan_installed_products "$products")
found=$(grep -o '"installed":true' "$work/out" | wc -l)
[[ "$found" == 4 ]] || { echo "scan found $found of 4: $(cat "$work/out")" >&2; exit 1; }
find_time=$(best find "$vst3" -maxdepth 4)

awk -v n="$entries" -v s="$scan" -v f="$find_time" 'BEGIN {
  printf "scan of the four catalogue products over %d entries (best of 5)\n", n
  printf "  hub  scan_installed_products  %7.2f ms  (%.2f ms per product)\n", s * 1000, s * 250
  printf "  find -maxdepth 4              %7.2f ms\n", f * 1000
  printf "  per-product ratio hub/find %.2f (goal <= 1.0)\n", (s / 4) / f
}'
