#!/usr/bin/env bash
# Under Wine, with links made from the host (Wine makes none itself):
# - a data file that is a link to a copy whose path is past 260 characters, where Wine's
#   final-path call gives up: the save finds the copy, writes the new value there and leaves
#   the link a link; never a plain file put in the link's place while the copy keeps the old
#   value;
# - a data file that is a link to a file under another name outside the mod, in a folder whose
#   name holds a letter Windows names cannot ("*", "?", "|"), which Wine names in a form no call
#   opens: the mod does not load, and a save writes nothing there.
# Usage: wine_links.sh musterly-cli.exe SAMPLE_MOD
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

for letter in '*' '?' '|'; do
  elsewhere="$work/odd${letter}folder"
  mkdir -p "$elsewhere"
  cp "$deep/Factions.xml" "$elsewhere/notes.xml"
  rm "$xml/Factions.xml"
  ln -s "$elsewhere/notes.xml" "$xml/Factions.xml"
  if wine "$exe" show "$mod_z" >"$work/out" 2>&1; then fail "$letter: a link to a file outside the mod loaded"; fi
  cat "$work/out"
  wine "$exe" set "$mod_z" rebel_space=78 >/dev/null 2>&1 || true
  cmp -s "$deep/Factions.xml" "$elsewhere/notes.xml" || fail "$letter: the file outside the mod was written"
  [[ -L "$xml/Factions.xml" ]] || fail "$letter: the link was replaced"
done
exit $status
