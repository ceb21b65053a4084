#!/usr/bin/env bash
# Two builds of musterly-cli side by side, as a change is judged against the commit before it:
# show and set (three caps, one in each file) on the same synthetic mods of 1, 10 and 100 MB, in
# one hyperfine run per size so a slow spell of the machine hits both alike; medians of RUNS runs
# (30 unless set), the ratio new / old, and the peak memory of each set.
# Usage: bench/cli_compare.sh MUSTERLY_BENCH OLD_CLI NEW_CLI
set -euo pipefail
bench=$(realpath "$1")
old=$(realpath "$2")
new=$(realpath "$3")
base=/dev/shm
[[ -d $base ]] || base=${TMPDIR:-/tmp}
root=$(mktemp -d "$base/musterly-cli-compare.XXXXXX")
trap 'rm -rf "$root"' EXIT

printf '| mod | show old | show new | show new / old | set old | set new | set new / old | set peak old | set peak new |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'
for mb in 1 10 100; do
  pristine="$root/pristine-$mb"
  "$bench" --make-mod "$pristine" $((mb << 20))
  work="$root/work-$mb"
  prepare="rm -rf '$work' && cp -r '$pristine' '$work'"
  edits="planet_cap=40 empire_space=50 underworld_space=38"
  hyperfine --style none --warmup 2 --runs "${RUNS:-30}" --prepare "$prepare" --export-json "$root/times-$mb.json" \
    -n show-old "'$old' show '$work' >/dev/null" -n show-new "'$new' show '$work' >/dev/null" \
    -n set-old "'$old' set '$work' $edits" -n set-new "'$new' set '$work' $edits" >/dev/null 2>&1
  peaks=()
  for cli in "$old" "$new"; do
    eval "$prepare"
    # shellcheck disable=SC2086
    peaks+=("$( { /usr/bin/time -f '%M' "$cli" set "$work" $edits 2>&1 >/dev/null; } | tail -n 1)")
  done
  python3 - "$root/times-$mb.json" "$mb" "${peaks[@]}" <<'PY'
import json, sys
t = {r["command"]: r["median"] * 1000 for r in json.load(open(sys.argv[1]))["results"]}
mb, peak_old, peak_new = sys.argv[2], int(sys.argv[3]) / 1024, int(sys.argv[4]) / 1024
print(f"| {mb} MB | {t['show-old']:.1f} ms | {t['show-new']:.1f} ms | {t['show-new'] / t['show-old']:.2f} | "
      f"{t['set-old']:.1f} ms | {t['set-new']:.1f} ms | {t['set-new'] / t['set-old']:.2f} | "
      f"{peak_old:.1f} MB | {peak_new:.1f} MB |")
PY
done
