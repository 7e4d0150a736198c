#!/usr/bin/env bash
# Runs one table of calls through hubctl on Linux and hubctl.exe under Wine and compares what
# each answers: standard output, standard error and exit status must be the same. The scanner's
# calls run in a Wine prefix of their own where the stand-in services' NSIS installer for Quillo
# has run; Linux hubctl reads that prefix's drives through WINEPREFIX.
# Usage: same_answers.sh HUBCTL WINE HUBCTL_EXE INSTALLERS_DIR
set -uo pipefail
linux=$1 wine=$2 windows=$3 installers=$4
dir=$(mktemp -d)
seeded=$dir/prefix
cleanup() {
  WINEPREFIX=$seeded wineserver -k 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT

# scripts/build.sh makes the installers; without them this test cannot say anything.
shopt -s nullglob
found=("$installers"/*/Quillo_v*_setup.exe)
if ((${#found[@]} != 1)); then
  echo "expected one Quillo installer under $installers (made by scripts/build.sh), found ${#found[@]}"
  exit 1
fi
installer=${found[0]}
version=${installer##*/Quillo_v}
version=${version%_setup.exe}
# Wait on the prefix's own server after each step, so every file is written before the scan.
if ! WINEPREFIX=$seeded wineboot -i >"$dir/seed.log" 2>&1 ||
  ! WINEPREFIX=$seeded wineserver -w ||
  ! WINEPREFIX=$seeded "$wine" "$installer" >>"$dir/seed.log" 2>&1 ||
  ! WINEPREFIX=$seeded wineserver -w; then
  echo "seeding a Wine prefix with $installer failed:"
  cat "$dir/seed.log"
  exit 1
fi
quillo='{"id":"quillo","name":"Quillo","tagline":"Delay","installTargets":[{"platform":"windows-x64","bundleName":"Quillo.vst3","formats":["VST3"],"installerKind":"exe"}]}'
tamsen='{"id":"tamsen","installTargets":[{"platform":"windows-x64","bundleName":"Tamsen.vst3","formats":["VST3"]}]}'
scan_seeded="{\"products\":[$quillo,$tamsen]}"

# Command, then its arguments as JSON (none: no argument at all), then "seeded" to run in the
# seeded prefix.
calls=(
  'get_platform|'
  'get_app_version|'
  'open_external_url|{"url":"http://example.com/"}'
  'open_external_url|{"url":"javascript:alert(1)"}'
  'open_external_url|{"url":""}'
  'open_external_url|{"url":7}'
  'open_external_url|{}'
  'launch_installer|{"path":"C:\\Users\\Public\\Downloads\\no such installer.exe"}'
  'launch_installer|{"path":["C:\\setup.exe"]}'
  'download_installer|{"release":{}}'
  'download_installer|{"release":"x"}'
  'scan_installed_products|{"products":{}}'
  'scan_installed_products|{"products":[{"id":1}]}'
  'no_such_command|{}'
  "scan_installed_products|$scan_seeded|seeded"
)

run() {
  local name=$1 args=$2 where=$3
  shift 3
  [[ $where == seeded ]] && export WINEPREFIX=$seeded
  if [[ -n $args ]]; then "$@" invoke "$name" "$args"; else "$@" invoke "$name"; fi
}

failed=0
for call in "${calls[@]}"; do
  IFS='|' read -r name args where <<<"$call"
  (run "$name" "$args" "$where" "$linux") >"$dir/linux.out" 2>"$dir/linux.err"
  echo "exit $?" >>"$dir/linux.out"
  (run "$name" "$args" "$where" "$wine" "$windows") >"$dir/windows.out" 2>"$dir/windows.err"
  echo "exit $?" >>"$dir/windows.out"
  # The Windows console ends lines with CR LF. Wine may add a diagnostic of its own when a
  # process ends while idle threads wait on the Wine server; it is no part of the answer.
  sed -i 's/\r$//' "$dir/windows.out" "$dir/windows.err"
  sed -i '/^wine client error:/d' "$dir/windows.err"
  if ! diff -u "$dir/linux.out" "$dir/windows.out" >"$dir/diff" ||
    ! diff -u "$dir/linux.err" "$dir/windows.err" >>"$dir/diff"; then
    echo "different answers to $name $args:"
    cat "$dir/diff"
    failed=1
  fi
  if [[ $where == seeded ]]; then cp "$dir/windows.out" "$dir/seeded.out"; fi
done

# Alike is not enough: hubctl.exe must find what the installer put in the prefix's real
# C:\Program Files\Common Files\VST3, and nothing for a product that was never installed.
expected=$(jq -cn --arg version "$version" '[
  {productId: "quillo", installed: true, version: $version,
   path: "C:\\Program Files\\Common Files\\VST3\\Quillo.vst3", format: "VST3", problems: []},
  {productId: "tamsen", installed: false, version: null, path: null, format: null, problems: []}]')
answer=$(head -n -1 "$dir/seeded.out" | jq -c .)
if [[ $answer != "$expected" ]]; then
  echo "scan_installed_products in the seeded prefix answered"
  echo "  $answer"
  echo "expected"
  echo "  $expected"
  failed=1
fi
exit $failed
