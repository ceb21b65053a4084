#!/usr/bin/env bash
# Whole-process times of setting three caps (planetary, Empire space, Underworld space) in a
# synthetic mod with musterly-cli, with sed -i and with xmlstarlet, and the bytes each changes
# outside the three values. Usage: bench/cli_bench.sh MUSTERLY_BENCH MUSTERLY_CLI
set -euo pipefail
bench=$(realpath "$1")
cli=$(realpath "$2")
base=/dev/shm
[[ -d $base ]] || base=${TMPDIR:-/tmp}
root=$(mktemp -d "$base/musterly-cli-bench.XXXXXX")
trap 'rm -rf "$root"' EXIT

# As a careful scripter writes them: only the first planetary cap, only the second space cap of
# the factions file, only the first of the expansion file; every other byte of a line kept.
cat > "$root/sed.sh" <<'SH'
cd "$1/data/xml" &&
  sed -i "0,/<Max_Ground_Forces_On_Planet>/s|<Max_Ground_Forces_On_Planet>[^<]*<|<Max_Ground_Forces_On_Planet>40<|" gameconstants.xml &&
  sed -i "0,/<Space_Tactical_Unit_Cap>/!{0,/<Space_Tactical_Unit_Cap>/s|<Space_Tactical_Unit_Cap>[^<]*<|<Space_Tactical_Unit_Cap>50<|}" Factions.xml &&
  sed -i "0,/<Space_Tactical_Unit_Cap>/s|<Space_Tactical_Unit_Cap>[^<]*<|<Space_Tactical_Unit_Cap>38<|" Expansion_factions.xml
SH
cat > "$root/xmlstarlet.sh" <<'SH'
cd "$1/data/xml" &&
  xmlstarlet ed -L -u "/GameConstants/Max_Ground_Forces_On_Planet" -v 40 gameconstants.xml &&
  xmlstarlet ed -L -u "(//Space_Tactical_Unit_Cap)[2]" -v 50 Factions.xml &&
  xmlstarlet ed -L -u "(//Space_Tactical_Unit_Cap)[1]" -v 38 Expansion_factions.xml
SH

table="$root/table.md"
printf '| mod | tool | mean time | bytes changed outside the values |\n|---|---|---|---|\n' > "$table"
for mb in 10 100; do
  pristine="$root/pristine-$mb"
  "$bench" --make-mod "$pristine" $((mb << 20))
  # The expected files: the three values replaced, nothing else (each old text is unique in
  # the synthetic mod).
  expected="$root/expected-$mb"
  cp -r "$pristine" "$expected"
  python3 - "$expected/data/xml" <<'PY'
import sys, pathlib
xml = pathlib.Path(sys.argv[1])
for name, old, new in [("gameconstants.xml", b"<Max_Ground_Forces_On_Planet>12<", b"<Max_Ground_Forces_On_Planet>40<"),
                       ("Factions.xml", b"<Space_Tactical_Unit_Cap>41<", b"<Space_Tactical_Unit_Cap>50<"),
                       ("Expansion_factions.xml", b"<Space_Tactical_Unit_Cap>40<", b"<Space_Tactical_Unit_Cap>38<")]:
    data = (xml / name).read_bytes()
    assert data.count(old) == 1, name
    (xml / name).write_bytes(data.replace(old, new))
PY
  work="$root/work-$mb"
  for tool in musterly-cli sed xmlstarlet; do
    case $tool in
      musterly-cli) command=("$cli" set "$work" planet_cap=40 empire_space=50 underworld_space=38) ;;
      *) command=(sh "$root/$tool.sh" "$work") ;;
    esac
    hyperfine --style basic --warmup 1 --runs 10 --prepare "rm -rf '$work' && cp -r '$pristine' '$work'" \
      --export-json "$root/$tool-$mb.json" "${command[*]}" >&2
    # One more run to count what it changed.
    rm -rf "$work" && cp -r "$pristine" "$work" && "${command[@]}" 2>/dev/null
    changed=0
    for file in gameconstants.xml Factions.xml Expansion_factions.xml; do
      a="$expected/data/xml/$file"
      b="$work/data/xml/$file"
      differing=$(cmp -l "$a" "$b" 2>/dev/null | wc -l || true)
      size_a=$(stat -c %s "$a")
      size_b=$(stat -c %s "$b")
      extra=$((size_a > size_b ? size_a - size_b : size_b - size_a))
      changed=$((changed + differing + extra))
    done
    mean=$(python3 -c "import json,sys; print('%.0f ms' % (json.load(open(sys.argv[1]))['results'][0]['mean'] * 1000))" \
      "$root/$tool-$mb.json")
    printf '| %s MB | %s | %s | %s |\n' "$mb" "$tool" "$mean" "$changed" >> "$table"
  done
done
cat "$table"
