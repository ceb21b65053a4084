#!/usr/bin/env bash
# Under Wine, as users on Linux and macOS run the Windows programs: a save through the command
# line keeps a data file's permission bits. Run from the host, which alone sees the bits.
# Usage: wine_modes.sh musterly-cli.exe SAMPLE_MOD
source "$(dirname "$0")/wine_common.sh"
file="$xml/gameconstants.xml"
# Wine shows a program the owner's and everyone's bits (as access rules), never the group's: a
# group bit that everyone lacks (0664 under umask 022) cannot be told from the new file's, and
# the new file keeps what the umask gives it. That row is shown, and not failed.
for row in 600:kept 640:kept 644:kept 664:shown; do
  mode=${row%%:*}
  chmod "$mode" "$file"
  before=$(stat -c %a "$file")
  value=$((mode % 50 + 5))
  wine "$exe" set "$mod_z" "planet_cap=$value" >/dev/null || fail "the save of mode $mode failed"
  after=$(stat -c %a "$file")
  echo "mode $before -> $after"
  grep -q ">$value<" "$file" || fail "the value of mode $mode was not saved"
  if [[ $before != "$after" ]]; then
    if [[ ${row#*:} == kept ]]; then fail "mode $before became $after"; else echo "known: the group's bits are not seen under Wine"; fi
  fi
done
exit $status
