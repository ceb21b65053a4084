#!/usr/bin/env bash
# From start to a shown window under Wine: musterly.exe (in the sample mod, its folder list
# filled) against a bare Win32 window with one button, built, linked and manifested the same
# way. One Wine server is started first and kept for the whole run, so neither side pays for
# it; pairs take turns so a slow spell hits both alike; medians of MUSTERLY_STARTUP_PAIRS pairs
# (10). Runs in a private Xvfb.
# Usage: bench/win32_startup.sh WINDOWS_BUILD_DIR WINDOW_SHOWN
set -euo pipefail
build=$(realpath "$1")
window_shown=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
if [[ ${MUSTERLY_IN_XVFB:-} != 1 ]]; then
  MUSTERLY_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" "$0" "$@"
fi
pairs=${MUSTERLY_STARTUP_PAIRS:-10}
# A prefix of the run's own, and no menu builder, so nothing reaches the host's desktop.
export WINEPREFIX="$build/wineprefix" HOME="$build/home" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
mkdir -p "$HOME"
[[ -d $WINEPREFIX/drive_c ]] || { wineboot --init && wineserver -w; }
wineserver -p
trap 'wineserver -k || true' EXIT
wine=$(command -v wine)
program="$build/win32/musterly.exe"
bare="$build/bench/bare_win32.exe"
cd "$here/../examples/sample-mod"
shown() { "$window_shown" "$1" "$wine" "$2"; }
for warmup in 1 2 3; do shown "Qarn musterly" "$program" >/dev/null; shown "bare window" "$bare" >/dev/null; done
program_ms=()
bare_ms=()
for ((i = 0; i < pairs; i++)); do
  program_ms+=("$(shown "Qarn musterly" "$program")")
  bare_ms+=("$(shown "bare window" "$bare")")
done
python3 "$here/startup_ratio.py" "Win32 window under Wine and Xvfb" "musterly.exe" "${program_ms[*]}" "${bare_ms[*]}"
