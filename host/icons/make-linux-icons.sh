#!/usr/bin/env bash
# Makes the Linux icon theme's sizes of the program's icon, from the same drawing as the
# Windows icon, into FOLDER/NxN/apps/halvane-hub.png (FOLDER is a hicolor theme folder).
# Needs ImageMagick.
set -euo pipefail
source=$(cd "$(dirname "$0")" && pwd)/icon.mvg
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

convert -background none -size 1024x1024 "mvg:$source" "$work/1024.png"
for size in 16 24 32 48 64 128 256 512; do
  mkdir -p "$out/${size}x${size}/apps"
  # -strip: no creation times in the files, so two builds of one version are the same bytes.
  convert "$work/1024.png" -filter Lanczos -resize ${size}x${size} -strip \
    "PNG32:$out/${size}x${size}/apps/halvane-hub.png"
done
