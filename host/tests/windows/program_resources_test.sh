#!/usr/bin/env bash
# halvane-hub.exe as Windows sees it before it runs: the GUI subsystem, and its manifest,
# version resource and icon, read back from the file with objdump and icoutils.
# Usage: program_resources_test.sh OBJDUMP PROGRAM
set -uo pipefail
objdump=$1 program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
expect() {  # description, then a command that must succeed
  local what=$1
  shift
  if ! "$@" >/dev/null 2>&1; then
    echo "FAILED: $what"
    failed=1
  fi
}

expect "GUI subsystem" grep -q 'Subsystem[[:space:]]*00000002' <(LC_ALL=C "$objdump" -p "$program")

wrestool -x --raw --type=24 "$program" >"$work/manifest.xml" 2>/dev/null
for line in 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' \
  'requestedExecutionLevel level="asInvoker"' \
  'supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"' '>PerMonitorV2<'; do
  expect "manifest holds $line" grep -qF "$line" "$work/manifest.xml"
done
expect "manifest asks for nothing but asInvoker" test "$(grep -c requestedExecutionLevel "$work/manifest.xml")" = 1

# The version resource's texts are UTF-16: each key is followed by its value.
wrestool -x --raw --type=16 "$program" >"$work/version.bin" 2>/dev/null
strings -el "$work/version.bin" >"$work/version.txt"
for pair in "FileVersion|0.1.9" "ProductVersion|0.1.9" "FileDescription|Halvane Hub" \
  "ProductName|Halvane Hub" "CompanyName|Halvane"; do
  key=${pair%%|*} value=${pair#*|}
  expect "version resource: $key is $value" grep -qxF -A1 "$key" "$work/version.txt"
  expect "version resource: $key is $value" test "$(grep -xF -A1 "$key" "$work/version.txt" | tail -n1)" = "$value"
done
expect "version resource: a legal notice" grep -q 'Copyright.*Halvane' "$work/version.txt"
# The fixed part carries the numbers too: after its signature FEEF04BD and structure version
# 1.0, file and product version 0.1.9.0 as (major << 16 | minor, patch << 16 | build).
fixed=bd04effe00000100$(printf '01000000%s' 00000900)$(printf '01000000%s' 00000900)
expect "version resource: numbers 0.1.9.0" grep -q "$fixed" <(od -An -tx1 "$work/version.bin" | tr -d ' \n')

wrestool -x --type=14 "$program" >"$work/icon.ico" 2>/dev/null
icotool -l "$work/icon.ico" >"$work/icons.txt" 2>/dev/null
for size in 16 32 48 256; do
  expect "icon of ${size} px" grep -q -- "--width=$size --height=$size" "$work/icons.txt"
done

if ((failed)); then
  echo "resources of $program:"
  wrestool -l "$program"
  exit 1
fi
echo "program_resources: GUI subsystem, manifest, version resource and icon are there"
