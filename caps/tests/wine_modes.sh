#!/usr/bin/env bash
# Under Wine, as users on Linux and macOS run the Windows programs: a save through the command
# line keeps a data file's permission bits where Wine lets them be kept. Run from the host,
# which alone sees the bits. Usage: wine_modes.sh musterly-cli.exe SAMPLE_MOD
set -euo pipefail
exe=$1
sample=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$sample" "$work/mod"
file="$work/mod/data/xml/gameconstants.xml"
status=0
# A file with no rules of its own that a new file would not get (0644 under the usual umask):
# the new file takes none, and keeps the bits.
for mode in 644; do
  chmod "$mode" "$file"
  before=$(stat -c %a "$file")
  wine "$exe" set "Z:${work//\//\\}\\mod" "planet_cap=$((mode % 50 + 5))" >/dev/null
  after=$(stat -c %a "$file")
  echo "mode $before -> $after"
  [[ $before == "$after" ]] || { echo "FAIL: mode $before became $after" >&2; status=1; }
done
exit $status
