#!/usr/bin/env bash
# Under Wine, as users on Linux and macOS run the Windows programs: a save through the command
# line keeps a data file's permission bits, and its owner and group. Run from the host, which
# alone sees them all (Wine shows a program no group).
# Usage: wine_modes.sh musterly-cli.exe SAMPLE_MOD
source "$(dirname "$0")/wine_common.sh"
file="$xml/gameconstants.xml"
# The bits: 0664 differs from a new file under umask 022 only in the group's bits.
rows=(600 640 644 664 660)
# A group other than the saver's, and another owner: only root can give a file them.
if [[ $(id -u) == 0 ]]; then rows+=(group:nogroup owner:nobody); fi
value=5
save() {
  value=$((value + 1))
  wine "$exe" set "$mod_z" "planet_cap=$value" >/dev/null || fail "the save of $1 failed"
  grep -q ">$value<" "$file" || fail "the value of $1 was not saved"
}
for row in "${rows[@]}"; do
  chmod 644 "$file"
  chown "$(id -u):$(id -g)" "$file" 2>/dev/null || true
  case $row in
    group:*) chgrp "${row#*:}" "$file" ;;
    owner:*) chown "${row#*:}" "$file" ;;
    *) chmod "$row" "$file" ;;
  esac
  before=$(stat -c '%a %U:%G' "$file")
  inode=$(stat -c %i "$file")
  save "$row"
  after=$(stat -c '%a %U:%G' "$file")
  echo "$row: $before -> $after"
  [[ $before == "$after" ]] || fail "$row: $before became $after"
  # A file a new one matches is still replaced whole, not rewritten in place.
  if [[ $row == 644 && $(stat -c %i "$file") == "$inode" ]]; then fail "a plain 0644 file was rewritten in place"; fi
done
exit $status
