#!/usr/bin/env bash
# Under Wine: a data file that is a link (made from the host, as Wine makes none itself) to a
# copy whose path is past 260 characters, where Wine's final-path call gives up. The save finds
# the copy, writes the new value there and leaves the link a link; never a plain file put in
# the link's place while the copy keeps the old value. Usage: wine_links.sh musterly-cli.exe
# SAMPLE_MOD
source "$(dirname "$0")/wine_common.sh"
deep="$work/shared"
while (( ${#deep} < 300 )); do deep="$deep/a-rather-long-folder-name-${#deep}"; done
mkdir -p "$deep"
mv "$xml/Factions.xml" "$deep/Factions.xml"
ln -s "$deep/Factions.xml" "$xml/Factions.xml"
wine "$exe" set "$mod_z" rebel_space=77 >"$work/out" 2>&1 || fail "the save failed"
cat "$work/out"
[[ -L "$xml/Factions.xml" ]] || fail "the link was replaced by a plain file"
grep -q '>77<' "$deep/Factions.xml" || fail "the copy kept the old value"
exit $status
