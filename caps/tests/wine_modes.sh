#!/usr/bin/env bash
# Under Wine, as users on Linux and macOS run the Windows programs: a save through the command
# line keeps what Wine shows a Windows program of a data file's permission bits: the owner's
# and everyone's read and write, as access rules. The group's bits, the execute bits, the group
# and the owner it shows no program, so they are not promised (docs/windows.md). Run from the
# host, which sees all the bits.
# Usage: wine_modes.sh musterly-cli.exe SAMPLE_MOD
source "$(dirname "$0")/wine_common.sh"
file="$xml/gameconstants.xml"
# The owner's and everyone's bits of `stat %a`, the group's left out.
seen() { local mode; mode=$(stat -c %a "$1"); echo "${mode:0:1}-${mode:2:1}"; }
value=5
for row in 600 640 644 664 604; do
  chmod "$row" "$file"
  before=$(seen "$file")
  inode=$(stat -c %i "$file")
  value=$((value + 1))
  wine "$exe" set "$mod_z" "planet_cap=$value" >/dev/null || fail "the save of $row failed"
  grep -q ">$value<" "$file" || fail "the value of $row was not saved"
  after=$(seen "$file")
  echo "$row: $before -> $after ($(stat -c %a "$file"))"
  [[ $before == "$after" ]] || fail "$row: $before became $after"
  # A file a new one matches is replaced whole, not rewritten in place: the rename is the path
  # tested here.
  if [[ $row == 644 && $(stat -c %i "$file") == "$inode" ]]; then fail "a plain 0644 file was rewritten in place"; fi
done
exit $status
