#!/usr/bin/env bash
# Renders the release's pictures from the SVG sources in scripts/art (needs rsvg-convert from
# Debian's librsvg2-bin). The PNG files are committed; run this after editing a source.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
art="$top/scripts/art"
rel="${1:-$top/release/TKM-1}"
mkdir -p "$rel/BITMAP" "$rel/ICON"
rsvg-convert "$art/splash.svg" -o "$rel/BITMAP/SPLASH"
rsvg-convert "$art/icon.svg" -o "$rel/ICON/APPLICATION"
for i in 1 2 3 4; do
  rsvg-convert "$art/tray$i.svg" -o "$rel/ICON/TRAY$i"
done
echo "rendered pictures into $rel"
