#!/usr/bin/env bash
# The NSIS setup over a running Hub, in a Wine prefix of the test's own (with Wine's null
# display driver, so that windows exist without a display). After a first install, a stand-in
# with the Hub's window class runs as the installed halvane-hub.exe, holding the file, and the
# same setup runs again silently:
#   - a Hub that closes when asked: the setup asks it, replaces the program and succeeds;
#   - a Hub that stays: the setup asks it, then fails with a clear text, never reporting
#     success with the old program left in place.
# Usage: setup_running_hub_test.sh WINE SETUP RUNNING_HUB_STAND_IN
set -uo pipefail
wine=$1 setup=$2 stand_in=$3
export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/hub-running-XXXXXX)
work=$(mktemp -d)
hub_pid=
cleanup() {
  [[ -n $hub_pid ]] && kill "$hub_pid" 2>/dev/null
  wineserver -k 2>/dev/null
  rm -rf "$WINEPREFIX" "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/wine_steps.sh"
program="$WINEPREFIX/drive_c/Program Files/Halvane Hub/halvane-hub.exe"
failed=0
fail() {
  echo "FAILED ($case): $*"
  failed=1
}
marker() { LC_ALL=C grep -aoE 'HALVANE-HUB-INSTALLER-KIND:[a-z]*' "$1" | head -n1 | cut -d: -f2; }

wineboot -i >/dev/null 2>&1
wineserver -w
wine_step reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
wine_step "$setup" /S >>"$work/wine.log" 2>&1 ||
  { echo "FAILED: the first install ended with status $?"; exit 1; }

for case in closes stays; do
  rm -f "$work/record.txt"
  cp "$stand_in" "$program"
  "$wine" 'C:\Program Files\Halvane Hub\halvane-hub.exe' "$case" "$(windows_path "$work/record.txt")" \
    >>"$work/wine.log" 2>&1 &
  hub_pid=$!
  # Its window exists once it has written "running"; a stand-in that never starts ends the test.
  # The stand-in keeps the prefix's server up for the setup, which starts while it runs.
  until grep -qx running "$work/record.txt" 2>/dev/null; do
    kill -0 "$hub_pid" 2>/dev/null || { echo "FAILED ($case): the stand-in Hub did not start"; cat "$work/wine.log"; exit 1; }
    sleep 0.1
  done

  "$wine" "$setup" /S >"$work/setup.txt" 2>>"$work/wine.log"
  status=$?
  said=$(tr -d '\r' <"$work/setup.txt")
  grep -qx 'asked to close' "$work/record.txt" || fail "the running Hub was not asked to close"
  case $case in
    closes)
      ((status == 0)) || fail "the setup ended with status $status: $said"
      # A Hub that was never asked is still running, and is ended here.
      if grep -qx 'asked to close' "$work/record.txt"; then
        wait "$hub_pid"
      else
        kill "$hub_pid"
      fi
      hub_pid=
      wineserver -w
      cmp -s "$stand_in" "$program" && fail "the setup left the old program in place"
      [[ $(marker "$program") == nsis ]] || fail "the installed program is not the setup's"
      ;;
    stays)
      ((status != 0)) || fail "the setup reported success with the Hub still running"
      [[ $said == *"Halvane Hub is still running"* ]] || fail "the setup said: '$said'"
      ;;
  esac
done

if ((failed)); then
  cat "$work/wine.log"
  exit 1
fi
echo "setup over a running Hub: asked it to close; replaced it, or failed with: $said"
