#!/usr/bin/env bash
# Remakes docs/screenshot-windows.png: the real musterly.exe under Wine and Xvfb, started in a
# copy of the sample mod, after pressing "load".
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh windows screenshot
make windows
out="$PWD/docs/screenshot-windows.png"
mkdir -p docs
# A short path, as the folder list shows it.
work=/tmp/Mods
rm -rf "$work" && mkdir -p "$work"
cp -r examples/sample-mod "$work/sample-mod"
cp build-windows/win32/musterly.exe "$work/sample-mod/"

display=:96
Xvfb "$display" -screen 0 640x520x24 -dpi 96 -nolisten tcp &
xvfb=$!
trap 'kill "$app" 2>/dev/null; WINEPREFIX=$PWD/build-windows/wineprefix wineserver -k 2>/dev/null; kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
sleep 1
export DISPLAY="$display" WINEPREFIX="$PWD/build-windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# In Wine's own desktop, which draws the frame and the caption (naming the mod once loaded).
(cd "$work/sample-mod" && exec wine explorer /desktop=shot,640x520 ./musterly.exe) &
app=$!
for _ in $(seq 100); do
  xdotool search --name '^Qarn musterly$' >/dev/null 2>&1 && break
  sleep 0.2
done
sleep 2
# The desktop fills the display: the window stands at 192,114 with its 289 x 330 outer size.
# "load" is at 8,264 (89 x 25) in the client area, which starts below the frame's 4-pixel
# border and 19-pixel caption.
xdotool mousemove $((192 + 4 + 52)) $((114 + 23 + 276)) click 1
sleep 2
import -window root -crop 289x330+192+114 +repage "$out"
echo "wrote $out"
