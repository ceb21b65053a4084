#!/usr/bin/env bash
# Sourced by the Wine tests run from the host: the program and the sample mod from the
# arguments, a scratch copy of the mod in $work (removed on exit), and the mod's path as Wine
# names it. Usage from a test: source wine_common.sh musterly-cli.exe SAMPLE_MOD
set -euo pipefail
exe=$1
sample=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$sample" "$work/mod"
xml="$work/mod/data/xml"
# The mod folder as a Windows path on Wine's Z: drive.
mod_z="Z:${work//\//\\}\\mod"
status=0
fail() { echo "FAIL: $*" >&2; status=1; }
