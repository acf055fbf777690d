#!/usr/bin/env bash
# Renders the status-item icons from their SVG sources with rsvg-convert (Debian package
# librsvg2-bin). The PNGs are committed, so the build never needs this; rerun it after
# changing a source. Sizes come from each source's width and height.
set -euo pipefail
cd "$(dirname "$0")"
command -v rsvg-convert >/dev/null || { echo "render.sh: rsvg-convert missing (apt-get install librsvg2-bin)" >&2; exit 1; }
mkdir -p png
for src in src/*.svg; do
  name=$(basename "$src" .svg)
  rsvg-convert --format=png --output="png/$name.png" "$src"
  echo "render.sh: png/$name.png"
done
