#!/usr/bin/env bash
# Under Wine: what a killed save left beside a data file is removed by the next save, but only
# when it is the saver's own plain file; a file named alike that belongs to another user (made
# from the host, which alone can give it away) stays, and so does a link named alike (Wine
# shows a Unix link as the plain file it leads to), with the file it leads to outside the mod.
# Usage: wine_leftovers.sh musterly-cli.exe SAMPLE_MOD
source "$(dirname "$0")/wine_common.sh"
ours="$xml/.gameconstants.xml.musterly-0123456789abcdef"
theirs="$xml/.gameconstants.xml.musterly-fedcba9876543210"
link="$xml/.Factions.xml.musterly-00000000000000aa"
outside="$work/notes.txt"
echo "half a file" >"$ours"
echo "someone's" >"$theirs"
echo "the user's own notes" >"$outside"
ln -s "$outside" "$link"
if [[ $(id -u) == 0 ]]; then
  chown 65534:65534 "$theirs"
else
  echo "another user's file needs the superuser to make; only the saver's is checked"
  rm "$theirs"
fi
wine "$exe" set "$mod_z" planet_cap=66 rebel_space=77 >"$work/out" 2>&1 || fail "the save failed"
cat "$work/out"
[[ ! -e $ours ]] || fail "the saver's leftover stayed"
if [[ $(id -u) == 0 && ! -e $theirs ]]; then fail "another user's file was removed"; fi
[[ -L $link ]] || fail "the link named like a leftover was removed"
[[ $(cat "$outside" 2>/dev/null) == "the user's own notes" ]] || fail "the file outside the mod was removed or changed"
grep -q '>66<' "$xml/gameconstants.xml" || fail "the value was not saved"
grep -q '>77<' "$xml/Factions.xml" || fail "the second value was not saved"
exit $status
