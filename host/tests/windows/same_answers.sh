#!/usr/bin/env bash
# Runs one table of calls through hubctl on Linux and hubctl.exe under Wine and compares what
# each answers: standard output, standard error and exit status must be the same. The scanner's
# calls run in a Wine prefix of their own where the stand-in services' NSIS installer for Quillo
# has run; Linux hubctl reads that prefix's drives through WINEPREFIX. The download and update
# calls go to stand-in services started here, on free ports.
# Usage: same_answers.sh HUBCTL WINE HUBCTL_EXE STATE_DIR DEVSERVICES TRUST_CA_EXE
set -uo pipefail
linux=$1 wine=$2 windows=$3 state=$4 devservices=$5 trust_ca=$6
installers=$state/installers
dir=$(mktemp -d)
seeded=$dir/prefix
services=$dir/services
services_pid=
cleanup() {
  [[ -n $services_pid ]] && kill "$services_pid" 2>/dev/null && wait "$services_pid" 2>/dev/null
  WINEPREFIX=$seeded wineserver -k 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
source "$(dirname "$0")/wine_steps.sh"
# Downloads land in this test's home on both sides: Wine links the prefix's Downloads folder
# to $HOME/Downloads when it makes the prefix.
export HOME=$dir/home XDG_CONFIG_HOME=$dir/home/.config
mkdir -p "$HOME"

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
# Stand-in services of this test's own: the keys and installers of the build's state folder
# (hubctl was built to trust that update key), but a TLS certificate made fresh, on free ports,
# and addresses under "localhost", because Wine's TLS checks match no IP-address names.
mkdir -p "$services"
cp -r "$installers" "$state/update-key.pem" "$state/update.pub" "$state/manifest-key.pem" \
  "$services/"
"$devservices" --state-dir "$services" --api-port 0 --https-port 0 --public-host localhost \
  >"$dir/services.log" 2>&1 &
services_pid=$!
until grep -qx ready "$dir/services.log"; do
  if ! kill -0 "$services_pid" 2>/dev/null; then
    echo "the stand-in services did not start:"
    cat "$dir/services.log"
    exit 1
  fi
  sleep 0.05
done
https=$(jq -r .httpsUrl "$services/devservices.json")
https=${https/127.0.0.1/localhost}
# Linux trusts the CA through the Hub's extra-CA file, Windows through the prefix's Root store.
export HALVANE_HUB_EXTRA_CA_CERTS=$services/ca.pem
export HALVANE_HUB_UPDATE_ENDPOINT=$https/hub/latest.json
if ! WINEPREFIX=$seeded "$wine" "$trust_ca" "$(windows_path "$services/ca.pem")" ||
  ! WINEPREFIX=$seeded wineserver -w; then
  echo "cannot trust the stand-in CA in the seeded prefix"
  exit 1
fi
varnel=$(jq -c '.installers[] | select(.productId == "varnel" and .inManifest)' \
  "$services/devservices.json" | head -n 1)
release() {
  jq -c --arg url "$1" --arg sha256 "$2" '{release: {productId, version, platform: "windows-x64",
    url: $url, sha256: $sha256, installerKind: "exe"}}' <<<"$varnel"
}
varnel_url=$https$(jq -r .path <<<"$varnel")
varnel_sha=$(jq -r .sha256 <<<"$varnel")
download_good=$(release "$varnel_url" "$varnel_sha")
download_mismatch=$(release "$varnel_url" "$(printf '0%.0s' {1..64})")
download_missing=$(release "$https/downloads/varnel/no-such-file.exe" "$varnel_sha")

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
  "download_installer|$download_good|seeded"
  "download_installer|$download_mismatch|seeded"
  "download_installer|$download_missing|seeded"
  'hub_update_check||seeded'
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
  # The seeded prefix's server ends after each call; the next starts once it has.
  [[ $where == seeded ]] && WINEPREFIX=$seeded wineserver -w
  # The Windows console ends lines with CR LF. Wine may add a diagnostic of its own when a
  # process ends while idle threads wait on the Wine server; it is no part of the answer.
  sed -i 's/\r$//' "$dir/windows.out" "$dir/windows.err"
  sed -i '/^wine client error:/d' "$dir/windows.err"
  # A downloaded installer lands in each system's own temporary folder: the folders differ,
  # the file's name, digest and size may not.
  if [[ $name == download_installer ]] && grep -q '"path"' "$dir/linux.out"; then
    for side in linux windows; do
      { head -n 1 "$dir/$side.out" | jq -c '.path |= (split("/") | last | split("\\") | last)'
        tail -n +2 "$dir/$side.out"; } >"$dir/$side.named" && mv "$dir/$side.named" "$dir/$side.out"
    done
  fi
  if ! diff -u "$dir/linux.out" "$dir/windows.out" >"$dir/diff" ||
    ! diff -u "$dir/linux.err" "$dir/windows.err" >>"$dir/diff"; then
    echo "different answers to $name $args:"
    cat "$dir/diff"
    failed=1
  fi
  case $name in
    scan_installed_products) [[ $where == seeded ]] && cp "$dir/windows.out" "$dir/seeded.out" ;;
    download_installer) [[ $args == "$download_good" ]] && cp "$dir/windows.out" "$dir/good.out" ;;
    hub_update_check) cp "$dir/windows.out" "$dir/offer.out" ;;
  esac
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
# And the server-backed calls must have done their work, not merely failed alike.
if [[ $(head -n 1 "$dir/good.out" | jq -r .sha256) != "$varnel_sha" ]]; then
  echo "download_installer of a good release answered: $(cat "$dir/good.out")"
  failed=1
fi
offered=$(jq -r .hubUpdate.version "$services/devservices.json")
if [[ $(head -n 1 "$dir/offer.out" | jq -r .version) != "$offered" ]]; then
  echo "hub_update_check did not offer $offered: $(cat "$dir/offer.out")"
  failed=1
fi
exit $failed
