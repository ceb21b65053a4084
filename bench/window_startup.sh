#!/usr/bin/env bash
# From start to a shown window: the program's window (in the sample mod, its folder list
# filled) against a bare window of the same toolkit with one button, built the same way. Pairs
# take turns so a slow spell hits both alike; medians of MUSTERLY_STARTUP_PAIRS pairs (10).
# Runs in a private Xvfb. Usage: bench/window_startup.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
if [[ ${MUSTERLY_IN_XVFB:-} != 1 ]]; then
  MUSTERLY_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" "$0" "$@"
fi
pairs=${MUSTERLY_STARTUP_PAIRS:-10}
cd "$here/../examples/sample-mod"
shown() { "$build/bench/window_shown" "$1" "$2"; }
for warmup in 1 2; do
  shown "Qarn musterly" "$build/app/musterly" >/dev/null
  shown "bare window" "$build/bench/bare_qt" >/dev/null
done
program=()
bare=()
for ((i = 0; i < pairs; i++)); do
  program+=("$(shown "Qarn musterly" "$build/app/musterly")")
  bare+=("$(shown "bare window" "$build/bench/bare_qt")")
done
python3 "$here/startup_ratio.py" "Qt window under Xvfb" "Musterly" "${program[*]}" "${bare[*]}"
