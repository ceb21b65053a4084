#!/usr/bin/env bash
# Remakes the committed PNG icons (and the Windows .ico) from data/icons/musterly.svg, so the
# build itself needs no SVG renderer. Run after changing the SVG, then commit the output.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh icons
svg=data/icons/musterly.svg
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "data/icons/hicolor/${size}x${size}/apps"
  rsvg-convert -w "$size" -h "$size" "$svg" -o "data/icons/hicolor/${size}x${size}/apps/org.musterly.Musterly.png"
done
convert data/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,256x256}/apps/org.musterly.Musterly.png \
  data/icons/musterly.ico
