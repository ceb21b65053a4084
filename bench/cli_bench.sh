#!/usr/bin/env bash
# One-shot runs as a script makes them, one process per edit, on synthetic mods in memory:
# musterly-cli set of three caps (one in each file) and show, against sed -i with careful
# expressions, a plain copy of the three files with read and write calls (dd), cat of the
# files, and the files read into memory as a load reads them with nothing else done (the floor
# under show). Medians of 10 hyperfine runs, side by side; then the ratios the project aims at,
# the peak memory of the set, and the bytes each editor changes outside the three values
# (xmlstarlet too, on the 10 MB mod).
# Usage: bench/cli_bench.sh MUSTERLY_BENCH MUSTERLY_CLI READ_INTO_MEMORY
set -euo pipefail
bench=$(realpath "$1")
cli=$(realpath "$2")
read_into_memory=$(realpath "$3")
base=/dev/shm
[[ -d $base ]] || base=${TMPDIR:-/tmp}
root=$(mktemp -d "$base/musterly-cli-bench.XXXXXX")
trap 'rm -rf "$root"' EXIT
files=(gameconstants.xml Factions.xml Expansion_factions.xml)

# As a careful scripter writes them: only the first planetary cap, only the second space cap of
# the factions file, only the first of the expansion file; every other byte of a line kept.
cat > "$root/sed.sh" <<'SH'
cd "$1/data/xml" &&
  planet=Max_Ground_Forces_On_Planet space=Space_Tactical_Unit_Cap &&
  sed -i "0,/<$planet>/s|<$planet>[^<]*<|<$planet>40<|" gameconstants.xml &&
  sed -i "0,/<$space>/!{0,/<$space>/s|<$space>[^<]*<|<$space>50<|}" Factions.xml &&
  sed -i "0,/<$space>/s|<$space>[^<]*<|<$space>38<|" Expansion_factions.xml
SH
cat > "$root/xmlstarlet.sh" <<'SH'
cd "$1/data/xml" &&
  xmlstarlet ed -L -u "/GameConstants/Max_Ground_Forces_On_Planet" -v 40 gameconstants.xml &&
  xmlstarlet ed -L -u "(//Space_Tactical_Unit_Cap)[2]" -v 50 Factions.xml &&
  xmlstarlet ed -L -u "(//Space_Tactical_Unit_Cap)[1]" -v 38 Expansion_factions.xml
SH
# A plain copy: each file read and written with read and write calls (cp may copy inside the kernel).
cat > "$root/copy.sh" <<'SH'
for f in gameconstants.xml Factions.xml Expansion_factions.xml; do
  dd if="$1/data/xml/$f" of="$2/$f" bs=1M status=none
done
SH
cat > "$root/cat.sh" <<'SH'
cat "$1/data/xml/gameconstants.xml" "$1/data/xml/Factions.xml" "$1/data/xml/Expansion_factions.xml" >/dev/null
SH

median() {
  python3 -c "import json,sys; print('%.1f' % (json.load(open(sys.argv[1]))['results'][0]['median'] * 1000))" "$1"
}

summary="$root/summary.md"
changes="$root/changes.md"
{
  printf '| mod | set | show | sed -i | plain copy | cat | read into memory | set / copy | sed / set | show / cat |'
  printf ' read into memory / cat | set peak memory / mod |\n'
} > "$summary"
printf '|---|---|---|---|---|---|---|---|---|---|---|---|\n' >> "$summary"
printf '| mod | tool | bytes changed outside the three values |\n|---|---|---|\n' > "$changes"
for mb in 1 10 100; do
  pristine="$root/pristine-$mb"
  "$bench" --make-mod "$pristine" $((mb << 20))
  work="$root/work-$mb"
  out="$root/out-$mb"
  mkdir -p "$out"
  prepare="rm -rf '$work' && cp -r '$pristine' '$work'"
  edits="planet_cap=40 empire_space=50 underworld_space=38"
  set_command="'$cli' set '$work' $edits"
  xml="$work/data/xml"
  # Side by side in one hyperfine run, so a slow spell of the machine hits them alike.
  hyperfine --style basic --warmup 2 --runs 10 --prepare "$prepare" --export-json "$root/times-$mb.json" \
    -n set "$set_command" \
    -n show "'$cli' show '$work' >/dev/null" \
    -n sed "sh '$root/sed.sh' '$work'" \
    -n copy "sh '$root/copy.sh' '$work' '$out'" \
    -n cat "sh '$root/cat.sh' '$work'" \
    -n read "'$read_into_memory' '$xml/gameconstants.xml' '$xml/Factions.xml' '$xml/Expansion_factions.xml'" >&2
  eval "$prepare"
  # shellcheck disable=SC2086
  peak_kb=$( { /usr/bin/time -f '%M' "$cli" set "$work" $edits 2>&1 >/dev/null; } | tail -n 1)
  bytes=$(cat "$pristine"/data/xml/* | wc -c)
  python3 - "$root/times-$mb.json" "$mb" "$peak_kb" "$bytes" >> "$summary" <<'PY'
import json, sys
results = {r["command"]: r["median"] * 1000 for r in json.load(open(sys.argv[1]))["results"]}
mb, peak_kb, size = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
s, sh, sed, cp, cat, rd = (results[k] for k in ("set", "show", "sed", "copy", "cat", "read"))
print(f"| {mb} MB | {s:.1f} ms | {sh:.1f} ms | {sed:.1f} ms | {cp:.1f} ms | {cat:.1f} ms | {rd:.1f} ms | "
      f"{s / cp:.2f} | {sed / s:.2f} | {sh / cat:.2f} | {rd / cat:.2f} | {peak_kb * 1024 / size:.2f} |")
PY

  # The bytes each editor changes besides the three values (each old text is unique here).
  (( mb == 100 )) && continue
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
  for tool in musterly-cli sed xmlstarlet; do
    [[ $tool == xmlstarlet && $mb != 10 ]] && continue
    eval "$prepare"
    case $tool in
      musterly-cli) "$cli" set "$work" planet_cap=40 empire_space=50 underworld_space=38 2>/dev/null ;;
      *) sh "$root/$tool.sh" "$work" ;;
    esac
    changed=0
    for file in "${files[@]}"; do
      a="$expected/data/xml/$file"
      b="$work/data/xml/$file"
      differing=$(cmp -l "$a" "$b" 2>/dev/null | wc -l || true)
      size_a=$(stat -c %s "$a")
      size_b=$(stat -c %s "$b")
      extra=$((size_a > size_b ? size_a - size_b : size_b - size_a))
      changed=$((changed + differing + extra))
    done
    printf '| %s MB | %s | %s |\n' "$mb" "$tool" "$changed" >> "$changes"
  done
done
echo "Medians of 10 runs (goals: set / copy at most 1.5, sed / set at least 2, show / cat at most 1.5," \
  "set memory at most 1.5):"
cat "$summary"
echo
cat "$changes"
