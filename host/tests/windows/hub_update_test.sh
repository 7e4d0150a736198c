#!/usr/bin/env bash
# The Hub's own update, end to end under Wine: in a prefix of the test's own, the 0.1.9 Hub is
# installed from its MSI package or NSIS setup; the stand-in services offer the real Hub's
# packages of a newer version from their update endpoint; the installed hubctl.exe checks,
# downloads, verifies and installs that update, and afterwards the installed programs are the
# newer ones, marked with the same installer kind.
# Usage: hub_update_test.sh WINE PACKAGE msi|nsis NEXT_MSI NEXT_SETUP STATE_DIR DEVSERVICES
#          TRUST_CA_EXE
set -uo pipefail
wine=$1 package=$2 kind=$3 next_msi=$4 next_setup=$5 state=$6 devservices=$7 trust_ca=$8
old_version=0.1.9
new_version=$(basename "$next_msi" | sed -n 's/^halvane-hub-\(.*\)-x64\.msi$/\1/p')
export WINEPREFIX WINEDEBUG=-all
WINEPREFIX=$(mktemp -d /tmp/hub-update-XXXXXX)
work=$(mktemp -d)
services_pid=
cleanup() {
  [[ -n $services_pid ]] && kill "$services_pid" 2>/dev/null && wait "$services_pid" 2>/dev/null
  wineserver -k 2>/dev/null
  rm -rf "$WINEPREFIX" "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/wine_steps.sh"
hubctl='C:\Program Files\Halvane Hub\hubctl.exe'
folder="$WINEPREFIX/drive_c/Program Files/Halvane Hub"
die() {
  echo "FAILED ($kind): $*"
  [[ -f $work/wine.log ]] && cat "$work/wine.log"
  exit 1
}
marker() { LC_ALL=C grep -aoE 'HALVANE-HUB-INSTALLER-KIND:[a-z]*' "$1" | head -n1 | cut -d: -f2; }
installed_version() { wine_step "$hubctl" invoke get_app_version 2>/dev/null | tr -d '\r'; }
[[ -n $new_version && -f $next_msi && -f $next_setup ]] ||
  die "no newer packages given: $next_msi $next_setup"

# A computer with the 0.1.9 Hub installed by its own package.
wineboot -i >/dev/null 2>&1
wineserver -w
case $kind in
  msi) wine_step msiexec /i "$(windows_path "$package")" /qn >>"$work/wine.log" 2>&1 ;;
  nsis) wine_step "$package" /S >>"$work/wine.log" 2>&1 ;;
esac
[[ $(installed_version) == "\"$old_version\"" ]] || die "the $old_version Hub did not install"

# Stand-in services of this test's own on free ports, with the build's update key (the Hub
# trusts it) and the real newer packages in place of the stand-in ones.
services=$work/services
mkdir -p "$services"
cp -r "$state/installers" "$state/update-key.pem" "$state/update.pub" "$state/manifest-key.pem" \
  "$services/"
"$devservices" --state-dir "$services" --api-port 0 --https-port 0 --public-host localhost \
  --hub-version "$new_version" --hub-msi "$next_msi" --hub-setup "$next_setup" \
  >"$work/services.log" 2>&1 &
services_pid=$!
until grep -qx ready "$work/services.log"; do
  kill -0 "$services_pid" 2>/dev/null || die "the stand-in services did not start: $(cat "$work/services.log")"
  sleep 0.05
done
wine_step "$trust_ca" "$(windows_path "$services/ca.pem")" >>"$work/wine.log" 2>&1 ||
  die "cannot trust the stand-in CA"
export HALVANE_HUB_UPDATE_ENDPOINT
HALVANE_HUB_UPDATE_ENDPOINT=$(jq -r .updateEndpoint "$services/devservices.json")

# The installer hubctl starts replaces hubctl itself; the prefix's server tells when every
# process it started (the installer, and the Hub it starts again) has ended.
started=$SECONDS
wine_step "$hubctl" update >"$work/update.out" 2>"$work/update.err"
status=$?
took=$((SECONDS - started))
sed -i 's/\r$//' "$work/update.out" "$work/update.err"
((status == 0)) || die "hubctl update ended with status $status: $(cat "$work/update.out" "$work/update.err")"

offer=$(head -n 1 "$work/update.out")
[[ $(jq -r '"\(.currentVersion) \(.version)"' <<<"$offer") == "$old_version $new_version" ]] ||
  die "the offer was $offer"
# The bytes arrived through the progress channel, all of them, before the install.
size=$(stat -c %s "$([[ $kind == msi ]] && echo "$next_msi" || echo "$next_setup")")
events=$(grep '"channel"' "$work/update.err" | jq -c '.message // empty')
[[ $(jq -r 'select(.event == "Started") | .data.contentLength' <<<"$events") == "$size" ]] ||
  die "no Started event with the package's size $size: $events"
[[ $(jq -s 'map(select(.event == "Progress") | .data.chunkLength) | add' <<<"$events") == "$size" ]] ||
  die "the Progress events do not add up to $size"
grep -q '"Finished"' <<<"$events" || die "no Finished event"
# Exactly the offered package was fetched once from the stand-in.
fetched=$(jq -r 'select(.path | startswith("/hub/packages/")) | .path' \
  "$services/requests.jsonl" 2>/dev/null)
[[ $fetched == "/hub/packages/$(basename "$([[ $kind == msi ]] && echo "$next_msi" || echo "$next_setup")")" ]] ||
  die "the stand-in served these packages: ${fetched:-none}"

[[ $(installed_version) == "\"$new_version\"" ]] ||
  die "after the update the installed hubctl.exe answers $(installed_version)"
for program in halvane-hub.exe hubctl.exe; do
  [[ $(marker "$folder/$program") == "$kind" ]] ||
    die "after the update $program is marked '$(marker "$folder/$program")'"
done
entries=$(wine_step reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s \
  2>/dev/null | tr -d '\r')
[[ $(grep -cE 'DisplayName +REG_SZ +Halvane Hub$' <<<"$entries") == 1 ]] &&
  grep -qE "DisplayVersion +REG_SZ +${new_version//./\\.}$" <<<"$entries" ||
  die "after the update the registered Hubs are: $(grep -E 'Display(Name|Version)' <<<"$entries")"
echo "hub update ($kind): $old_version to $new_version through the stand-in endpoint in $took s"
