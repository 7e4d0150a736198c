#!/usr/bin/env bash
# Runs halvane-hub.exe under Wine against the WebView2 double (a test-only WebView2Loader.dll),
# in a Wine prefix and on an X server made for this run and removed after it. The double plays
# SCENARIO (JSON lines) and writes TRANSCRIPT (JSON lines); this script adds the exit status and
# standard error as the last line. See the README's Windows section for both formats.
# Usage: run-webview2-double.sh SCENARIO TRANSCRIPT
# HUB_PROGRAM and HUB_WEBVIEW2_DOUBLE name other builds than build-windows/'s; HUB_DOUBLE_PREFIX
# names a prefix the caller made (products installed, an authority trusted), which is kept.
set -uo pipefail
if (($# != 2)); then
  echo "usage: $0 SCENARIO TRANSCRIPT" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/host/tests/windows/wine_steps.sh"
scenario=$(realpath "$1")
transcript=$(realpath -m "$2")
program=${HUB_PROGRAM:-$root/build-windows/host/halvane-hub.exe}
double=${HUB_WEBVIEW2_DOUBLE:-$root/build-windows/webview2_double/WebView2Loader.dll}
for file in "$scenario" "$program" "$double"; do
  [[ -f $file ]] || { echo "run-webview2-double: $file is missing (scripts/build-windows.sh builds it)" >&2; exit 2; }
done

# What the scenario asks of the run itself: {"step": "runner", "stderr": "none", "screen": "WxH",
# "dpi": N, "environment": {NAME: VALUE}}.
runner=$(jq -c 'select(.step == "runner")' "$scenario" | head -n1)
[[ -n $runner ]] || runner='{}'
stderr_mode=$(jq -r '.stderr // "file"' <<<"$runner")
screen=$(jq -r '.screen // "1280x800"' <<<"$runner")
dpi=$(jq -r '.dpi // empty' <<<"$runner")
while IFS='=' read -r name value; do
  [[ -n $name ]] && export "$name=$value"
done < <(jq -r '.environment // {} | to_entries[] | "\(.key)=\(.value)"' <<<"$runner")

work=$(mktemp -d /tmp/hub-webview2-double-XXXXXX)
# A home of its own too: the prefix's Downloads and Documents link into the Unix home.
mkdir -p "$work/home"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config WINEPREFIX=${HUB_DOUBLE_PREFIX:-$work/prefix} \
  WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
xvfb_pid=
cleanup() {
  wineserver -k 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_own_x_server "$screen" "$work" || { echo "run-webview2-double: Xvfb did not start" >&2; exit 2; }

if [[ -z ${HUB_DOUBLE_PREFIX:-} ]]; then
  wineboot -i >/dev/null 2>&1
fi
# The display's scale, as Settings sets it (120 is 125 %, 168 is 175 %).
if [[ -n $dpi ]]; then
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
fi
wineserver -w
# Wine's own services start with its server and write to the standard error they inherit, a
# fault of theirs too: started here, with nowhere to write, the Hub's standard error is its own.
# A prefix of this run's own keeps its server until cleanup.
if [[ -z ${HUB_DOUBLE_PREFIX:-} ]]; then
  wineserver -p
  wine cmd /c exit </dev/null >/dev/null 2>&1
fi
folder=$WINEPREFIX/drive_c/hub
mkdir -p "$folder"
cp "$program" "$folder/halvane-hub.exe"
cp "$double" "$folder/WebView2Loader.dll"
: >"$transcript"
export HUB_WEBVIEW2_DOUBLE_SCENARIO HUB_WEBVIEW2_DOUBLE_TRANSCRIPT
HUB_WEBVIEW2_DOUBLE_SCENARIO=$(windows_path "$scenario")
HUB_WEBVIEW2_DOUBLE_TRANSCRIPT=$(windows_path "$transcript")

errors=$work/stderr
touch "$errors"
if [[ $stderr_mode == none ]]; then
  # Standard error goes nowhere, as when the Hub is started from the Start menu: a GUI
  # program that another Windows program starts gets no standard handles.
  timeout "${HUB_DOUBLE_TIMEOUT:-60}" wine start /wait 'C:\hub\halvane-hub.exe' >/dev/null 2>&1
else
  timeout "${HUB_DOUBLE_TIMEOUT:-60}" wine 'C:\hub\halvane-hub.exe' >/dev/null 2>"$errors"
fi
status=$?
# A restarted Hub is a process of its own; it ends by its scenario's part too.
hub_running() {
  local pid
  for pid in /proc/[0-9]*; do
    grep -qa 'halvane-hub.exe' "$pid/cmdline" 2>/dev/null &&
      tr '\0' '\n' <"$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && return 0
  done
  return 1
}
if [[ -z ${HUB_DOUBLE_PREFIX:-} ]]; then
  for ((wait = 0; wait < 300; wait++)); do
    hub_running || break
    sleep 0.1
  done
else
  # The caller's prefix: what the Hub started there (installers) may still run.
  timeout 30 wineserver -w 2>/dev/null || true
fi
sed -i 's/\r$//; /^wine client error:/d' "$errors"
jq -cn --argjson status "$status" --rawfile stderr "$errors" '{exit: $status, stderr: $stderr}' \
  >>"$transcript"
