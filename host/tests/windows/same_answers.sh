#!/usr/bin/env bash
# Runs one table of calls through hubctl on Linux and hubctl.exe under Wine and compares what
# each answers: standard output, standard error and exit status must be the same.
# Usage: same_answers.sh HUBCTL WINE HUBCTL_EXE
set -uo pipefail
linux=$1 wine=$2 windows=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# Command, then its arguments as JSON (none: no argument at all).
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
)

run() {
  local name=$1 args=$2
  shift 2
  if [[ -n $args ]]; then "$@" invoke "$name" "$args"; else "$@" invoke "$name"; fi
}

failed=0
for call in "${calls[@]}"; do
  name=${call%%|*} args=${call#*|}
  run "$name" "$args" "$linux" >"$dir/linux.out" 2>"$dir/linux.err"
  echo "exit $?" >>"$dir/linux.out"
  run "$name" "$args" "$wine" "$windows" >"$dir/windows.out" 2>"$dir/windows.err"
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
done
exit $failed
