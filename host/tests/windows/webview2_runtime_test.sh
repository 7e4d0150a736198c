#!/usr/bin/env bash
# The WebView2 Runtime check of the Hub's MSI package or NSIS setup, in a Wine prefix of the
# test's own. Two packages are built from the build's stage: one with a stand-in bootstrapper
# (it records its command line and writes the runtime's `pv`), one without. For each case the
# EdgeUpdate client key is set up, the package installs silently and is removed again:
#   - runtime missing (or removed, pv 0.0.0.0) and a bootstrapper: it runs once, with
#     "/silent /install", and the runtime is there afterwards;
#   - runtime missing, no bootstrapper: the user is told, with the download page, and the Hub
#     is installed all the same;
#   - the bootstrapper runs but installs nothing (an offline machine): the user is told;
#   - a runtime older than the Hub needs (its oldest, read from the Hub's source) counts as
#     missing; the oldest itself, or a newer one of more digits, counts as there;
#   - runtime there for the machine or for this user: nothing runs and nothing is said.
# Usage: webview2_runtime_test.sh WINE msi|nsis STAGE_DIR BOOTSTRAPPER_STAND_IN
set -uo pipefail
wine=$1 kind=$2 stage=$3 stand_in=$4
here=$(cd "$(dirname "$0")" && pwd)
make_package=$here/../../packaging/make-package.sh
source "$here/wine_steps.sh"
export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/hub-webview2-XXXXXX)
work=$(mktemp -d)
cleanup() {
  wineserver -k 2>/dev/null
  rm -rf "$WINEPREFIX" "$work"
}
trap cleanup EXIT
failed=0
fail() {
  echo "FAILED ($kind, $case): $*"
  failed=1
}
client='Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
machine_key="HKLM\\Software\\Wow6432Node\\$client"
user_key="HKCU\\Software\\$client"
record=$WINEPREFIX/drive_c/ProgramData/webview2-bootstrapper.txt
offline=$WINEPREFIX/drive_c/ProgramData/webview2-offline.txt
oldest=$(sed -nE 's/^inline constexpr std::string_view kOldestWebViewRuntime = "([0-9.]+)";$/\1/p' \
  "$here/../../src/shell/runtime_version.h")
[[ $oldest =~ ^([0-9]+)\.[0-9]+\.[0-9]+\.([0-9]+)$ ]] ||
  { echo "FAILED ($kind): no oldest runtime version in runtime_version.h"; exit 1; }
# One less in the last part, or in the first where the last is 0.
if ((BASH_REMATCH[2] > 0)); then
  older=${oldest%.*}.$((BASH_REMATCH[2] - 1))
else
  older=$((BASH_REMATCH[1] - 1)).9.9999.9999
fi
download_page=https://developer.microsoft.com/microsoft-edge/webview2/
hubctl="$WINEPREFIX/drive_c/Program Files/Halvane Hub/hubctl.exe"

# The two packages, from copies of the stage: never the maker's bootstrapper or certificate.
for variant in with without; do
  cp -r "$stage" "$work/stage-$variant"
  bootstrapper=
  [[ $variant == with ]] && bootstrapper=$stand_in
  case $kind in msi) package=$work/$variant.msi ;; nsis) package=$work/$variant-setup.exe ;; esac
  env -u HUB_SIGNING_PFX HUB_WEBVIEW2_BOOTSTRAPPER="$bootstrapper" \
    bash "$make_package" "$kind" "$work/stage-$variant" 0.1.9 "$package" ||
    { echo "FAILED ($kind): the package $variant a bootstrapper could not be built"; exit 1; }
done

pv() { wine_step reg query "$1" /v pv 2>/dev/null | tr -d '\r' | awk '$1 == "pv" { print $3 }'; }
# One Wine step: the keys hold no spaces.
set_pv() {
  local add=
  [[ $1 == - ]] || add=" & reg add $1 /v pv /d $2 /f"
  wine_step cmd /c "reg delete $machine_key /f & reg delete $user_key /f$add" >/dev/null 2>&1
}
# Installs silently; the setup's standard output or the MSI's log is what the user was told.
install() {
  local package=$1
  case $kind in
    msi)
      wine_step msiexec /i "$(windows_path "$package")" /qn \
        /l*v "$(windows_path "$work/told.txt")" >>"$work/wine.log" 2>&1
      ;;
    nsis) wine_step "$package" /S >"$work/told.txt" 2>>"$work/wine.log" ;;
  esac
}
uninstall() {
  case $kind in
    msi) wine_step msiexec /x "$(windows_path "$1")" /qn >>"$work/wine.log" 2>&1 ;;
    nsis) wine_step 'C:\Program Files\Halvane Hub\uninstall.exe' /S >>"$work/wine.log" 2>&1 ;;
  esac
}
# Lines that name the download page, leaving out the MSI log's list of properties.
told() { tr -d '\r' <"$work/told.txt" 2>/dev/null | grep -v '^Property(' | grep -F "$download_page"; }

wineboot -i >/dev/null 2>&1
wineserver -w

# case | key with pv before (- for none) | pv | package | bootstrapper runs (and installs, or
# is offline) | user is told
cases=(
  "missing, bootstrapper given|-||with|runs|silent"
  "removed, bootstrapper given|$machine_key|0.0.0.0|with|runs|silent"
  "missing, bootstrapper offline|-||with|offline|told"
  "missing, no bootstrapper|-||without|none|told"
  "too old, bootstrapper given|$machine_key|$older|with|runs|silent"
  "too old for this user, no bootstrapper|$user_key|$older|without|none|told"
  "the oldest the Hub takes|$machine_key|$oldest|with|none|silent"
  "there for the machine|$machine_key|120.0.2210.91|without|none|silent"
  "there for this user|$user_key|120.0.2210.91|with|none|silent"
)
for row in "${cases[@]}"; do
  IFS='|' read -r case key version variant runs telling <<<"$row"
  set_pv "$key" "$version"
  rm -f "$record" "$work/told.txt" "$offline"
  [[ $runs == offline ]] && : >"$offline"
  case $kind in msi) package=$work/$variant.msi ;; nsis) package=$work/$variant-setup.exe ;; esac
  install "$package" || fail "the silent install ended with status $?"
  [[ -f $hubctl ]] || fail "the Hub was not installed"
  if [[ $runs != none ]]; then
    if [[ ! -f $record ]]; then
      fail "the bootstrapper did not run"
    else
      lines=$(tr -d '\r' <"$record")
      [[ $(wc -l <<<"$lines") == 1 && $lines == *'.exe" /silent /install' ]] ||
        fail "the bootstrapper ran as: $lines"
    fi
    installed=$(pv "$machine_key")
    if [[ $runs == runs ]]; then
      [[ -n $installed && $installed != 0.0.0.0 && $installed != "$older" ]] ||
        fail "no runtime afterwards (pv '$installed')"
    fi
  else
    [[ ! -f $record ]] || fail "the bootstrapper ran: $(cat "$record")"
  fi
  if [[ $telling == told ]]; then
    [[ -n $(told) ]] || fail "the user was not told where to get the runtime: $(cat "$work/told.txt")"
  else
    [[ -z $(told) ]] || fail "the user was told: $(told)"
  fi
  uninstall "$package"
  [[ ! -f $hubctl ]] || fail "uninstalling left the Hub"
done

if ((failed)); then
  cat "$work/wine.log"
  exit 1
fi
echo "webview2 runtime ($kind): ${#cases[@]} cases"
