#!/usr/bin/env bash
# Packaging step: writes the installer kind ("msi", "nsis" or "deb") into a built Hub program's
# marker field, in place, so the Hub's own update picks that package's entry.
# Usage: mark-installer-kind.sh PROGRAM KIND
set -euo pipefail
program=$1 kind=$2
tag='HALVANE-HUB-INSTALLER-KIND:'
field_size=16
case $kind in msi | nsis | deb | unknown) ;; *) echo "mark-installer-kind: no kind $kind" >&2; exit 2 ;; esac
mapfile -t found < <(LC_ALL=C grep -obUaF "$tag" "$program" | cut -d: -f1)
# The tag may also stand alone (an unoptimised build keeps the tag's own constant): only the
# copy followed by a field holding a kind, padded with NUL bytes, is the marker.
offsets=()
for at in "${found[@]}"; do
  field=$(dd if="$program" bs=1 skip=$((at + ${#tag})) count=$field_size status=none | od -An -c |
    tr -d ' \n')
  if [[ $field =~ ^(unknown|msi|nsis|deb)(\\0)+$ ]]; then offsets+=("$at"); fi
done
if ((${#offsets[@]} != 1)); then
  echo "mark-installer-kind: $program carries the marker ${#offsets[@]} times, not once" >&2
  exit 1
fi
# The kind, padded with NUL bytes to the field's width.
{ printf '%s' "$kind"; head -c $((field_size - ${#kind})) /dev/zero; } |
  dd of="$program" bs=1 seek=$((offsets[0] + ${#tag})) conv=notrunc status=none
