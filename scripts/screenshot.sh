#!/usr/bin/env bash
# Remakes docs/screenshot.png: the real program under Xvfb, sample mod loaded, at 96 dpi.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh base screenshot
make build
out="$PWD/docs/screenshot.png"
mkdir -p docs

display=:97
Xvfb "$display" -screen 0 640x520x24 -dpi 96 -nolisten tcp &
xvfb=$!
trap 'kill "$app" "$xvfb" 2>/dev/null || true' EXIT
sleep 1
export DISPLAY="$display" QT_QPA_PLATFORM=xcb QT_ENABLE_HIGHDPI_SCALING=0
(cd examples/sample-mod && exec ../../build/app/musterly) &
app=$!
for _ in $(seq 50); do
  xdotool search --name '^Qarn musterly$' >/dev/null 2>&1 && break
  sleep 0.2
done
sleep 1
# No window manager runs, so the window stands at its design position 192,114 without a
# frame; "load" is at 8,264 (89 x 25) inside it.
xdotool mousemove $((192 + 52)) $((114 + 276)) click 1
sleep 1
import -window root -crop 281x303+192+114 +repage "$out"
echo "wrote $out"
