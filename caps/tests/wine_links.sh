#!/usr/bin/env bash
# Under Wine: a data file that is a link (made from the host, as Wine makes none itself) to a
# copy whose path is past 260 characters, where Wine's final-path call gives up. The save finds
# the copy, writes the new value there and leaves the link a link; never a plain file put in
# the link's place while the copy keeps the old value. Usage: wine_links.sh musterly-cli.exe
# SAMPLE_MOD
set -euo pipefail
exe=$1
sample=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$sample" "$work/mod"
deep="$work/shared"
while (( ${#deep} < 300 )); do deep="$deep/a-rather-long-folder-name-${#deep}"; done
mkdir -p "$deep"
xml="$work/mod/data/xml"
mv "$xml/Factions.xml" "$deep/Factions.xml"
ln -s "$deep/Factions.xml" "$xml/Factions.xml"
status=0
wine "$exe" set "Z:${work//\//\\}\\mod" rebel_space=77 >"$work/out" 2>&1 || { echo "FAIL: the save failed" >&2; status=1; }
cat "$work/out"
[[ -L "$xml/Factions.xml" ]] || { echo "FAIL: the link was replaced by a plain file" >&2; status=1; }
grep -q '>77<' "$deep/Factions.xml" || { echo "FAIL: the copy kept the old value" >&2; status=1; }
exit $status
