#!/usr/bin/env bash
# Draws the product panel's wallpaper: a softly blurred band of colour on black that runs in a
# zig-zag from top to bottom, red and orange at the top, yellow and cream in the middle, cyan
# and deep blue at the bottom. The panel shows it scaled down and masked, so a modest size and
# a heavy blur serve. Needs ImageMagick (`convert`). Output is deterministic for one version.
set -euo pipefail
cd "$(dirname "$0")"
out=${1:-liquid-glass-wallpaper.jpg}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

width=720
height=1280
# The band's path, top to bottom; it leaves the canvas at both ends.
path="polyline 150,-80 590,230 170,520 580,800 190,1080 560,1380"

# Colour runs down the canvas; the band cuts its shape out of it.
convert \
  -size ${width}x260 gradient:'#e0301e-#ff7a22' \
  -size ${width}x230 gradient:'#ff7a22-#ffd84a' \
  -size ${width}x180 gradient:'#ffd84a-#fff4dc' \
  -size ${width}x200 gradient:'#fff4dc-#49e2e8' \
  -size ${width}x410 gradient:'#49e2e8-#1436a8' \
  -append "$work/colour.png"

# A wide soft body and a narrow bright core give the band its depth.
convert -size ${width}x${height} xc:black -fill none -stroke white \
  -strokewidth 190 -draw "stroke-linejoin round $path" -blur 0x46 "$work/body.png"
convert -size ${width}x${height} xc:black -fill none -stroke '#bdbdbd' \
  -strokewidth 46 -draw "stroke-linejoin round $path" -blur 0x22 "$work/core.png"
convert "$work/body.png" "$work/core.png" -compose screen -composite "$work/mask.png"

convert "$work/colour.png" "$work/mask.png" -compose multiply -composite \
  -blur 0x10 -modulate 100,112 \
  -sampling-factor 4:2:0 -strip -interlace JPEG -quality 80 "$out"
echo "$out: $(stat -c %s "$out") bytes"
