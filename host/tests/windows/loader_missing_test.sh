#!/usr/bin/env bash
# halvane-hub.exe copied into a folder without WebView2Loader.dll, in a Wine prefix and on an X
# server of the test's own: with standard error it names the missing file there and shows no
# box (a box would hold it open); started by another Windows program, without standard error,
# it shows the message box, which message_box_reader reads and closes. Both end with 101.
# Usage: loader_missing_test.sh WINE PROGRAM MESSAGE_BOX_READER
set -uo pipefail
wine=$1 program=$2 reader=$3
source "$(dirname "$0")/wine_steps.sh"
work=$(mktemp -d /tmp/hub-loader-missing-XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
xvfb_pid= hub_pid=
cleanup() {
  [[ -n $hub_pid ]] && kill "$hub_pid" 2>/dev/null
  wineserver -k 2>/dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
die() {
  echo "FAILED: $*"
  exit 1
}

start_own_x_server 1280x800 "$work" || die "Xvfb did not start"
wineboot -i >/dev/null 2>&1
wineserver -w
folder=$WINEPREFIX/drive_c/hub
mkdir -p "$folder"
cp "$program" "$folder/halvane-hub.exe"
cp "$reader" "$WINEPREFIX/drive_c/message_box_reader.exe"

reason_start='WebView2Loader.dll beside the program cannot be loaded: '
timeout 30 "$wine" 'C:\hub\halvane-hub.exe' >/dev/null 2>"$work/stderr"
status=$?
sed -i 's/\r$//; /^wine client error:/d' "$work/stderr"
errors=$(cat "$work/stderr")
((status == 101)) || die "with standard error it ended with $status (124: still running at 30 s), not 101: $errors"
[[ $errors == "error while running Halvane Hub: $reason_start"* ]] || die "standard error was: $errors"
reason=${errors#error while running Halvane Hub: }

# As from the Start menu: a program that another Windows program starts has no standard error.
timeout 60 "$wine" start /wait 'C:\hub\halvane-hub.exe' >/dev/null 2>&1 &
hub_pid=$!
text=$("$wine" 'C:\message_box_reader.exe' 'Halvane Hub' 30 2>"$work/reader")
read_status=$?
wait "$hub_pid"
status=$?
hub_pid=
((read_status == 0)) || die "no message box: $(tr -d '\r' <"$work/reader")"
((status == 101)) || die "after its box it ended with $status (124: still running at 60 s), not 101"
expected="Halvane Hub cannot open its window: $reason.

Install Halvane Hub again to restore its files."
[[ $text == "$expected" ]] || die "the box said:
$text
expected:
$expected"
echo "loader_missing: status 101, the reason on standard error, and with none the box"
