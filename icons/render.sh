#!/usr/bin/env bash
# Renders the status-item icons from their SVG sources with rsvg-convert (Debian package
# librsvg2-bin) at every size a panel host asks for: 16, 22, 24, 32 and 48 pixels and
# their doubles for scaled screens. The PNGs are committed, so the build never needs this;
# rerun it after changing a source.
set -euo pipefail
cd "$(dirname "$0")"
command -v rsvg-convert >/dev/null || { echo "render.sh: rsvg-convert missing (apt-get install librsvg2-bin)" >&2; exit 1; }
sizes=(16 22 24 32 44 48 64 96)
rm -rf png
mkdir -p png
for src in src/*.svg; do
  name=$(basename "$src" .svg)
  for size in "${sizes[@]}"; do
    rsvg-convert --format=png --width="$size" --height="$size" --output="png/$name-$size.png" "$src"
  done
  echo "render.sh: png/$name-*.png"
done
# The application's icon: the mark, centred in a square, for the windows and the desktop
# entry (ImageMagick pads it).
rm -rf app
mkdir -p app
for size in 16 24 32 48 64 128 256; do
  rsvg-convert --format=png --height="$size" --keep-aspect-ratio --output="app/mark-$size.tmp.png" mark.svg
  convert "app/mark-$size.tmp.png" -background none -gravity center -extent "${size}x${size}" "PNG32:app/mark-$size.png"
  rm "app/mark-$size.tmp.png"
done
echo "render.sh: app/mark-*.png"
