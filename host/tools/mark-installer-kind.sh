#!/usr/bin/env bash
# Packaging step: writes the installer kind ("msi" or "nsis") into a built Hub program's
# marker field, in place, so the Hub's own update picks that package's entry.
# Usage: mark-installer-kind.sh PROGRAM KIND
set -euo pipefail
program=$1 kind=$2
tag='HALVANE-HUB-INSTALLER-KIND:'
field_size=16
case $kind in msi | nsis | unknown) ;; *) echo "mark-installer-kind: no kind $kind" >&2; exit 2 ;; esac
mapfile -t offsets < <(LC_ALL=C grep -obUaF "$tag" "$program" | cut -d: -f1)
if ((${#offsets[@]} != 1)); then
  echo "mark-installer-kind: $program carries the marker ${#offsets[@]} times, not once" >&2
  exit 1
fi
# The kind, padded with NUL bytes to the field's width.
{ printf '%s' "$kind"; head -c $((field_size - ${#kind})) /dev/zero; } |
  dd of="$program" bs=1 seek=$((offsets[0] + ${#tag})) conv=notrunc status=none
