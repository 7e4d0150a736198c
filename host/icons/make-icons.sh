#!/usr/bin/env bash
# Makes the program's icon files from the one source drawing (icon.mvg, the brand mark on a
# dark tile) into the given folder: icon.ico (16 to 256 px), the PNG sizes the packaging
# settings name, and icon.icns. Needs ImageMagick and icnsutils' png2icns.
set -euo pipefail
source=$(cd "$(dirname "$0")" && pwd)/icon.mvg
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

convert -background none -size 1024x1024 "mvg:$source" "$work/1024.png"
for size in 16 32 48 64 128 256 512; do
  convert "$work/1024.png" -filter Lanczos -resize ${size}x${size} "PNG32:$work/$size.png"
done
convert "$work"/{16,32,48,64,128,256}.png "$out/icon.ico"
cp "$work/32.png" "$out/32x32.png"
cp "$work/128.png" "$out/128x128.png"
cp "$work/256.png" "$out/128x128@2x.png"
png2icns "$out/icon.icns" "$work"/{16,32,48,128,256,512}.png >/dev/null
